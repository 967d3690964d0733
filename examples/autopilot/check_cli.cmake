# Runs the autopilot with the given arguments and checks both its exit status
# and what it printed (stdout and stderr together):
#   cmake -DAUTOPILOT=... "-DARGS=--min-score 1e9" -DSTATUS=1 -DEXPECT=<regex>
#         -P check_cli.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${AUTOPILOT} ${args} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}:\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "no match for \"${EXPECT}\" in:\n${out}${err}")
endif()
