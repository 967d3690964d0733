# Installs BUILD to a fresh prefix under WORK, then configures, builds and
# runs tests/consumer against it alone.
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DSOURCE=<tests/consumer>
#         [-DGENERATOR=...] [-DCONFIG=...] [-DFLAGS=...] -P check_install.cmake
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
run("installing" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
    --config "${CONFIG}")
foreach(file lib/cmake/velkor/velkorConfig.cmake
             lib/cmake/velkor/velkorConfigVersion.cmake
             include/velkor_batch.h)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "the install has no ${file}")
  endif()
endforeach()
run("configuring the consumer" ${CMAKE_COMMAND} -S "${SOURCE}"
    -B "${WORK}/consumer" -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_C_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run("building the consumer" ${CMAKE_COMMAND} --build "${WORK}/consumer"
    --config "${CONFIG}")
run("running the consumer" "${WORK}/consumer/consumer")
message(STATUS "${output}")
