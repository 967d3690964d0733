# Cross build for ARM64 (aarch64) Linux with Debian's cross compiler, tests run under
# qemu-user on the cross C library; headless (VELKOR_HEADLESS defaults on):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELKOR_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELKOR_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VELKOR_CROSS_PREFIX}-g++)
# The cross C library first: a multiarch libc6 of the target (which
# zlib1g-dev:<arch> pulls in) sits in the loader's default /lib/<triplet>,
# and its libc.so.6 under the cross loader hangs forked children.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${VELKOR_CROSS_PREFIX}
    -E LD_LIBRARY_PATH=/usr/${VELKOR_CROSS_PREFIX}/lib)

# The cross C library's root, then the build machine's: Debian's multiarch
# packages of the target (zlib1g-dev:arm64) put their headers in /usr/include
# and their libraries in /usr/lib/<triplet>, where the cross compiler looks
# too; the build machine's own libraries sit under its triplet, out of sight.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELKOR_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_CROSS_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
