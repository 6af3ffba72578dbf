/*
 * Builds a lookup table from a descriptor and its data and reads it by input value; ReadLut
 * finishes its checks before it writes to lut, so a refusal leaves lut unchanged and success
 * leaves at least one entry, which At needs.
 */
#include "DicomLut.h"

#include <algorithm>
#include <cmath>

uint16_t DicomLut::At(double input) const {
  const double index = std::floor(input) - firstMapped;
  // The negated test sends NaN to the first entry too, instead of letting it reach the cast.
  if (!(index > 0)) return entries.front();
  return index >= static_cast<double>(entries.size()) ? entries.back() : entries[static_cast<size_t>(index)];
}

bool ReadLut(const DicomDataSet& ds, const DicomDataElement* descriptor, const DicomDataElement* data,
             bool signedInput, DicomLut* lut) {
  if (descriptor == nullptr || data == nullptr || descriptor->value.size < 6) return false;
  const size_t entries = ds.Word(descriptor->value, 0) == 0 ? 65536 : ds.Word(descriptor->value, 0);
  const uint16_t first = ds.Word(descriptor->value, 1);
  const uint32_t bits = ds.Word(descriptor->value, 2);
  const auto vrIs = [descriptor](const char* vr) { return descriptor->vr[0] == vr[0] && descriptor->vr[1] == vr[1]; };
  if (bits < 1 || bits > 16) return false;
  const bool bytes = bits == 8 && data->value.size == entries;
  if (data->value.size < (bytes ? entries : 2 * entries)) return false;
  // An implicit element's VR is the dictionary's first ("US"), which says nothing of the sign.
  const bool written = ds.ExplicitVr();
  // A first word of 0xFFF6 is -10 when signed and 65526 otherwise.
  lut->firstMapped = vrIs("SS") || (signedInput && !(written && vrIs("US"))) ? static_cast<int16_t>(first) : first;
  lut->bits = bits;
  lut->entries.resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    uint16_t v = bytes ? data->value.data[i] : ds.Word(data->value, i);
    // An entry of 0x7F00 becomes 127, and so does 0x007F.
    if (bits == 8 && v > 255) v = static_cast<uint16_t>(v >> 8);
    lut->entries[i] = v;
  }
  return true;
}
