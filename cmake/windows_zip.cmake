# Makes one Windows zip of a release: nivrel.exe built from the release tarball's sources
# for one target, with the README and the licence. Every entry carries the release's
# date and the same permissions (zip_files.py), and the program no time stamp, so that
# two builds of the same tarball give the same bytes.
#     cmake -DTARBALL=... -DWORK=... -DARCH=x86_64|i686 -DZIP=... -DDATE=YYYY-MM-DD
#           -P windows_zip.cmake
foreach(var TARBALL WORK ARCH ZIP DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_zip.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar xzf ${TARBALL})
file(GLOB source ${WORK}/nivrel-*)
run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/build
    -DCMAKE_TOOLCHAIN_FILE=${source}/cmake/mingw-w64-${ARCH}.cmake -DNIVREL_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/build --target nivrel --parallel)
find_program(python3 python3 REQUIRED)
run(${python3} ${CMAKE_CURRENT_LIST_DIR}/zip_files.py ${ZIP} ${DATE}
    ${WORK}/build/nivrel.exe ${source}/README.md ${source}/LICENSE)
message(STATUS "made ${ZIP}")
