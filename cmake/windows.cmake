# The Windows program: one file needing no DLL but the system's (the C++ runtime, libgcc
# and winpthreads linked in), started at wmain so that its command line arrives in
# UTF-16, and the same bytes from every build of the same sources (no time stamp in the
# PE header).
target_link_libraries(nivrel_core PUBLIC bcrypt ntdll)
# Windows promises a stack aligned to 16 bytes at most, and GCC does not realign it for
# the 32-byte AVX values it spills there with aligned moves (a known fault of GCC on
# Windows): the assembler makes every such move an unaligned one, which costs nothing on
# aligned data.
add_compile_options(-Wa,-muse-unaligned-vector-move)
if(NIVREL_HARDENING AND NOT NIVREL_SANITIZE)
  # MinGW's stack protector and fortified calls live in libssp.
  target_link_libraries(nivrel_core PUBLIC ssp)
  link_libraries(ssp)
endif()
target_link_options(nivrel PRIVATE -static -municode -Wl,--no-insert-timestamp)
target_link_options(nivrel-tree PRIVATE -static -municode -Wl,--no-insert-timestamp)
# The tests link the same runtime the same way.
add_link_options(-static -Wl,--no-insert-timestamp)
