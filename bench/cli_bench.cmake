quorvel_add_bench(cli_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp LIBS quorvel_cli)
