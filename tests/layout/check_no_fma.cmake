# Fails when the library holds a fused multiply-add of any kind (FMA3 or
# FMA4, vfmadd/vfmsub/vfnmadd/vfnmsub and their add-sub forms): results are
# exact to the bit only with every product rounded on its own.  The check
# first proves it reads what it must see: vector sums on each register kind
# of REGISTERS (the AVX2 and AVX-512 kernels') appear in the disassembly.
#
#   cmake -DOBJDUMP=objdump -DLIBRARY=libzorvik.so -DREGISTERS=ymm,zmm -P check_no_fma.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
  OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed (${status})")
endif()
string(REPLACE "," ";" registers "${REGISTERS}")
foreach(register IN LISTS registers)
  if(NOT text MATCHES "vaddpd[^\n]*%${register}")
    message(FATAL_ERROR "no vaddpd on ${register} in ${LIBRARY}: "
      "the check would not see the kernel it looks into")
  endif()
endforeach()
string(REGEX MATCHALL "[^\n]*[ \t]vfn?m(add|sub)[^\n]*" fused "${text}")
list(LENGTH fused count)
if(count GREATER 0)
  list(SUBLIST fused 0 5 first)
  list(JOIN first "\n" shown)
  message(FATAL_ERROR "${count} fused multiply-adds in ${LIBRARY}, the first:\n${shown}")
endif()
message(STATUS "no fused multiply-add in ${LIBRARY}")
