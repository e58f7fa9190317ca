# Build speed: precompiled headers for the test programs. Included from the top CMakeLists after
# every component, so it sees every target. Every test program (linked with GoogleTest or the
# screen-test main) gets GoogleTest and the common standard headers (cmake/pch/tests.h)
# precompiled. A program of three C++ sources or more makes its own; the smaller programs
# without Qt share the one a carrier target makes (GCC takes a shared header only where the
# flags that matter agree, and otherwise reads it as text: slower, never wrong). Qt programs
# cannot share one: Qt's test library defines QT_TESTCASE_BUILDDIR per program.
# Qt's own headers are not precompiled: they define `slots`, `signals`, `emit` and `forever` as
# macros, and headers of this project that a Qt test includes before any Qt header use such
# words as names (platform/shared_section.h, vqapi/async_delivery.h).
# -DTUNEDECK_PCH=OFF builds without them.
#
# The test programs' own sources also carry line tables only (-g1), where the build carries
# debug information at all: a failure's backtrace keeps its files and lines, and the compile of
# a test source, most of which was writing full debug information for GoogleTest's templates,
# takes about a third less. The libraries and programs under test keep full information.
# -DTUNEDECK_TEST_DEBUG_INFO=full gives the tests full information too.
option(TUNEDECK_PCH "Precompile the GoogleTest headers of the test programs" ON)
set(TUNEDECK_TEST_DEBUG_INFO "lines" CACHE STRING
    "Debug information of the test programs' sources: lines (-g1) or full (as the build type)")
set_property(CACHE TUNEDECK_TEST_DEBUG_INFO PROPERTY STRINGS lines full)

# The test programs' compile options beyond the build's.
function(_tunedeck_test_options target)
  if(TUNEDECK_TEST_DEBUG_INFO STREQUAL "lines")
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
  endif()
endfunction()

# Every target defined in `dir` and below.
function(_tunedeck_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tunedeck_targets_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether `target` links `wanted` directly or through the libraries it links.
function(_tunedeck_links target wanted out)
  set(todo ${target})
  set(seen)
  set(result OFF)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(l IN LISTS libs)
      if(l STREQUAL wanted)
        set(result ON)
        break()
      endif()
      if(NOT l MATCHES "^\\$<" AND TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
    if(result)
      break()
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(tunedeck_speed_up_tests)
  _tunedeck_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(direct ${t} LINK_LIBRARIES)
    if(NOT direct)
      continue()
    endif()
    if(NOT ("GTest::gtest" IN_LIST direct OR "shell_testkit_main" IN_LIST direct))
      continue()
    endif()
    _tunedeck_test_options(${t})
    if(NOT TUNEDECK_PCH)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    _tunedeck_links(${t} Qt6::Widgets qt)
    if(count GREATER_EQUAL 3)
      target_precompile_headers(${t} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
    elseif(NOT qt)
      if(NOT TARGET tunedeck_pch_tests)
        add_executable(tunedeck_pch_tests EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/donor.cpp)
        target_link_libraries(tunedeck_pch_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
        target_precompile_headers(tunedeck_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
        _tunedeck_test_options(tunedeck_pch_tests)
      endif()
      target_precompile_headers(${t} REUSE_FROM tunedeck_pch_tests)
    endif()
  endforeach()
endfunction()

tunedeck_speed_up_tests()
