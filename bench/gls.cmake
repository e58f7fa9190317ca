if(TARGET gls206 AND TARGET matlib4)
  tunedeck_add_bench(bench_gls SOURCES ${CMAKE_CURRENT_LIST_DIR}/gls_bench.cpp
    LIBS gls206 matlib4)
endif()
