// For the tests and the fuzzer: opens a DICOM file image held in memory as the facade's current
// file, with exactly the results and error texts of OpenDCM.
#pragma once

#include <cstddef>
#include <cstdint>

bool OpenDCMFromMemory(const uint8_t* bytes, size_t size);
