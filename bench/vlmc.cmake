# Command round trips of the card driver: the protocol core in process, and the driver
# process over its card socket.
if(TARGET vlmc)
  tunedeck_add_bench(bench_vlmc SOURCES ${CMAKE_CURRENT_LIST_DIR}/vlmc_bench.cpp LIBS vlmc_driver sim_card)
  # The card inside the driver process needs the driver's test build.
  target_compile_definitions(bench_vlmc PRIVATE VLMC_EXE="$<TARGET_FILE:vlmc-testcards>")
  add_dependencies(bench_vlmc vlmc-testcards)
  if(TARGET tunedeck-sim)
    target_compile_definitions(bench_vlmc PRIVATE TUNEDECK_SIM_EXE="$<TARGET_FILE:tunedeck-sim>")
    add_dependencies(bench_vlmc tunedeck-sim)
  endif()
endif()
