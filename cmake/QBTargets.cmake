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
# for that folder, registered through gtest_discover_tests. VULKAN: the
# program makes Vulkan devices (see qb_test_sanitizer_sources).
function(qb_add_test_folder name)
  cmake_parse_arguments(ARG "VULKAN" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  qb_test_build_settings(${name})
  if(ARG_VULKAN)
    qb_test_sanitizer_sources(${name} VULKAN)
  else()
    qb_test_sanitizer_sources(${name})
  endif()
  qb_test_environment(env ${ARG_VULKAN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${env})
endfunction()

# The test properties of a program; one that makes devices (VULKAN) keeps Mesa's shader cache in the build tree,
# where a second run finds the shaders of the first (several times faster than compiling them again), and the
# user's own cache is left alone.
function(qb_test_environment out vulkan)
  if(vulkan)
    set(${out} ENVIRONMENT "MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa_shader_cache" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# In the asan configuration: the leak suppressions, and for programs that make Vulkan devices (VULKAN) the file
# that keeps lavapipe mapped for the whole run.
function(qb_test_sanitizer_sources name)
  cmake_parse_arguments(ARG "VULKAN" "" "" ${ARGN})
  if(QB_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizer_suppressions.cpp)
    if(ARG_VULKAN)
      target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/vulkan_kept_mapped.cpp)
    endif()
  endif()
endfunction()

# Include folders, definitions and options of code built for the tests.
function(qb_test_build_settings name)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE
    QB_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QB_TEST_PROGRAMS_DIR="${CMAKE_BINARY_DIR}/tests/programs"
    QB_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QB_REFERENCE_DIR="${QB_REFERENCE_DIR}"
    QB_HAVE_MIPS_PROGRAMS=$<BOOL:${QB_HAVE_MIPS_PROGRAMS}>)
  # gmock declares functions named Assert, which our assertion macro would rewrite: it is seen
  # first in every test file, so include order inside the tests never matters.
  target_compile_options(${name} PRIVATE -include gmock/gmock.h)
  if(TARGET mips_programs)
    add_dependencies(${name} mips_programs)
  endif()
endfunction()

# The helpers in tests/support/ that have sources: a library of the core's test helpers, linked by the test
# programs that use them.
function(qb_add_test_support name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  # Built into the test programs themselves (qb_test_sanitizer_sources).
  list(FILTER srcs EXCLUDE REGEX "/vulkan_kept_mapped\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  qb_test_build_settings(${name})
endfunction()

# Links a test program with the link seams in a folder of its sources (see tests/core/seams/seam.h): the seams'
# functions are found by compiling a probe of them with the program's flags, and their symbols become the header
# the seams include and the linker's --wrap options.
function(qb_add_link_seams target dir)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(GLOB seam_files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(script ${CMAKE_SOURCE_DIR}/cmake/qb_seams.py)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_seams)
  file(MAKE_DIRECTORY ${gen})
  add_custom_command(OUTPUT ${gen}/seam_probe.cpp
    COMMAND Python3::Interpreter ${script} probe ${gen}/seam_probe.cpp ${seam_files}
    DEPENDS ${script} ${seam_files}
    COMMENT "Listing the link seams of ${target}" VERBATIM)
  add_library(${target}_seam_probe OBJECT ${gen}/seam_probe.cpp)
  target_include_directories(${target}_seam_probe PRIVATE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${target}_seam_probe PRIVATE $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
  target_compile_options(${target}_seam_probe PRIVATE -fdata-sections)
  add_custom_command(OUTPUT ${gen}/seam_symbols.h ${gen}/seam_wrap.rsp
    COMMAND Python3::Interpreter ${script} symbols ${CMAKE_READELF} $<TARGET_OBJECTS:${target}_seam_probe>
            ${gen}/seam_symbols.h ${gen}/seam_wrap.rsp
    DEPENDS ${script} ${target}_seam_probe $<TARGET_OBJECTS:${target}_seam_probe>
    COMMENT "Reading the link seams of ${target}" VERBATIM)
  target_sources(${target} PRIVATE ${gen}/seam_symbols.h)
  target_include_directories(${target} PRIVATE ${gen})
  target_link_options(${target} PRIVATE "LINKER:@${gen}/seam_wrap.rsp")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${gen}/seam_wrap.rsp)
endfunction()
