if(TARGET io AND TARGET sim_serial AND TARGET shell_context)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_io_poll SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_poll_bench.cpp
    LIBS io shell_context sim_serial Qt6::Widgets)
endif()
