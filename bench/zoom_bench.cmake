if(TARGET quorvel_shell)
  find_package(X11 REQUIRED)  # XSync, so that a frame includes the server's work
  quorvel_add_bench(zoom_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zoom_bench.cpp
    LIBS quorvel_shell X11::X11)
endif()
