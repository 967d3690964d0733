# Runs the trace host on the module and compares its trace with the golden
# one, byte for byte. After a change of the numbers made on purpose, rewrite
# the golden trace with VELKOR_UPDATE_GOLDEN=1 in the environment.
# A cross build runs the host under its EMULATOR (a list: the program and
# its arguments).
#   cmake [-DEMULATOR=...] -DHOST=... -DMODULE=... -DGOLDEN=... -DACTUAL=...
#         -P compare_trace.cmake
execute_process(COMMAND ${EMULATOR} ${HOST} ${MODULE} ${ACTUAL} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "trace_host failed: ${status}")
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
