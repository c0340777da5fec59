# The end of cmake --install: makes the installed libzorvik.so.0 reachable
# by the dynamic loader, or says how.  A directory that /etc/ld.so.conf
# names, such as /usr/local/lib, is searched through the loader's cache
# alone: until ldconfig rebuilds it, a program linked against the new
# library exits 127 ("cannot open shared object file").
#
# zorvik_ldconfig(LIBDIR): LIBDIR is the installed library's directory,
# DESTDIR not included.  LDCONFIG (the program to ask and run; default
# ldconfig from /sbin or /usr/sbin) and ZORVIK_ROOT (whether to run it;
# default: whether id -u is 0) are there for the test, which runs this
# file with cmake -P and -D ZORVIK_LIBDIR=...
function(zorvik_ldconfig libdir)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    # A staged install: the package's own scripts run ldconfig on the
    # machine it is installed on.
    message(STATUS "Staged under DESTDIR: run ldconfig where ${libdir} is installed")
    return()
  endif()
  if(NOT LDCONFIG)
    find_program(LDCONFIG ldconfig PATHS /sbin /usr/sbin NO_CACHE)
  endif()
  if(NOT DEFINED ZORVIK_ROOT)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(ZORVIK_ROOT OFF)
    if(uid STREQUAL "0")
      set(ZORVIK_ROOT ON)
    endif()
  endif()

  # The directories the loader searches, as ldconfig lists them without
  # changing anything ("/usr/local/lib: (from /etc/ld.so.conf.d/libc.conf:2)",
  # then the libraries in it on lines that start with a tab), compared by
  # their real paths: it lists /lib for a merged /usr/lib.
  set(searched OFF)
  if(LDCONFIG)
    execute_process(COMMAND ${LDCONFIG} -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
    file(REAL_PATH ${libdir} real_libdir)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^(/[^\t:]*):")
        file(REAL_PATH ${CMAKE_MATCH_1} dir)
        if(dir STREQUAL real_libdir)
          set(searched ON)
          break()
        endif()
      endif()
    endforeach()
  endif()

  if(NOT searched)
    message(STATUS "The loader does not search ${libdir}: a program built against "
      "libzorvik.so there needs LD_LIBRARY_PATH=${libdir} or a RUNPATH "
      "(cc ... -Wl,-rpath,${libdir}); zorvik and the Python package find it themselves")
  elseif(ZORVIK_ROOT)
    message(STATUS "Running ${LDCONFIG}, so that the loader finds libzorvik.so.0 in ${libdir}")
    execute_process(COMMAND ${LDCONFIG} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING "${LDCONFIG} failed (${rc}): run it as root before using libzorvik.so.0")
    endif()
  else()
    message(STATUS "Run ldconfig as root (sudo ldconfig): until then the loader does not find "
      "the new libzorvik.so.0 in ${libdir}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zorvik_ldconfig(${ZORVIK_LIBDIR})
endif()
