quorvel_add_bench(resize_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_bench.cpp LIBS quorvel_resize_rgb)
