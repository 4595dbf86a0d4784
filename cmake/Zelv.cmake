# Build helpers shared by every module.

# ccache keyed on paths relative to the source tree, so that several clones share one cache.
find_program(ZELV_CCACHE ccache)
if(ZELV_CCACHE)
  foreach(_zelv_lang C CXX)
    set(CMAKE_${_zelv_lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ZELV_CCACHE})
  endforeach()
endif()

add_library(zelv_options INTERFACE)
target_compile_options(zelv_options INTERFACE -Wall -Wextra -Werror -Wno-unused-parameter)
target_include_directories(zelv_options INTERFACE ${PROJECT_SOURCE_DIR})
# GCC's flow warnings give false alarms on inlined standard containers and
# strings at -O3; there they stay warnings (the test build keeps them errors).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zelv_options INTERFACE
    $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=maybe-uninitialized>)
endif()
if(ZELV_SANITIZE)
  target_compile_options(zelv_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zelv_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
macro(zelv_add_subdirectories)
  file(GLOB _zelv_children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zelv_children)
  foreach(_zelv_child IN LISTS _zelv_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_zelv_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_zelv_child}/CMakeLists.txt)
      add_subdirectory(${_zelv_child})
    endif()
  endforeach()
endmacro()

# zelv_library(NAME SOURCES ... [DEPS ...])
#   A static library of the project, linked with the common options.
function(zelv_library NAME)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${NAME} STATIC ${A_SOURCES})
  target_link_libraries(${NAME} PUBLIC zelv_options ${A_DEPS})
endfunction()

# zelv_tests(NAME SOURCES ... [DEPS ...])
#   A GoogleTest executable registered with ctest, one test per case.
function(zelv_tests NAME)
  if(NOT ZELV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${A_SOURCES})
  target_link_libraries(${NAME} PRIVATE zelv_options ${A_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZELV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zelv_benchmark(NAME SOURCES ... [DEPS ...])
function(zelv_benchmark NAME)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${A_SOURCES})
  target_link_libraries(${NAME} PRIVATE zelv_options ${A_DEPS} benchmark::benchmark)
endfunction()

# zelv_fuzzer(NAME SOURCES ... [DEPS ...])
#   A libFuzzer target, built only in the fuzz preset (clang) into
#   build/fuzz/fuzz/; ./run test runs each for a bounded time.
if(ZELV_FUZZ)
  add_custom_target(zelv_fuzzers)
  target_compile_options(zelv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(zelv_options INTERFACE -fsanitize=address,undefined)
endif()
function(zelv_fuzzer NAME)
  if(NOT ZELV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${NAME} ${A_SOURCES})
  target_link_libraries(${NAME} PRIVATE zelv_options ${A_DEPS})
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(zelv_fuzzers ${NAME})
endfunction()
