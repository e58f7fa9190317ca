if(TARGET motion_screens AND TARGET sim_serial AND TARGET shell_context)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_cmdgen SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdgen_bench.cpp
    LIBS motion_screens shell_context sim_serial Qt6::Widgets)
endif()
