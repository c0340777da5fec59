# What this configuration builds, and what it left out for want of a
# package.  Each part calls zorvik_part(); the top-level list prints the
# summary at its end.  With ZORVIK_REQUIRE_ALL (the CI presets) a part left
# out is an error, so that no test is skipped unnoticed.
option(ZORVIK_REQUIRE_ALL
  "Fail the configuration when a part cannot be built for want of a package (CI)" OFF)

# zorvik_part(NAME ON|OFF DETAIL [MISSING packages]): records the part's
# state; MISSING names the Debian packages that would turn it on.
function(zorvik_part name state detail)
  cmake_parse_arguments(arg "" "MISSING" "" ${ARGN})
  if(NOT state AND arg_MISSING)
    string(APPEND detail " (missing: ${arg_MISSING}, which scripts/install-deps installs)")
    if(ZORVIK_REQUIRE_ALL)
      message(FATAL_ERROR "${name}: ${detail}")
    endif()
  endif()
  if(state)
    set(state on)
  else()
    set(state off)
  endif()
  # One list entry per part: no semicolon may stay in the detail.
  string(REPLACE ";" "," detail "${detail}")
  set_property(GLOBAL APPEND PROPERTY zorvik_summary "${name}|${state}|${detail}")
endfunction()

function(zorvik_print_summary)
  get_property(rows GLOBAL PROPERTY zorvik_summary)
  message(STATUS "")
  message(STATUS "zorvik ${PROJECT_VERSION} (${CMAKE_BUILD_TYPE}, ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}):")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 state)
    list(GET row 2 detail)
    string(LENGTH "${name}" length)
    math(EXPR pad "22 - ${length}")
    string(REPEAT " " ${pad} blanks)
    message(STATUS "  ${name}${blanks}${state}  ${detail}")
  endforeach()
  message(STATUS "")
endfunction()
