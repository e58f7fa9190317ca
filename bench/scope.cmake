if(TARGET scope_screen AND TARGET scope_engine)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  tunedeck_add_bench(bench_scope SOURCES ${CMAKE_CURRENT_LIST_DIR}/scope_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/baseline/scope_csv_before.cpp
    LIBS scope_screen scope_engine shell_context platform_vbrt Qt6::Widgets)
endif()
