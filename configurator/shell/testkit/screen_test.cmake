# tunedeck_testkit(): defines the shared test libraries (this folder) once, from whichever
# folder needs them first: a component's tests may come before the shell's folder.
function(tunedeck_testkit)
  if(NOT TARGET shell_testkit)
    add_subdirectory(${PROJECT_SOURCE_DIR}/configurator/shell/testkit
                     ${PROJECT_BINARY_DIR}/configurator/shell/testkit)
  endif()
endfunction()

# tunedeck_screen_test(NAME [KIT_ONLY] SOURCES a.cpp b.cpp [LIBS x y]): a Qt screen test in
# one line. Builds NAME from the sources with the shared screen-test library (its main,
# fixture, onModal and eventually; KIT_ONLY: the main alone, for the kit's own tests) and
# registers every test case with CTest on the offscreen platform.
function(tunedeck_screen_test name)
  cmake_parse_arguments(T "KIT_ONLY" "" "SOURCES;LIBS" ${ARGN})
  tunedeck_testkit()
  add_executable(${name} ${T_SOURCES})
  if(T_KIT_ONLY)
    target_link_libraries(${name} PRIVATE shell_testkit_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE shell_testkit_main shell_testkit ${T_LIBS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TUNEDECK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
