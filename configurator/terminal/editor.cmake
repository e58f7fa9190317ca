# The parameter editor: its Qt-free files and scripts (terminal_editor_core).
add_library(terminal_editor_core STATIC src/editor_files.cpp include/terminal/editor_files.h)
set_target_properties(terminal_editor_core PROPERTIES AUTOMOC OFF AUTOUIC OFF)
target_include_directories(terminal_editor_core PUBLIC include)
target_link_libraries(terminal_editor_core PUBLIC platform_vbrt platform_profile)

if(BUILD_TESTING)
  tunedeck_add_test(terminal_editor_core_tests SOURCES tests/editor_files_test.cpp
                    LIBS terminal_editor_core)
endif()

# Receiving, capturing and transmitting over the communication layer (no Qt).
add_library(terminal_editor_link STATIC src/editor_transfer.cpp include/terminal/editor_transfer.h)
set_target_properties(terminal_editor_link PROPERTIES AUTOMOC OFF AUTOUIC OFF)
target_link_libraries(terminal_editor_link PUBLIC terminal_editor_core comm platform_dialogs platform_clock)

if(BUILD_TESTING)
  tunedeck_screen_test(terminal_editor_link_tests SOURCES tests/editor_transfer_test.cpp
    LIBS terminal_editor_link vqapi32 sim_serial)
  target_include_directories(terminal_editor_link_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/serial/tests)
  tunedeck_screen_test(terminal_editor_controller_tests SOURCES tests/editor_controller_test.cpp
    ${PROJECT_SOURCE_DIR}/configurator/comm/tests/controller_sim.cpp LIBS terminal_editor_link)
  target_include_directories(terminal_editor_controller_tests PRIVATE ${PROJECT_SOURCE_DIR}/configurator/comm/tests)
endif()

# The screen frmEditor.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(terminal_editor STATIC
  forms/frmEditor.ui
  include/terminal/frmEditor.h
  include/terminal/editor_register.h
  src/frmEditor.cpp
  src/editor_register.cpp)
target_include_directories(terminal_editor PUBLIC include
  $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/terminal_editor_autogen/include>)
target_link_libraries(terminal_editor PUBLIC terminal_editor_link shell_kit shell_context comm Qt6::Widgets
  PRIVATE shell_screens shell_loopkit platform_vbrt)

if(BUILD_TESTING)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  tunedeck_screen_test(terminal_editor_screen_tests SOURCES tests/editor_screen_test.cpp
    LIBS terminal_editor vqapi32 sim_serial shell_qtdialogs Qt6::Test)
  target_include_directories(terminal_editor_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/serial/tests)
endif()

# The receive from controller axes through the real device API library, with a controller on
# a simulated card in the test's own process.
if(BUILD_TESTING AND TARGET vqapi32 AND TARGET vlmc32_inproc AND TARGET sim_controller_commands)
  tunedeck_screen_test(terminal_editor_card_road_tests SOURCES tests/editor_card_road_test.cpp
    LIBS terminal_editor vqapi32 vlmc32 vlmc32_inproc sim_controller_commands platform_registry
         platform_shared_section)
  foreach(table vqvltb32 vqmctb32)
    if(TARGET ${table})
      add_dependencies(terminal_editor_card_road_tests ${table})
    endif()
  endforeach()
endif()
