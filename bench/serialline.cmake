if(TARGET vqapi_serialline AND TARGET sim_serial)
  tunedeck_add_bench(bench_serial_axis SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_axis_bench.cpp
    LIBS vqapi_serialline sim_serial)
endif()
