if(TARGET vqtcpip AND TARGET lanbox_client AND TARGET sim_controller)
  tunedeck_add_bench(bench_lanbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/lanbox_bench.cpp
    LIBS lanbox_client lanbox_core sim_controller platform_registry lanbox_test_support)
  target_compile_definitions(bench_lanbox PRIVATE VQTCPIP_EXECUTABLE="$<TARGET_FILE:vqtcpip>")
  add_dependencies(bench_lanbox vqtcpip)
endif()
