if(TARGET motor_drive_backup AND TARGET sim_serial)
  tunedeck_add_bench(bench_drivecfg SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivecfg_bench.cpp
    LIBS motor_drive_backup comm sim_serial)
endif()
