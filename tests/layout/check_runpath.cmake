# Fails when a built program or library searches a folder that depends on
# where it is run from: an empty RUNPATH or RPATH entry (the loader takes
# it as the working folder, so a libstdc++.so.6 planted there would be
# loaded) or a relative one.  Entries must be absolute or start at $ORIGIN.
#
#   cmake -DREADELF=readelf -DFILES=list.txt [-DEXPECT_BAD=ON] -P check_runpath.cmake
#
# FILES holds one path per line; a file that is not there (a target this
# build did not make) is passed over and counted.  With EXPECT_BAD every
# file must be refused: the check's own proof that it sees the fault.
file(STRINGS ${FILES} files)
set(checked 0)
set(absent 0)
set(bad "")
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    math(EXPR absent "${absent} + 1")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d "${file}"
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${file} failed (${status}): ${error}")
  endif()
  math(EXPR checked "${checked} + 1")
  set(faults "")
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${text}")
  foreach(line IN LISTS paths)
    string(REGEX REPLACE ".*\\[([^]\n]*)\\]$" "\\1" value "${line}")
    # ":" splits the entries; an empty one is the working folder.
    if(value MATCHES "^:|::|:$" OR value STREQUAL "")
      list(APPEND faults "an empty entry in [${value}]")
    endif()
    string(REPLACE ":" ";" entries "${value}")
    foreach(entry IN LISTS entries)
      if(NOT entry STREQUAL "" AND NOT entry MATCHES "^(/|\\$ORIGIN|\\$\\{ORIGIN\\})")
        list(APPEND faults "the relative entry ${entry} in [${value}]")
      endif()
    endforeach()
  endforeach()
  if(EXPECT_BAD AND faults STREQUAL "")
    list(APPEND bad "${file}: no fault found, but it was built with one")
  elseif(NOT EXPECT_BAD AND NOT faults STREQUAL "")
    list(JOIN faults ", " shown)
    list(APPEND bad "${file}: ${shown}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "none of the files of ${FILES} is there: nothing was checked")
endif()
if(NOT bad STREQUAL "")
  list(JOIN bad "\n  " shown)
  message(FATAL_ERROR "library search paths that depend on the working folder:\n  ${shown}")
endif()
message(STATUS "${checked} ELF files checked, ${absent} not built")
