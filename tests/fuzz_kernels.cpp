// Differential fuzz target: random bytes, a random mode and random block splits through
// every kernel the processor can take and the emulated AVX-512 one, each compared with the
// byte-at-a-time model.
#include "checked_kernels.h"
#include "kernels/kernels.h"
#include "model.h"
#include "pieces.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const convert_mode mode = all_modes[data[0] % MODE_COUNT];
    const uint32_t split_seed = data[1] * 2654435761u;
    const bool in_place = data[1] & 1;
    const std::string source(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::string expected = model_convert(source, mode);
    static const std::vector<const kernel *> kernels = checked_kernels([](const kernel &) {});
    for (const kernel *checked : kernels) {
        const kernel &k = *checked;
        // Pieces of pseudo-random sizes from 1 to 97 bytes.
        uint32_t x = split_seed | 1;
        const auto next_size = [&x] {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            return 1 + x % 97;
        };
        const auto convert = [&k](convert_mode m, convert_state *state, const unsigned char *in,
                                  size_t n, unsigned char *out) {
            return convert_bytes_with(k, m, state, in, n, out);
        };
        if (convert_in_pieces(source, mode, convert, next_size, in_place) != expected)
            abort();
    }
    return 0;
}
