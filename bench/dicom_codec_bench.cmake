quorvel_add_bench(dicom_codec_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dicom_codec_bench.cpp LIBS quorvel_dicom)
