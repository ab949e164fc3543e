// The fast paths of the block rules, one per instruction set, each converting whole
// 64-byte blocks; what is left of a block is converted byte by byte.
#pragma once

#include "kernels.h"

#include <cstddef>

// Convert the leading whole 64-byte blocks of in[0..n) under mode (one that moves bytes)
// into out, carrying *state, and return how many source bytes they took; *written is set
// to the bytes written. out is as for convert_block.
//   portable: eight bytes at a time in 64-bit words, on every processor;
//   ssse3, avx2: 16 and 32 bytes at a time, on x86 processors that have them;
//   neon: 16 bytes at a time, on 64-bit ARM.
// Each is there only on its architecture, and runs only where can_run says so.
size_t convert_blocks_portable(convert_mode mode, convert_state *state, const unsigned char *in,
                               size_t n, unsigned char *out, size_t *written);
#if defined(__x86_64__) || defined(__i386__)
size_t convert_blocks_ssse3(convert_mode mode, convert_state *state, const unsigned char *in,
                            size_t n, unsigned char *out, size_t *written);
size_t convert_blocks_avx2(convert_mode mode, convert_state *state, const unsigned char *in,
                           size_t n, unsigned char *out, size_t *written);
#elif defined(__aarch64__)
size_t convert_blocks_neon(convert_mode mode, convert_state *state, const unsigned char *in,
                           size_t n, unsigned char *out, size_t *written);
#endif
