# Shared build rules: warnings, sanitizers, and helpers that keep each folder's CMakeLists short.

# GCC 12 reports -Wrestrict and -Warray-bounds on plain std::string concatenation when it inlines
# deeply (-O2/-O3); they stay warnings, not errors, under GCC.
set(IVL_WARNINGS -Wall -Wextra -Werror
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict> $<$<CXX_COMPILER_ID:GNU>:-Wno-error=array-bounds>)

if(IVL_FUZZ)
  # The fuzz build makes only the fuzz programs (and what they link): ./ironveil fuzz builds this target.
  add_custom_target(ivl_fuzzers)
  # Everything is instrumented for coverage; only the fuzz programs link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(IVL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ivl_library(<name> [DEPS <targets...>])
# A static library of every *.cpp in the calling folder that is not a test (*_test.cpp).
function(ivl_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench|main)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${IVL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# ivl_tests(<name> [DEPS <targets...>])
# One GoogleTest program of every *_test.cpp in the calling folder, registered with CTest.
function(ivl_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${IVL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ivl_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# ivl_fuzzer(<name> <source> [DEPS <targets...>])
# A libFuzzer program, built only with -DIVL_FUZZ=ON and clang (./ironveil fuzz).
function(ivl_fuzzer name source)
  if(NOT IVL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined ${IVL_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_dependencies(ivl_fuzzers ${name})
endfunction()

# ivl_stamp_version(<target>)
# Links the version note (the project version, read back by GetProductVersionString) into an
# executable or shared library.
function(ivl_stamp_version target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:ivl_version_stamp>)
endfunction()
