# One static library per source folder; a folder without sources yet gives an
# interface library so that targets can depend on it from the start. Headers
# are included by their path below src/ ("util/log.h"), so src/ is the one
# include directory.
function(zor_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads zor_atomic)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Threads::Threads zor_atomic)
  endif()
endfunction()

# A program is its folder's main.cpp and the other sources beside it; a folder
# without main.cpp stops the configure, so a program never silently drops out
# of the build.
function(zor_add_program name dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  if(NOT EXISTS ${dir}/main.cpp)
    message(FATAL_ERROR "program ${name}: ${dir}/main.cpp is missing")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
endfunction()
