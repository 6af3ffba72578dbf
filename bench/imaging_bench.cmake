quorvel_add_bench(imaging_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_bench.cpp LIBS quorvel_imaging)
