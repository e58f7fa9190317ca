if(TARGET gls206 AND TARGET matlib4)
  tunedeck_add_bench(bench_gls SOURCES ${CMAKE_CURRENT_LIST_DIR}/gls_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/baseline/gls_identify_before.cpp
    LIBS gls206 matlib4 gls_identify)
endif()
