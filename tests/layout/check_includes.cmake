# Fails when an #include in one of the rooms crosses the direction table:
#
#   room         may include, besides its own files
#   runtime/     -
#   transforms/  runtime/ (its internal zrt.h and the public header)
#   values/      -
#   cli/         runtime/include (zorvik.h)
#   driver/      values/include (the formats' interface), runtime/include (zorvik.h),
#                cli/include (what it shares with zorvik-mpi)
#   mpi/         runtime/include (zorvik.h); transforms/ for the one header
#                libzorvik exports its passes through (zrt_passes.h, which
#                needs nothing of runtime/'s internals); values/include for
#                the program's reading of binary values; cli/include for
#                what the program shares with zorvik
#   python/      runtime/include, mpi/include
#
# A room's public part is its include/ folder; everything else in it is
# internal.  Files of tests/, bench/, fuzz/ and the root are never included
# from a room.
#
# Every include is looked up as the compiler would find it in this tree: a
# quoted name beside the including file first; otherwise the name under the
# root (a spelling such as "values/f64_text.h") and under every folder of
# the rooms (whatever include directory a build might add).  Each file it
# can reach this way must be allowed.  A name found nowhere in the tree is
# a system or third-party header.
#
# -D SOURCE_DIR=<tree>  [-D EXPECT="<file> -> <target>;..."]
# With EXPECT the run passes only when the crossings found are exactly
# those: the check of the check, on a small tree made to cross.
cmake_minimum_required(VERSION 3.25)

set(rooms runtime transforms values cli driver mpi python)
set(allowed_runtime "")
set(allowed_transforms "runtime;runtime/include")
set(allowed_values "")
set(allowed_cli "runtime/include")
set(allowed_driver "values/include;runtime/include;cli/include")
set(allowed_mpi "runtime/include;transforms;values/include;cli/include")
set(allowed_python "runtime/include;mpi/include")

# The part of the tree a file belongs to: "<room>/include", "<room>", or
# "outside the rooms".
function(part_of path out)
  if(path MATCHES "^([a-z]+)/include/")
    set(room ${CMAKE_MATCH_1})
    set(part ${room}/include)
  elseif(path MATCHES "^([a-z]+)/")
    set(room ${CMAKE_MATCH_1})
    set(part ${room})
  else()
    set(room "")
  endif()
  if(NOT room IN_LIST rooms)
    set(part "outside the rooms")
  endif()
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a folder: ${SOURCE_DIR}")
endif()
get_filename_component(root "${SOURCE_DIR}" REALPATH)

set(patterns *.h *.hh *.hpp *.inc *.c *.cc *.cpp)
set(sources "")
set(search_dirs "")
foreach(room IN LISTS rooms)
  if(NOT IS_DIRECTORY "${root}/${room}")
    continue()
  endif()
  set(globs ${patterns})
  list(TRANSFORM globs PREPEND "${root}/${room}/")
  file(GLOB_RECURSE found RELATIVE "${root}" ${globs})
  list(APPEND sources ${found})
  file(GLOB_RECURSE dirs LIST_DIRECTORIES true RELATIVE "${root}" "${root}/${room}/*")
  list(APPEND search_dirs ${room})
  foreach(d IN LISTS dirs)
    if(IS_DIRECTORY "${root}/${d}")
      list(APPEND search_dirs ${d})
    endif()
  endforeach()
endforeach()
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no C or C++ files in the rooms under ${root}")
endif()

set(crossings "")
set(checked 0)
foreach(file IN LISTS sources)
  part_of("${file}" from)
  string(REGEX REPLACE "/.*" "" from_room "${file}")
  get_filename_component(file_dir "${file}" DIRECTORY)
  file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quoted ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    math(EXPR checked "${checked} + 1")

    set(targets "")
    if(quoted STREQUAL "\"" AND EXISTS "${root}/${file_dir}/${name}")
      file(REAL_PATH "${root}/${file_dir}/${name}" full)
      list(APPEND targets "${full}")
    else()
      foreach(d IN ITEMS "." ${search_dirs})
        if(EXISTS "${root}/${d}/${name}" AND NOT IS_DIRECTORY "${root}/${d}/${name}")
          file(REAL_PATH "${root}/${d}/${name}" full)
          list(APPEND targets "${full}")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES targets)
    endif()

    foreach(full IN LISTS targets)
      file(RELATIVE_PATH target "${root}" "${full}")
      part_of("${target}" to)
      if(target MATCHES "^\\.\\./")
        set(to "outside the rooms")
      endif()
      string(REGEX REPLACE "/.*" "" to_room "${target}")
      if(to_room STREQUAL from_room AND NOT to STREQUAL "outside the rooms")
        continue()
      endif()
      if(to IN_LIST allowed_${from_room})
        continue()
      endif()
      list(APPEND crossings "${file} -> ${target}")
      string(REPLACE ";" ", " may "${allowed_${from_room}}")
      if(NOT may)
        set(may "nothing outside ${from_room}/")
      endif()
      if(quoted STREQUAL "<")
        set(spelled "<${name}>")
      else()
        set(spelled "\"${name}\"")
      endif()
      set(what "${to}")
      if(to IN_LIST rooms)
        set(what "${to}/ internals")
      endif()
      message(STATUS "${file}: #include ${spelled} reaches ${target} (${what}); "
                     "${from_room}/ may include ${may}")
    endforeach()
  endforeach()
endforeach()

list(LENGTH sources file_count)
if(DEFINED EXPECT)
  list(SORT crossings)
  set(expected ${EXPECT})
  list(SORT expected)
  if(NOT crossings STREQUAL expected)
    message(FATAL_ERROR "crossings found: ${crossings}\nexpected: ${expected}")
  endif()
  list(LENGTH crossings n)
  message(STATUS "the ${n} expected crossings found, no other")
elseif(crossings)
  list(LENGTH crossings n)
  message(FATAL_ERROR "${n} includes cross the direction table (see above)")
else()
  message(STATUS "${checked} includes in ${file_count} files follow the direction table")
endif()
