if(TARGET platform_rpc)
  tunedeck_add_bench(bench_rpc SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cpp LIBS platform_rpc)
endif()
