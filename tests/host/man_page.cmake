# Renders the manual page with groff, failing on any warning, and checks
# that it describes every long option the program's usage line and its
# --help name (zorvik's usage line stays as it was; newer options are in
# the help alone).  For zorvik.1 and zorvik-mpi.1 alike.
# -D GROFF, MAN_PAGE, ZORVIK (the program)
cmake_minimum_required(VERSION 3.25)
# Plain ASCII text: no overstriking for bold and italic.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbu -ww -rLL=200n ${MAN_PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR warnings)
  message(FATAL_ERROR "groff (${rc}) on ${MAN_PAGE}:\n${warnings}")
endif()

execute_process(COMMAND ${ZORVIK} --no-such-option
  RESULT_VARIABLE rc ERROR_VARIABLE usage OUTPUT_QUIET INPUT_FILE /dev/null)
string(REGEX MATCHALL "--[a-z-]+" options "${usage}")
list(REMOVE_ITEM options --no-such-option)
list(LENGTH options n)
if(n LESS 6)
  message(FATAL_ERROR "expected the usage line on an unknown option, got: ${usage}")
endif()
execute_process(COMMAND ${ZORVIK} --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE help_error INPUT_FILE /dev/null)
if(NOT rc EQUAL 0 OR help_error)
  message(FATAL_ERROR "${ZORVIK} --help (${rc}): ${help_error}")
endif()
string(REGEX MATCHALL "--[a-z-]+" help_options "${help}")
list(APPEND options ${help_options})
list(REMOVE_DUPLICATES options)
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS FORMATS "EXIT STATUS")
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the manual page has no ${section} section")
  endif()
endforeach()
foreach(option IN LISTS options)
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not describe ${option}")
  endif()
endforeach()
message(STATUS "manual page: renders without warnings and describes ${options}")
