# Fails when a tracked C or C++ file is not as clang-format (the
# .clang-format at the root) would write it.  Lists the files with git, so
# a file that git does not track is not judged; no git, or no file at all,
# is a failure, never a silent pass.
# -D CLANG_FORMAT, GIT, SOURCE_DIR
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files -- *.c *.h *.cpp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed (${rc}): ${err}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" files "${out}")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "git lists no C or C++ file under ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
string(STRIP "${version}" version)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "files above are not clang-format clean (${version}); "
                      "run clang-format -i on them")
endif()
message(STATUS "${count} files clang-format clean (${version})")
