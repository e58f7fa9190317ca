if(TARGET shell_app AND TARGET sim_serial AND TARGET shell_context)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_gui_stall
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_stall_bench.cpp
            ${PROJECT_SOURCE_DIR}/configurator/comm/tests/controller_sim.cpp
    LIBS shell_app shell_context sim_serial Qt6::Widgets)
  target_include_directories(bench_gui_stall PRIVATE ${PROJECT_SOURCE_DIR}/configurator/comm/tests)
endif()
