# The Windows module (32-bit, and 64-bit with the x86_64 toolchain), from
# velkor_interface with the Win32 sources that interface/CMakeLists.txt lists
# beside the Linux ones; the game's code is the same.

# SSE2 for what is not the game's arithmetic, which stays on x87
# (-mfpmath=387; long double is x87 anyway). Without it, i686 code widens the
# noise seed to 64 bits for the x87 integer load by storing two 32-bit
# halves, which the store buffer cannot forward to the load: each noise draw
# then waits for the stores to reach the cache, and a flying step took 3.8
# times the Linux one. With SSE2 it is one 64-bit store. Truncations to
# integer move to SSE (the same results, without a passing control word
# change); the compiler realigns the stack where it needs to, so callers keep
# Windows' 4-byte alignment. The DLL needs a CPU with SSE2.
# x86-64 has SSE2 and keeps long double on x87 as Linux does.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELKOR_WIN32_CODE_FLAGS -msse2 -mfpmath=387)
else()
  set(VELKOR_WIN32_CODE_FLAGS)
endif()
# Every layer of the module's; the viewer's icon table does not need it.
foreach(layer velkor_simulation velkor_display_common velkor_display_gdi
              velkor_interface)
  target_compile_options(${layer} PRIVATE ${VELKOR_WIN32_CODE_FLAGS})
endforeach()

# The icon resource: the .ico is written from drone_icon.cpp's table by a
# small tool built with the build machine's own compiler.
find_program(VELKOR_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
             REQUIRED)
set(VELKOR_ICON_TOOL ${CMAKE_CURRENT_BINARY_DIR}/make_icon${CMAKE_HOST_EXECUTABLE_SUFFIX})
set(VELKOR_ICON ${CMAKE_CURRENT_BINARY_DIR}/drone_icon.ico)
set(VELKOR_RESOURCE ${CMAKE_CURRENT_BINARY_DIR}/velkor_dll_rc.obj)
add_custom_command(
  OUTPUT ${VELKOR_ICON}
  COMMAND ${VELKOR_HOST_CXX} -std=c++17 -Wall -Wextra -I${PROJECT_SOURCE_DIR}
          -o ${VELKOR_ICON_TOOL} ${PROJECT_SOURCE_DIR}/cmake/make_icon.cpp
          ${PROJECT_SOURCE_DIR}/platform/drone_icon.cpp
  COMMAND ${VELKOR_ICON_TOOL} ${VELKOR_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_icon.cpp
          ${PROJECT_SOURCE_DIR}/platform/drone_icon.cpp
          ${PROJECT_SOURCE_DIR}/platform/drone_icon.h
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Writing the drone icon"
  VERBATIM)
# windres directly: the project's C and C++ warning flags are not its own.
add_custom_command(
  OUTPUT ${VELKOR_RESOURCE}
  COMMAND ${CMAKE_RC_COMPILER} --include-dir ${CMAKE_CURRENT_BINARY_DIR}
          -O coff -i ${PROJECT_SOURCE_DIR}/interface/velkor_dll.rc
          -o ${VELKOR_RESOURCE}
  DEPENDS ${PROJECT_SOURCE_DIR}/interface/velkor_dll.rc ${VELKOR_ICON}
  COMMENT "Compiling the module's resource"
  VERBATIM)

# The module: velkor_dll.dll. The .def file gives the undecorated names and
# the ordinals; --kill-at folds in the decorated names that the exports'
# dllexport would add. The C and C++ run time go in statically, so only
# system DLLs are imported.
add_library(velkor_dll SHARED ${VELKOR_MODULE_SOURCES}
  ${PROJECT_SOURCE_DIR}/interface/velkor_dll.def ${VELKOR_RESOURCE})
# At the top of the build folder, where the hosts and the Python package look.
set_target_properties(velkor_dll PROPERTIES PREFIX "" OUTPUT_NAME velkor_dll
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_compile_options(velkor_dll PRIVATE ${VELKOR_WIN32_CODE_FLAGS})
target_link_libraries(velkor_dll PRIVATE
  "-Wl,--whole-archive" velkor_interface "-Wl,--no-whole-archive"
  -static "-Wl,--kill-at" "-Wl,--no-undefined")
