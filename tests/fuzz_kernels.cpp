// Differential fuzz target: random bytes, a random mode and random block splits through
// every kernel path the processor can take, each compared with the byte-at-a-time model.
#include "convert/kernels.h"
#include "model.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

// Converts data through path in blocks of pseudo-random sizes, in place when asked and
// the mode allows it.
static std::string in_blocks(kernel_path path, int mode, const uint8_t *data, size_t n,
                             uint32_t split_seed, bool in_place) {
    convert_state state;
    std::string out;
    uint32_t x = split_seed | 1;
    for (size_t at = 0; at < n;) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const size_t len = std::min<size_t>(n - at, 1 + x % 97);
        std::vector<unsigned char> in(data + at, data + at + len);
        std::vector<unsigned char> converted(converted_room(len));
        unsigned char *to = in_place && mode != MODE_CR_ADD_LF && mode != MODE_LF_ADD_CR
                                ? in.data()
                                : converted.data();
        const size_t got = convert_block_on(path, mode, &state, in.data(), len, to);
        out.append(reinterpret_cast<char *>(to), got);
        at += len;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int mode = data[0] % 9;
    const uint32_t split_seed = data[1] * 2654435761u;
    const std::string source(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::string expected = model_convert(source, mode);
    const bool in_place = data[1] & 1;
    for (int p = 0; p < PATH_COUNT; p++) {
        const kernel_path path = static_cast<kernel_path>(p);
        if (can_run(path) &&
            in_blocks(path, mode, data + 2, size - 2, split_seed, in_place) != expected)
            abort();
    }
    return 0;
}
