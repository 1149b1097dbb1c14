# What the compiler and C library of the build need beyond the defaults.

include(CheckCXXSourceCompiles)
include(CheckTypeSize)

# The device has a 32-bit core and a C library with a 64-bit time_t and file
# offsets; a 32-bit glibc gives the same only when asked for it.
set(CMAKE_EXTRA_INCLUDE_FILES time.h)
check_type_size(time_t ZOR_SIZEOF_TIME_T LANGUAGE CXX)
unset(CMAKE_EXTRA_INCLUDE_FILES)
if(ZOR_SIZEOF_TIME_T EQUAL 4)
  set(CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
  set(CMAKE_EXTRA_INCLUDE_FILES time.h)
  check_type_size(time_t ZOR_SIZEOF_TIME_T64 LANGUAGE CXX)
  unset(CMAKE_EXTRA_INCLUDE_FILES)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT ZOR_SIZEOF_TIME_T64 EQUAL 8)
    message(FATAL_ERROR "the C library gives no 64-bit time_t (_TIME_BITS=64)")
  endif()
  add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
endif()

# 64-bit atomics (frame sequence, clock stamps) are calls into libatomic on
# cores without 64-bit atomic instructions.
set(zor_atomic64_probe [=[
#include <atomic>
#include <cstdint>
std::atomic<std::uint64_t> value{0};
int main() { return static_cast<int>(value.fetch_add(1) + value.load()); }
]=])
check_cxx_source_compiles("${zor_atomic64_probe}" ZOR_ATOMIC64_INLINE)
add_library(zor_atomic INTERFACE)
if(NOT ZOR_ATOMIC64_INLINE)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${zor_atomic64_probe}" ZOR_ATOMIC64_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT ZOR_ATOMIC64_LIBATOMIC)
    message(FATAL_ERROR "64-bit atomics link neither inline nor with libatomic")
  endif()
  target_link_libraries(zor_atomic INTERFACE atomic)
endif()
