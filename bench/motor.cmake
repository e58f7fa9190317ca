if(TARGET motor)
  tunedeck_add_bench(bench_motor SOURCES ${CMAKE_CURRENT_LIST_DIR}/motor_bench.cpp LIBS motor)
endif()
if(TARGET motor AND TARGET sim_serial)
  tunedeck_add_bench(bench_motor_send SOURCES ${CMAKE_CURRENT_LIST_DIR}/motor_send_bench.cpp
    LIBS motor comm sim_serial)
endif()
