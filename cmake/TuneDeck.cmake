# Small helpers shared by every component's CMakeLists.

# Adds a component folder if it exists and is selected by TUNEDECK_ONLY.
function(tunedeck_component dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  if(TUNEDECK_ONLY)
    set(rel ${dir})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    set(selected OFF)
    foreach(want IN LISTS TUNEDECK_ONLY)
      string(FIND "${want}/" "${rel}/" at_start)
      string(FIND "${rel}/" "${want}/" within)
      # selected when the folder is an ancestor of a wanted one or lies inside one
      if(at_start EQUAL 0 OR within EQUAL 0)
        set(selected ON)
      endif()
    endforeach()
    if(NOT selected)
      return()
    endif()
  endif()
  add_subdirectory(${dir})
endfunction()

# tunedeck_add_test(NAME SOURCES ... LIBS ...)
# One GoogleTest executable; each TEST becomes a CTest test.
function(tunedeck_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TUNEDECK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# tunedeck_add_fuzzer(NAME SOURCES ... LIBS ... [SEEDS file...])
# With TUNEDECK_FUZZ the target is a libFuzzer binary. Otherwise the same entry point is
# linked with a small driver that replays seed files and a fixed set of pseudo-random
# inputs, and runs as an ordinary test, so every fuzz target keeps building and passing.
# REPLAY_ROUNDS lowers the generated inputs of the replay (5000) for a target whose
# every input costs real time. The seed corpus is every file of corpus/NAME/ beside the calling CMakeLists.txt, plus
# SEEDS. scripts/fuzz finds each target and its corpus through fuzz-targets/NAME.txt in
# the build folder.
function(tunedeck_add_fuzzer name)
  cmake_parse_arguments(F "" "REPLAY_ROUNDS" "SOURCES;LIBS;SEEDS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(seeds ${F_SEEDS})
  if(IS_DIRECTORY ${corpus})
    list(APPEND seeds ${corpus})
  endif()
  if(TUNEDECK_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(rounds)
    if(F_REPLAY_ROUNDS)
      set(rounds -rounds=${F_REPLAY_ROUNDS})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${rounds} ${seeds})
  endif()
  # cmake/fuzz_support.h: the check and scratch file the file readers' targets share.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  list(JOIN seeds "\n" seedLines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}.txt
       CONTENT "$<TARGET_FILE:${name}>\n${seedLines}\n")
endfunction()

# Shared libraries are linked with every symbol resolved, except in sanitizer and fuzz
# builds, where the sanitizer run time that provides some of them comes with the program.
function(tunedeck_no_undefined target)
  if(NOT TUNEDECK_SANITIZE AND NOT TUNEDECK_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# tunedeck_add_bench(NAME SOURCES ... LIBS ...)  -- used from bench/CMakeLists.txt only;
# the executable must be named bench_* so scripts/bench finds it.
function(tunedeck_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY TUNEDECK_BENCHMARKS ${name})
endfunction()
