# One static library per source folder; sources are picked up by glob so
# that files can be added without touching the build files.
function(qb_add_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  if(NOT srcs)
    # A folder without code yet still gives a library to link against.
    # file(CONFIGURE) rewrites it only when it changes, so configuring again
    # does not make the build redo work.
    set(srcs ${CMAKE_BINARY_DIR}/generated/empty_${name}.cpp)
    file(CONFIGURE OUTPUT ${srcs} CONTENT "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Every *_test.cpp below a tests folder becomes part of one test executable
# for that folder, registered through gtest_discover_tests.
function(qb_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QB_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QB_TEST_PROGRAMS_DIR="${CMAKE_BINARY_DIR}/tests/programs"
    QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QB_HAVE_MIPS_PROGRAMS=$<BOOL:${QB_HAVE_MIPS_PROGRAMS}>)
  # gmock declares functions named Assert, which our assertion macro would rewrite: it is seen
  # first in every test file, so include order inside the tests never matters.
  target_compile_options(${name} PRIVATE -include gmock/gmock.h)
  if(QB_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizer_suppressions.cpp)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
