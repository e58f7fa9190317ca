if(TARGET comm AND TARGET sim_serial)
  tunedeck_add_bench(bench_comm SOURCES ${CMAKE_CURRENT_LIST_DIR}/comm_bench.cpp
    LIBS comm sim_serial)
endif()
