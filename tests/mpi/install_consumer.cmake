# Installs the built project into a scratch prefix, then builds a consumer
# of the MPI part with find_package(zorvik COMPONENTS mpi) and runs it under
# mpiexec, starts the installed zorvik-mpi, finds its manual page, and
# checks that zorvik_mpi.pc points into the prefix.
#
# -D BUILD_DIR, CONSUMER_DIR, WORK_DIR, GENERATOR, C_COMPILER, C_FLAGS,
#    LINKER_FLAGS (the build's, so that a sanitizer build's consumer loads
#    its libraries), MPIEXEC
#    (the command that starts two ranks), PKG_CONFIG (may be empty)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/install_consumer.cmake)
separate_arguments(mpiexec UNIX_COMMAND "${MPIEXEC}")
run(${mpiexec} ${WORK_DIR}/build/mpi_consumer)

# The installed program must load the installed libraries.
execute_process(COMMAND ${mpiexec} ${prefix}/bin/zorvik-mpi --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Usage: ")
  message(FATAL_ERROR "installed zorvik-mpi does not start (${rc}): ${err}")
endif()
if(NOT EXISTS ${prefix}/share/man/man1/zorvik-mpi.1)
  message(FATAL_ERROR "no manual page at ${prefix}/share/man/man1/zorvik-mpi.1")
endif()

if(PKG_CONFIG)
  file(GLOB_RECURSE pc_files ${prefix}/*/zorvik_mpi.pc)
  list(LENGTH pc_files n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one zorvik_mpi.pc under ${prefix}, found: ${pc_files}")
  endif()
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --libs zorvik_mpi
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT flags MATCHES "-lzorvik_mpi" OR NOT flags MATCHES "-lzorvik( |$)")
    message(FATAL_ERROR "pkg-config --libs zorvik_mpi (${rc}): ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # Each directory it names must hold both libraries (the match is read
  # after the if() that makes it).
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-L(.+)")
      set(dir ${CMAKE_MATCH_1})
      if(NOT EXISTS ${dir}/libzorvik_mpi.so OR NOT EXISTS ${dir}/libzorvik.so)
        message(FATAL_ERROR "zorvik_mpi.pc names ${dir}, which lacks libzorvik_mpi.so or libzorvik.so")
      endif()
    endif()
  endforeach()
endif()
