if(TARGET quorvel_shell)
  quorvel_add_bench(shell_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp LIBS quorvel_shell)
endif()
