# Runs the batch trace host (under EMULATOR on a cross build) and compares
# its trace with the golden batch trace, byte for byte; game 0's states must
# also be the module's golden trace. VELKOR_UPDATE_GOLDEN=1 in the
# environment rewrites the golden batch trace instead.
#   cmake [-DEMULATOR=...] -DHOST=... -DGOLDEN=... -DMODULE_GOLDEN=...
#         -DACTUAL=... -P compare_batch_trace.cmake
execute_process(COMMAND ${EMULATOR} ${HOST} ${ACTUAL} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "batch_trace_host failed: ${status}")
endif()

file(STRINGS ${ACTUAL} states REGEX "^g=0 t=[-0-9]+ hod=")
list(TRANSFORM states REPLACE "^g=0 " "")
list(JOIN states "\n" states)
file(READ ${MODULE_GOLDEN} module_golden)
if(NOT "${states}\n" STREQUAL "${module_golden}")
  message(FATAL_ERROR "game 0 of ${ACTUAL} is not the module's trace ${MODULE_GOLDEN}")
endif()

if(DEFINED ENV{VELKOR_UPDATE_GOLDEN} AND NOT "$ENV{VELKOR_UPDATE_GOLDEN}" STREQUAL "")
  file(COPY_FILE ${ACTUAL} ${GOLDEN})
  message(STATUS "rewrote ${GOLDEN}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ACTUAL} ${GOLDEN}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the trace ${ACTUAL} differs from ${GOLDEN}")
endif()
