#include "kernels.h"

#include "blocks.h"
#include "modes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// The rules of the moving modes one byte at a time, for what is left after the whole
// blocks.
static size_t convert_bytes(convert_mode mode, convert_state *state, const byte *in, size_t n,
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

// The modes that leave every byte where it is. A line-end byte to replace becomes the other
// one by flipping the bits in which CR and LF differ, 16 bytes at a time.
static size_t keep_positions(convert_mode mode, const byte *in, size_t n, byte *out) {
    if (mode == MODE_COPY) {
        if (n > 0 && out != in)
            memcpy(out, in, n);
        return n;
    }
    const byte from = mode == MODE_CR_TO_LF ? CR : LF, flip = CR ^ LF;
    size_t i = 0;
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

const char *const kernel_path_names[PATH_COUNT] = {"portable", "ssse3", "avx2", "neon"};

// Each path's block loop, by path; none for the paths of other architectures.
typedef size_t (*block_loop)(convert_mode, convert_state *, const byte *, size_t, byte *, size_t *);
#if defined(__x86_64__) || defined(__i386__)
static const block_loop block_loops[PATH_COUNT] = {convert_blocks_portable, convert_blocks_ssse3,
                                                   convert_blocks_avx2, nullptr};
#elif defined(__aarch64__)
static const block_loop block_loops[PATH_COUNT] = {convert_blocks_portable, nullptr, nullptr,
                                                   convert_blocks_neon};
#else
static const block_loop block_loops[PATH_COUNT] = {convert_blocks_portable};
#endif

bool can_run(kernel_path path) {
    if (!block_loops[path])
        return false;
#if defined(__x86_64__) || defined(__i386__)
    if (path == PATH_SSSE3)
        return __builtin_cpu_supports("ssse3");
    if (path == PATH_AVX2)
        return __builtin_cpu_supports("avx2");
#endif
    return true;
}

// Chosen at the first conversion; -1 until then. Every thread chooses the same.
static std::atomic<int> chosen{-1};

kernel_path chosen_path() {
    int path = chosen.load(std::memory_order_relaxed);
    if (path >= 0)
        return static_cast<kernel_path>(path);
    path = can_run(PATH_AVX2)    ? PATH_AVX2
           : can_run(PATH_NEON)  ? PATH_NEON
           : can_run(PATH_SSSE3) ? PATH_SSSE3
                                 : PATH_PORTABLE;
    if (const char *forced = getenv("NIVREL_KERNELS"))
        for (int p = 0; p < PATH_COUNT; p++)
            if (strcmp(forced, kernel_path_names[p]) == 0 && can_run(static_cast<kernel_path>(p)))
                path = p;
    chosen.store(path, std::memory_order_relaxed);
    return static_cast<kernel_path>(path);
}

size_t convert_block(convert_mode mode, convert_state *state, const byte *in, size_t n, byte *out) {
    return convert_block_on(chosen_path(), mode, state, in, n, out);
}

size_t convert_block_on(kernel_path path, convert_mode mode, convert_state *state, const byte *in,
                        size_t n, byte *out) {
    if (mode_keeps_positions(mode))
        return keep_positions(mode, in, n, out);
    size_t written;
    const size_t taken = block_loops[path](mode, state, in, n, out, &written);
    return written + convert_bytes(mode, state, in + taken, n - taken, out + written);
}
