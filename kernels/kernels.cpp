#include "kernels.h"

#include <atomic>
#include <cstring>

// The rules of the moving modes one byte at a time, for what is left after the whole
// blocks.
static size_t convert_tail(convert_mode mode, convert_state *state, const byte *in, size_t n,
                           byte *out) {
    const byte target = target_of(mode);
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        const byte b = in[i];
        if (b != target) {
            out[len++] = b;
            state->unpaired = false;
        } else if (mode_widens(mode)) {
            out[len++] = CR;
            out[len++] = LF;
        } else if (mode_undoubles(mode)) {
            if (!state->unpaired)
                out[len++] = b;
            state->unpaired = !state->unpaired;
        }
    }
    return len;
}

// 16 bytes the compiler handles at once: in the vector registers that every processor of
// the architecture has (SSE2 on x86-64, NEON on 64-bit ARM), word by word elsewhere.
typedef byte bytes16 __attribute__((vector_size(16)));

// The modes that leave every byte where it is, through k's loop where it has one. A
// line-end byte to replace becomes the other one by flipping the bits in which CR and LF
// differ, 16 bytes at a time.
static size_t keep_positions(const kernel &k, convert_mode mode, const byte *in, size_t n,
                             byte *out) {
    if (mode == MODE_COPY) {
        if (n > 0 && out != in)
            memcpy(out, in, n);
        return n;
    }
    const byte from = mode == MODE_CR_TO_LF ? CR : LF, flip = CR ^ LF;
    size_t i = k.replace_blocks ? k.replace_blocks(in, n, from, out) : 0;
    // Unrolled: the loop's own steps were half of each round.
#pragma GCC unroll 4
    for (; n - i >= sizeof(bytes16); i += sizeof(bytes16)) {
        bytes16 v;
        memcpy(&v, in + i, sizeof v);
        v ^= reinterpret_cast<bytes16>(v == from) & flip;
        memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; i++)
        out[i] = in[i] == from ? in[i] ^ flip : in[i];
    return n;
}

// Set by choose_kernel, or at the first conversion; null until then. Every thread uses
// the same.
static std::atomic<const kernel *> chosen{nullptr};

const kernel *find_kernel(const char *name) {
    for (size_t i = 0; i < kernel_count; i++)
        if (strcmp(kernel_table[i]->name, name) == 0)
            return kernel_table[i];
    return nullptr;
}

// The first kernel of the table this processor can run: the portable one, last, always can.
static const kernel &best_kernel() {
    size_t i = 0;
    while (!kernel_table[i]->can_run())
        i++;
    return *kernel_table[i];
}

const kernel &chosen_kernel() {
    const kernel *k = chosen.load(std::memory_order_relaxed);
    if (!k) {
        k = &best_kernel();
        chosen.store(k, std::memory_order_relaxed);
    }
    return *k;
}

void choose_kernel(const kernel &k) {
    chosen.store(&k, std::memory_order_relaxed);
}

size_t convert_bytes(convert_mode mode, convert_state *state, const byte *in, size_t n, byte *out) {
    return convert_bytes_with(chosen_kernel(), mode, state, in, n, out);
}

size_t convert_bytes_with(const kernel &k, convert_mode mode, convert_state *state, const byte *in,
                          size_t n, byte *out) {
    if (mode_keeps_positions(mode))
        return keep_positions(k, mode, in, n, out);
    size_t written;
    const size_t taken = k.convert_blocks(mode, state, in, n, out, &written);
    return written + convert_tail(mode, state, in + taken, n - taken, out + written);
}
