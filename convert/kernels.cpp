#include "kernels.h"

#include "chunks_neon.h"
#include "chunks_ssse3.h"
#include "modes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// Copies in[0..n) to out up to the first target byte and returns how many bytes come
// before it (n when there is none). The C library's memchr and memmove are written for
// each processor, many bytes at a time; out may be in itself or lie before it.
static inline size_t copy_until(byte target, const byte *in, size_t n, byte *out) {
    // A short run goes byte by byte: a call per byte would cost far more where target
    // bytes crowd together.
    const size_t near = n < 8 ? n : 8;
    for (size_t k = 0; k < near; k++) {
        if (in[k] == target)
            return k;
        out[k] = in[k];
    }
    const void *hit = memchr(in + near, target, n - near);
    const size_t k = hit ? static_cast<size_t>(static_cast<const byte *>(hit) - in) : n;
    if (k > near && out != in)
        memmove(out + near, in + near, k - near);
    return k;
}

static size_t drop_all(byte target, const byte *in, size_t n, byte *out) {
    size_t i = 0, kept = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + kept);
        kept += run;
        i += run + 1;
    }
    return kept;
}

// Writes CR LF in place of each target byte.
static size_t widen_all(byte target, const byte *in, size_t n, byte *out) {
    size_t i = 0, len = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + len);
        len += run;
        i += run;
        if (i == n)
            break;
        out[len++] = CR;
        out[len++] = LF;
        i++;
    }
    return len;
}

// Drops each target byte that follows a kept target byte, so a run of n becomes
// ceil(n/2); any other byte in between breaks the pairing.
static size_t undouble(byte target, bool *unpaired, const byte *in, size_t n, byte *out) {
    size_t i = 0, kept = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + kept);
        if (run > 0)
            *unpaired = false;
        kept += run;
        i += run;
        if (i == n)
            break;
        if (!*unpaired)
            out[kept++] = target;
        *unpaired = !*unpaired;
        i++;
    }
    return kept;
}

// Plain enough for the compiler to do many bytes at a time.
static size_t replace_all(byte from, byte to, const byte *in, size_t n, byte *out) {
    for (size_t i = 0; i < n; i++)
        out[i] = in[i] == from ? to : in[i];
    return n;
}

// The byte rules one run at a time, with no processor-specific code.
size_t convert_block_portable(int mode, convert_state *state, const byte *in, size_t n, byte *out) {
    switch (mode) {
    case MODE_CR_ADD_LF:
        return widen_all(CR, in, n, out);
    case MODE_LF_ADD_CR:
        return widen_all(LF, in, n, out);
    case MODE_KILL_CR:
        return drop_all(CR, in, n, out);
    case MODE_KILL_LF:
        return drop_all(LF, in, n, out);
    case MODE_CR_TO_LF:
        return replace_all(CR, LF, in, n, out);
    case MODE_LF_TO_CR:
        return replace_all(LF, CR, in, n, out);
    case MODE_UNDOUBLE_CR:
        return undouble(CR, &state->unpaired, in, n, out);
    case MODE_UNDOUBLE_LF:
        return undouble(LF, &state->unpaired, in, n, out);
    default:
        if (n > 0 && out != in)
            memcpy(out, in, n);
        return n;
    }
}

bool mode_grows(int mode) {
    return mode == MODE_CR_ADD_LF || mode == MODE_LF_ADD_CR;
}

bool mode_keeps_positions(int mode) {
    return mode == MODE_COPY || mode == MODE_CR_TO_LF || mode == MODE_LF_TO_CR;
}

const char *const kernel_path_names[PATH_COUNT] = {"portable", "ssse3", "avx2", "neon"};

bool can_run(kernel_path path) {
    return path == PATH_PORTABLE || (path == PATH_SSSE3 && have_ssse3()) ||
           (path == PATH_AVX2 && have_avx2()) || (path == PATH_NEON && have_neon());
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

size_t convert_block(int mode, convert_state *state, const byte *in, size_t n, byte *out) {
    return convert_block_on(chosen_path(), mode, state, in, n, out);
}

// Each processor-specific path's chunk loop, by path.
typedef size_t (*chunk_loop)(int, convert_state *, const byte *, size_t, byte *, size_t *);
static const chunk_loop chunk_loops[PATH_COUNT] = {nullptr, convert_chunks_ssse3,
                                                   convert_chunks_avx2, convert_chunks_neon};

size_t convert_block_on(kernel_path path, int mode, convert_state *state, const byte *in, size_t n,
                        byte *out) {
    if (path == PATH_PORTABLE || mode_keeps_positions(mode))
        return convert_block_portable(mode, state, in, n, out);
    const chunk_loop chunks = chunk_loops[path];
    size_t i = 0, len = 0;
    for (;;) {
        size_t written;
        i += chunks(mode, state, in + i, n - i, out + len, &written);
        len += written;
        if (n - i < 16)
            break;
        // A chunk the fast path leaves to the byte rules.
        len += convert_block_portable(mode, state, in + i, 16, out + len);
        i += 16;
    }
    return len + convert_block_portable(mode, state, in + i, n - i, out + len);
}
