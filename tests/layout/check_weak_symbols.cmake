# Fails when an object built for a wider instruction set than the
# library's baseline (the vector kernels) defines a weak symbol.  Such a
# definition is an inline function of some header, emitted where the
# compiler did not inline it; the linker keeps one copy for the whole
# library, and may keep this one, with AVX-512 instructions in it, for the
# portable path too.  nm's W and V (weak function, weak object) and u (GNU
# unique) count; DW.ref.__gxx_personality_v0, the compiler's pointer to
# the C++ personality routine in every object with unwinding, is data,
# not code.  EXPECT names the symbols that must be found instead, for the
# fixture that proves the check sees one.
#
#   cmake -DNM=nm "-DOBJECTS=a.o;b.o" [-DEXPECT=symbol] -P check_weak_symbols.cmake
if(NOT OBJECTS)
  message(FATAL_ERROR "no objects to look into")
endif()
set(found "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -C --defined-only ${object}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed (${rc}) on ${object}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* [WVu] (.+)$")
      set(symbol "${CMAKE_MATCH_1}")
      if(NOT symbol MATCHES "^DW\\.ref\\.")
        get_filename_component(name ${object} NAME)
        list(APPEND found "${name}: ${symbol}")
      endif()
    endif()
  endforeach()
endforeach()
if(DEFINED EXPECT)
  foreach(wanted IN LISTS EXPECT)
    if(NOT found MATCHES "${wanted}")
      message(FATAL_ERROR "the weak ${wanted} was not found: the check would miss one")
    endif()
  endforeach()
  message(STATUS "found the weak symbols expected: ${found}")
  return()
endif()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "weak symbols in objects built for wider instruction sets:\n  ${shown}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "no weak symbol in ${count} objects")
