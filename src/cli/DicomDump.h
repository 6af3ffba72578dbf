// The `dump` listing of a DICOM file: one line per element the DICOM reader meets, in file
// order and in the file's own transfer syntax (the data set's listing, DicomDataSet.h: sequence
// items and delimiters are elements of their own, a sequence or item of defined length is one
// element holding its content):
//   (GGGG,EEEE) VR LENGTH VALUE
// GGGG and EEEE are the group and element in upper-case hexadecimal; VR is the element's two
// characters or "--" when the reader knows none; LENGTH is the recorded value length in
// decimal, or for an undefined length "undefined" in the pixel groups (7FE0,0001) to
// (7FFF,FFFF) and 0 elsewhere (sequences and items). VALUE is
//   - for text VRs the text in brackets, padding spaces and zeros at its end removed,
//     characters below 0x20 and above 0x7E written \xNN, cut after 64 characters with "...";
//   - for US, SS, UL, SL, FL, FD and AT the numbers (AT as (GGGG,EEEE)) in the element's byte
//     order, joined by "\", at most 16 of them, then "...";
//   - for every other VR the first 16 bytes as hexadecimal pairs, then "..." when more follow;
//   - nothing for an element without value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DicomDataSet.h"

// One line, without its line feed.
std::string DumpLine(const DicomDataElement& element);
// Every element of a file image, a line feed after each, into out. False, out untouched, when
// the bytes are no DICOM file.
bool DumpFileImage(const uint8_t* bytes, size_t size, std::string* out);
