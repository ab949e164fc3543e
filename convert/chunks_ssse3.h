// Processor-specific fast paths of the block rules: 16 bytes at a time with SSSE3 shuffles,
// and 32 at a time with AVX2.
#pragma once

#include "kernels.h"

#include <cstddef>

// True when this processor can run convert_chunks_ssse3, or convert_chunks_avx2.
bool have_ssse3();
bool have_avx2();

// Converts the leading whole 16-byte chunks of in[0..n) under mode into out, carrying
// *state, and returns how many source bytes it took; *written is set to the bytes it
// wrote. The rest is left to the portable rules. out is as for convert_block: it may
// be in itself for a mode that does not grow, since each chunk is loaded before any byte
// of it is overwritten.
size_t convert_chunks_ssse3(int mode, convert_state *state, const unsigned char *in, size_t n,
                            unsigned char *out, size_t *written);

// The same 32 bytes at a time with AVX2: a piece with no target byte is copied whole, one
// with some is converted as two SSSE3 chunks.
size_t convert_chunks_avx2(int mode, convert_state *state, const unsigned char *in, size_t n,
                           unsigned char *out, size_t *written);
