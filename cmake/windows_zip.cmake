# Makes one Windows zip of a release: nivrel.exe and nivrel-tree.exe built from the release
# tarball's sources for one target, with the README, the licence and NEWS, their LF line
# ends made CR LF by nivrel itself (NIVREL, a program this machine runs: Notepad before
# Windows 10 1809 shows a text of LFs as one line). Every entry carries the release's date and the same
# permissions (zip_files.py), and the programs no time stamp, so that two builds of the
# same tarball give the same bytes.
#     cmake -DTARBALL=... -DWORK=... -DARCH=x86_64|i686 -DZIP=... -DDATE=YYYY-MM-DD
#           -DNIVREL=path/to/nivrel -P windows_zip.cmake
foreach(var TARBALL WORK ARCH ZIP DATE NIVREL)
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
file(MAKE_DIRECTORY ${WORK} ${WORK}/text)
run(${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar xzf ${TARBALL})
file(GLOB source ${WORK}/nivrel-*)
run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/build
    -DCMAKE_TOOLCHAIN_FILE=${source}/cmake/mingw-w64-${ARCH}.cmake -DNIVREL_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/build --target nivrel nivrel-tree --parallel)
set(texts)
foreach(name README.md LICENSE NEWS)
  run(${NIVREL} -A ${source}/${name} ${WORK}/text/${name})
  list(APPEND texts ${WORK}/text/${name})
endforeach()
find_program(python3 python3 REQUIRED)
run(${python3} ${CMAKE_CURRENT_LIST_DIR}/zip_files.py ${ZIP} ${DATE} ${WORK}/build/nivrel.exe
    ${WORK}/build/nivrel-tree.exe ${texts})
message(STATUS "made ${ZIP}")
