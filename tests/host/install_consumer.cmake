# Installs the built project into a scratch prefix, then configures, builds
# and runs a consumer that finds it with find_package, and checks that the
# installed program finds its library and that the pkg-config file points
# into the prefix.
#
# -D BUILD_DIR, CONSUMER_DIR, WORK_DIR, GENERATOR, C_COMPILER, C_FLAGS,
#    LINKER_FLAGS, PKG_CONFIG (may be empty), PYTHON (an interpreter with
#    numpy, or empty)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/install_consumer.cmake)
run(${WORK_DIR}/build/consumer)

# The installed program must load the installed library, not fail in the
# dynamic loader.
execute_process(COMMAND ${prefix}/bin/zorvik
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET INPUT_FILE /dev/null)
if(rc EQUAL 127 OR err MATCHES "error while loading shared libraries")
  message(FATAL_ERROR "installed zorvik does not start (${rc}): ${err}")
endif()

if(PKG_CONFIG)
  file(GLOB_RECURSE pc_files ${prefix}/*/zorvik.pc)
  list(LENGTH pc_files n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one zorvik.pc under ${prefix}, found: ${pc_files}")
  endif()
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zorvik
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config cannot read zorvik.pc (${rc})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Every directory it names must hold what it promises.
  set(named "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-([IL])(.+)")
      set(file zorvik.h)
      if(CMAKE_MATCH_1 STREQUAL "L")
        set(file libzorvik.so)
      endif()
      if(NOT EXISTS "${CMAKE_MATCH_2}/${file}")
        message(FATAL_ERROR "zorvik.pc: no ${file} in ${CMAKE_MATCH_2}")
      endif()
      list(APPEND named ${file})
    endif()
  endforeach()
  if(NOT "zorvik.h" IN_LIST named OR NOT "libzorvik.so" IN_LIST named)
    message(FATAL_ERROR "zorvik.pc names no include or library directory: ${flags}")
  endif()
  message(STATUS "pkg-config: ${flags}")
endif()

# The manual page.
if(NOT EXISTS ${prefix}/share/man/man1/zorvik.1)
  message(FATAL_ERROR "no manual page at ${prefix}/share/man/man1/zorvik.1")
endif()

# The Python package from the prefix alone: found through PYTHONPATH, with
# the library it links beside itself, whatever the environment names.
file(GLOB python_packages ${prefix}/lib*/python3*/*-packages/zorvik/__init__.py)
if(PYTHON AND python_packages)
  list(GET python_packages 0 package)
  get_filename_component(package ${package} DIRECTORY)
  get_filename_component(sitedir ${package} DIRECTORY)
  set(check [=[
import os, sys, zorvik
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(zorvik.__file__).startswith(prefix + os.sep), zorvik.__file__
assert os.path.dirname(zorvik.library_path) == os.path.dirname(zorvik.__file__), zorvik.library_path
assert os.path.exists(os.path.join(os.path.dirname(zorvik.__file__), "py.typed"))
assert os.path.realpath(zorvik.library_path).startswith(prefix + os.sep), zorvik.library_path
assert zorvik.version() == zorvik.__version__
assert zorvik.fft2d([[1.0, 2.0, 3.0]]).tolist() == [[2, 4, 3]]
print("python package ok:", zorvik.__file__)
]=])
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=ZORVIK_LIBRARY --unset=LD_LIBRARY_PATH
      PYTHONPATH=${sitedir} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -c "${check}" ${prefix}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed Python package does not work (${rc})")
  endif()
endif()
