# The Ethernet road's benchmarks build the road with the device API's test library.
if(TARGET vqapi32 AND TARGET vqtcpip AND TARGET lanbox_client AND TARGET vqapi_ethernet_road)
  tunedeck_add_bench(bench_vqapi_ethernet SOURCES ${CMAKE_CURRENT_LIST_DIR}/vqapi_ethernet_bench.cpp
    LIBS vqapi32 vqapi_ethernet_road lanbox_client sim_controller lanbox_test_support)
  add_dependencies(bench_vqapi_ethernet vqtcpip)
endif()
