if(TARGET motor)
  tunedeck_add_bench(bench_motor SOURCES ${CMAKE_CURRENT_LIST_DIR}/motor_bench.cpp LIBS motor)
endif()
