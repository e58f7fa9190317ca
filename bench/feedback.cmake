if(TARGET feedback AND TARGET sim_serial)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_feedback SOURCES ${CMAKE_CURRENT_LIST_DIR}/feedback_bench.cpp
    LIBS feedback sim_serial Qt6::Widgets)
endif()
