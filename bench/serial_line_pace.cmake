if(TARGET shell_app AND TARGET sim_serial AND TARGET motion_screens AND TARGET motor_screens)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_serial_line_pace SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_line_pace_bench.cpp
    LIBS shell_app shell_context motion_screens motor_screens sim_serial Qt6::Widgets)
  target_compile_definitions(bench_serial_line_pace PRIVATE
    TUNEDECK_BENCH_DATA_DIR="${PROJECT_BINARY_DIR}/share/tunedeck")
  if(TARGET motor_sample_family)
    add_dependencies(bench_serial_line_pace motor_sample_family)
  endif()
endif()

if(TARGET shell_app AND TARGET sim_serial)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_poll_pace SOURCES ${CMAKE_CURRENT_LIST_DIR}/poll_pace_bench.cpp
    LIBS shell_app shell_context sim_serial Qt6::Widgets)
endif()
