// Small uncompressed DICOM files written out byte by byte for the import and shell tests:
// preamble, "DICM", a meta group naming the transfer syntax (explicit VR little endian unless a
// case names another; the data set is written so in any case), then the elements an image
// needs, in tag order. Only what a case sets is written (null texts leave their element out).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct SyntheticDicom {
  // A rows x columns image of 16-bit samples (every frame's), then what `change` sets.
  static SyntheticDicom Of(uint16_t rows, uint16_t columns, std::vector<int32_t> samples,
                           const std::function<void(SyntheticDicom&)>& change = nullptr) {
    SyntheticDicom d;
    d.rows = rows;
    d.columns = columns;
    d.samples = std::move(samples);
    if (change) change(d);
    return d;
  }

  const char* transferSyntax = "1.2.840.10008.1.2.1";  // written as such, data set unchanged
  uint16_t rows = 1, columns = 1;
  uint16_t bitsAllocated = 16, bitsStored = 16;
  bool signedSamples = false;
  uint32_t frames = 0;  // Number of Frames; 0 leaves it out
  const char* photometric = "MONOCHROME2";
  const char* modality = nullptr;
  const char* centre = nullptr;     // Window Center
  const char* width = nullptr;      // Window Width
  const char* explanation = nullptr;  // Window Center & Width Explanation
  const char* intercept = nullptr;  // Rescale Intercept
  const char* slope = nullptr;      // Rescale Slope
  const char* lutShape = nullptr;   // Presentation LUT Shape
  // Every frame's samples, row by row, stored in bitsAllocated bits (8, 16 or 32) as given:
  // bits above Bits Stored stay set when a case sets them.
  std::vector<int32_t> samples;
  // Pixel data bytes instead of samples (a short or odd value); used when not empty.
  std::string pixelBytes;
  // Encapsulated pixel data instead (for a compressed transferSyntax): each frame's one
  // fragment, behind an empty basic offset table; used when not empty.
  std::vector<std::string> fragments;

  std::string Bytes() const {
    std::string out(128, '\0');
    out += "DICM";
    Element(out, 0x00020010, "UI", transferSyntax);
    if (modality) Element(out, 0x00080060, "CS", modality);
    Element(out, 0x00280002, "US", Us(1));
    Element(out, 0x00280004, "CS", photometric);
    if (frames) Element(out, 0x00280008, "IS", std::to_string(frames));
    Element(out, 0x00280010, "US", Us(rows));
    Element(out, 0x00280011, "US", Us(columns));
    Element(out, 0x00280100, "US", Us(bitsAllocated));
    Element(out, 0x00280101, "US", Us(bitsStored));
    Element(out, 0x00280102, "US", Us(static_cast<uint16_t>(bitsStored - 1)));
    Element(out, 0x00280103, "US", Us(signedSamples ? 1 : 0));
    if (centre) Element(out, 0x00281050, "DS", centre);
    if (width) Element(out, 0x00281051, "DS", width);
    if (explanation) Element(out, 0x00281055, "LO", explanation);
    if (intercept) Element(out, 0x00281052, "DS", intercept);
    if (slope) Element(out, 0x00281053, "DS", slope);
    if (lutShape) Element(out, 0x20500020, "CS", lutShape);
    if (!fragments.empty()) return out + Encapsulated();
    std::string pixels = pixelBytes;
    if (pixels.empty()) {
      for (const int32_t s : samples) Put(pixels, static_cast<uint32_t>(s), bitsAllocated / 8);
    }
    if (pixels.size() % 2) pixels += '\0';
    Put(out, 0x7FE0, 2);  // (7FE0,0010) OW with a 32-bit length
    Put(out, 0x0010, 2);
    out += "OW";
    Put(out, 0, 2);
    Put(out, static_cast<uint32_t>(pixels.size()), 4);
    return out + pixels;
  }

  // (7FE0,0010) OB of undefined length: the empty offset table, the fragments, the delimiter.
  std::string Encapsulated() const {
    std::string out;
    Put(out, 0x7FE0, 2);
    Put(out, 0x0010, 2);
    out += "OB";
    Put(out, 0, 2);
    Put(out, 0xFFFFFFFF, 4);
    const auto item = [&out](uint16_t element, const std::string& value) {
      Put(out, 0xFFFE, 2);
      Put(out, element, 2);
      Put(out, static_cast<uint32_t>(value.size() + value.size() % 2), 4);
      out += value;
      if (value.size() % 2) out += '\0';
    };
    item(0xE000, "");
    for (const std::string& fragment : fragments) item(0xE000, fragment);
    item(0xE0DD, "");
    return out;
  }

  static void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  }
  static std::string Us(uint16_t v) {
    std::string s;
    Put(s, v, 2);
    return s;
  }
  // Tag, VR, 16-bit length, value padded to even length (UI with a zero, texts with a space).
  static void Element(std::string& out, uint32_t tag, const char* vr, std::string value) {
    if (value.size() % 2) value += vr == std::string("UI") ? '\0' : ' ';
    Put(out, tag >> 16, 2);
    Put(out, tag & 0xFFFF, 2);
    out += vr;
    Put(out, static_cast<uint32_t>(value.size()), 2);
    out += value;
  }
};
