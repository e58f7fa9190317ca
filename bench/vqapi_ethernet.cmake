if(TARGET vqapi32 AND TARGET vqtcpip AND TARGET lanbox_client AND TARGET sim_controller)
  tunedeck_add_bench(bench_vqapi_ethernet SOURCES ${CMAKE_CURRENT_LIST_DIR}/vqapi_ethernet_bench.cpp
    LIBS vqapi32 lanbox_client lanbox_core sim_controller platform_registry platform_dialogs
         lanbox_test_support)
  target_compile_definitions(bench_vqapi_ethernet PRIVATE VQTCPIP_EXECUTABLE="$<TARGET_FILE:vqtcpip>")
  add_dependencies(bench_vqapi_ethernet vqtcpip)
endif()
