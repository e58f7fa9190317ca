if(TARGET platform_winmsg)
  tunedeck_add_bench(bench_winmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/winmsg_bench.cpp
    LIBS platform_winmsg)
endif()
