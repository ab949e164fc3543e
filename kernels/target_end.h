// Ends the code that target_begin.h began: what follows is compiled for the processor at
// large again.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#undef NIVREL_TARGET
#undef NIVREL_PRAGMA_EXPANDED
#undef NIVREL_PRAGMA
