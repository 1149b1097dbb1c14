# Builds for fuzzing and for the race detector.
#
# ZOR_FUZZ=ON (clang only): every target is built with libFuzzer's coverage
# and with AddressSanitizer and UndefinedBehaviorSanitizer, and tests/fuzz
# builds one libFuzzer program per decoder (all of them: target fuzz_targets).
# In every other build the same harnesses get a replay main instead, and their
# seed corpus and the inputs of past findings run as ctest entries.
#
# ZOR_SANITIZE=thread with ZOR_TSAN_LIBDIR: the programs load the libzmq of
# that directory (one built with -fsanitize=thread, scripts/tsan_libzmq.sh)
# through their run path, and carry the race detector's defaults: libzmq's
# own internals suppressed, reports written below test-logs/tsan of the build.
option(ZOR_FUZZ "libFuzzer programs of the decoders (clang)" OFF)
set(ZOR_TSAN_LIBDIR "" CACHE PATH "directory of a libzmq.so.5 built with -fsanitize=thread")

if(ZOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZOR_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZOR_SANITIZE MATCHES "thread")
  if(ZOR_TSAN_LIBDIR)
    list(APPEND CMAKE_BUILD_RPATH ${ZOR_TSAN_LIBDIR})
  endif()
  set(ZOR_TSAN_REPORT_DIR ${PROJECT_BINARY_DIR}/test-logs/tsan)
  file(MAKE_DIRECTORY ${ZOR_TSAN_REPORT_DIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tsan_defaults.cpp.in ${PROJECT_BINARY_DIR}/tsan_defaults.cpp @ONLY)
endif()

# Every program of the build gets the race detector's defaults; called once
# all folders are added.
function(zor_add_tsan_defaults)
  if(NOT ZOR_SANITIZE MATCHES "thread")
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${t} PRIVATE ${PROJECT_BINARY_DIR}/tsan_defaults.cpp)
      endif()
    endforeach()
  endwhile()
endfunction()
