// The fast path of the block rules on 64-bit ARM: 16 bytes at a time with NEON table
// lookups, as chunks_ssse3.h does on x86.
#pragma once

#include "kernels.h"

#include <cstddef>

// True on a processor with NEON (every 64-bit ARM one).
bool have_neon();

// As convert_chunks_ssse3, with NEON.
size_t convert_chunks_neon(int mode, convert_state *state, const unsigned char *in, size_t n,
                           unsigned char *out, size_t *written);
