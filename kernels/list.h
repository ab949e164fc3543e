// The one list of kernels, best first: the automatic choice takes the first one this
// processor can run, and NIVREL_KERNELS, the kernel tests, the fuzzer and the benchmark
// read the same table. A row is a kernel's guard, defined where the architecture builds
// the kernel (its own file is compiled under the same macro), and KERNEL_ROW with the
// kernel's name. A new instruction set is a folder with its kernel, a row here and a
// line in CMakeLists.txt.
//
// Included by each kernel's file for its guard, and by table.cpp, which defines
// KERNEL_ROW to declare the kernels and to list them; so there is no include guard.
#if !defined(KERNEL_ROW)
#define KERNEL_ROW(k)
#endif

#if defined(__x86_64__)
#define NIVREL_BUILDS_AVX512 1
KERNEL_ROW(avx512_kernel)
#endif
#if defined(__x86_64__) || defined(__i386__)
#define NIVREL_BUILDS_AVX2 1
KERNEL_ROW(avx2_kernel)
#define NIVREL_BUILDS_SSSE3 1
KERNEL_ROW(ssse3_kernel)
#endif
#if defined(__aarch64__)
#define NIVREL_BUILDS_NEON 1
KERNEL_ROW(neon_kernel)
#endif
KERNEL_ROW(portable_kernel)

#undef KERNEL_ROW
