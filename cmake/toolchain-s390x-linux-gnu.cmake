# Cross build for s390x Linux (big-endian) with Debian's cross compiler, tests run under
# qemu-user on the cross C library; headless (VELKOR_HEADLESS defaults on):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(VELKOR_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${VELKOR_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_PREFIX}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${VELKOR_CROSS_PREFIX})

set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
