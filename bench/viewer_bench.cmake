if(TARGET quorvel_widgets)
  find_package(X11 REQUIRED)  # XSync, so that a redraw includes the server's work
  quorvel_add_bench(viewer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_bench.cpp
    LIBS quorvel_widgets X11::X11)
endif()
