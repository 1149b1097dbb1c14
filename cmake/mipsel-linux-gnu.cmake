# Cross build for the device's MIPS32 little-endian core with Debian's
# g++-mipsel-linux-gnu:
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
#         -DZOR_TARGET_ROOT=<mipsel root> [-DCMAKE_CROSSCOMPILING_EMULATOR="qemu-mipsel;-L;<dir>"]
# ZOR_TARGET_ROOT holds the mipsel development packages of the libraries
# unpacked (scripts/target-test.sh makes one from Debian's packages). With an
# emulator, ctest runs the unit tests through it and the process-level tests
# start the programs through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOR_TARGET_ROOT)
if(NOT ZOR_TARGET_ROOT OR NOT IS_DIRECTORY "${ZOR_TARGET_ROOT}/usr/lib/mipsel-linux-gnu")
  message(FATAL_ERROR "ZOR_TARGET_ROOT must name a mipsel root (scripts/target-test.sh makes one)")
endif()
set(CMAKE_SYSROOT "${ZOR_TARGET_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ZOR_TARGET_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ZOR_TARGET_ROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${ZOR_TARGET_ROOT}/usr/share/pkgconfig")
