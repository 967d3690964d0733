# Cross build for s390x Linux (big-endian) with Debian's cross compiler, tests run under
# qemu-user on the cross C library; headless (VELKOR_HEADLESS defaults on):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(VELKOR_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${VELKOR_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_PREFIX}-g++)
# The cross C library first: a multiarch libc6 of the target (which
# zlib1g-dev:<arch> pulls in) sits in the loader's default /lib/<triplet>,
# and its libc.so.6 under the cross loader hangs forked children.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${VELKOR_CROSS_PREFIX}
    -E LD_LIBRARY_PATH=/usr/${VELKOR_CROSS_PREFIX}/lib)

# The cross C library's root, then the build machine's: Debian's multiarch
# packages of the target (zlib1g-dev:s390x) put their headers in /usr/include
# and their libraries in /usr/lib/<triplet>, where the cross compiler looks
# too; the build machine's own libraries sit under its triplet, out of sight.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELKOR_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_CROSS_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
