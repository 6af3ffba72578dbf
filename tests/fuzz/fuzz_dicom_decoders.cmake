quorvel_add_fuzzer(fuzz_dicom_decoders SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dicom_decoders.cpp LIBS quorvel_dicom)
