quorvel_add_fuzzer(fuzz_ini SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ini.cpp LIBS quorvel_minini)
