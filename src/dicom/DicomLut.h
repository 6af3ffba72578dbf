// The lookup tables a data set may hold in place of a formula (LUT Descriptor and LUT Data, as
// items of the Modality LUT Sequence and the VOI LUT Sequence give them).
#pragma once

#include <cstdint>
#include <vector>

#include "DicomDataSet.h"

struct DicomLut {
  int32_t firstMapped = 0;  // the input value of the first entry
  uint32_t bits = 16;       // of each entry: entries lie within 0 .. 2^bits - 1
  std::vector<uint16_t> entries;
  // The entry of an input value (its whole part): the first one below firstMapped, the last
  // one beyond the table.
  uint16_t At(double input) const;
};

// The table of descriptor (3 words: entries, 0 meaning 65536; first mapped value; bits per
// entry, 1 to 16) and data (one word per entry, or one byte per entry for 8 bits when the data
// holds exactly that many bytes; an 8-bit entry above 255 is taken from its high byte). The
// first mapped value is signed when the descriptor's VR is SS, or when signedInput (Pixel
// Representation 1) and no US is written (implicit VR). False when either element is missing, the descriptor
// is short or its bits lie outside 1..16, or the data holds fewer entries than described.
bool ReadLut(const DicomDataSet& ds, const DicomDataElement* descriptor, const DicomDataElement* data,
             bool signedInput, DicomLut* lut);
