// Compiles what follows, up to target_end.h, for the instruction set that NIVREL_TARGET
// names in the compiler's terms ("avx2,popcnt"), defined before this is included. That
// code runs only where its kernel's can_run said yes, so everything in it has internal
// linkage: no copy of an inline function built for the instruction set may stand in for
// the one the rest of the program calls. Include block_loop.h and the kernel's other
// headers after this.
#if !defined(NIVREL_TARGET)
#error "NIVREL_TARGET names the instruction set of the code that follows"
#endif

#define NIVREL_PRAGMA(...) _Pragma(#__VA_ARGS__)
#define NIVREL_PRAGMA_EXPANDED(...) NIVREL_PRAGMA(__VA_ARGS__)

#if defined(__clang__)
NIVREL_PRAGMA_EXPANDED(clang attribute push(__attribute__((target(NIVREL_TARGET))),
                                            apply_to = function))
#else
#pragma GCC push_options
NIVREL_PRAGMA_EXPANDED(GCC target(NIVREL_TARGET))
#endif
