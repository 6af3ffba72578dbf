// The `dump` listing of a DICOM file: one line per element of the reader's flat list, in file
// order (sequence items and delimiters are elements of their own):
//   (GGGG,EEEE) VR LENGTH VALUE
// GGGG and EEEE are the group and element in upper-case hexadecimal; VR is the element's two
// characters or "--" when the reader knows none; LENGTH is the recorded value length in
// decimal, or "undefined". VALUE is
//   - for text VRs the text in brackets, padding spaces and zeros at its end removed,
//     characters below 0x20 and above 0x7E written \xNN, cut after 64 characters with "...";
//   - for US, SS, UL, SL, FL, FD and AT the numbers (AT as (GGGG,EEEE)) joined by "\", at most
//     16 of them, then "...";
//   - for every other VR the first 16 bytes as hexadecimal pairs, then "..." when more follow;
//   - nothing for an element without value.
#pragma once

#include <string>

#include "DicomTagReader.h"

// One line, without its line feed.
std::string DumpLine(const DicomElement& element);
// Every element of the reader, a line feed after each.
std::string DumpElements(const DicomTagReader& reader);
