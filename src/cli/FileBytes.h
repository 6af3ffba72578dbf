// Whole files for the verbs that parse them in memory (dump, the DICOM part of info): the
// DICOM reader's memory form needs no shared state, so inputs can be read on many threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file. False with *why set to the load failure text of the imaging layer
// ("no such file", "is a folder", "is too large", "read error", ...).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);
