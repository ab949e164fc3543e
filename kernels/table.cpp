// The one list of kernels: a new instruction set is a folder with its block loop and its
// kernel, and a line here.
#include "kernels.h"

extern const kernel portable_kernel;
#if defined(__x86_64__)
extern const kernel ssse3_kernel, avx2_kernel, avx512_kernel;
#elif defined(__i386__)
extern const kernel ssse3_kernel, avx2_kernel;
#elif defined(__aarch64__)
extern const kernel neon_kernel;
#endif

const kernel *const kernel_table[] = {
    &portable_kernel,
#if defined(__x86_64__) || defined(__i386__)
    &ssse3_kernel,
    &avx2_kernel,
#if defined(__x86_64__)
    &avx512_kernel,
#endif
#elif defined(__aarch64__)
    &neon_kernel,
#endif
};

const size_t kernel_count = sizeof kernel_table / sizeof kernel_table[0];
