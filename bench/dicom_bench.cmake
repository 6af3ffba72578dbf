quorvel_add_bench(dicom_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dicom_bench.cpp LIBS quorvel_dicom)
