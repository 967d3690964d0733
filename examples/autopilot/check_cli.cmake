# Runs the autopilot with the given arguments and checks both its exit status
# and what it printed (stdout and stderr together):
#   cmake -DAUTOPILOT=... "-DARGS=--min-score 1e9" -DSTATUS=1 -DEXPECT=<regex>
#         [-DDISPLAY=stale|live] -P check_cli.cmake
# DISPLAY=stale names a display number that no server listens on; live keeps
# the display the tests run under (skipped where there is none).
separate_arguments(args UNIX_COMMAND "${ARGS}")
if(DISPLAY STREQUAL "stale")
  foreach(number RANGE 900 999)
    if(NOT EXISTS "/tmp/.X11-unix/X${number}")
      set(ENV{DISPLAY} ":${number}")
      break()
    endif()
  endforeach()
elseif(DISPLAY STREQUAL "live")
  if("$ENV{DISPLAY}" STREQUAL "")
    message("skipped: no display; scripts/test.sh runs this under an Xvfb")
    return()
  endif()
endif()
execute_process(COMMAND ${AUTOPILOT} ${args} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}:\n${out}${err}")
endif()
if(NOT "${err}${out}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "no match for \"${EXPECT}\" in:\n${err}${out}")
endif()
