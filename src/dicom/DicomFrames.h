// The frames of encapsulated pixel data: which fragments make up each frame, from the extended
// offset table when there is one, else from the basic offset table, else from the fragments
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DicomDataSet.h"

struct FrameSplit {
  std::vector<std::vector<ByteSpan>> frames;
  bool incomplete = false;  // fewer fragments than the frames need (else damaged, when false)
  std::string why;          // when the split failed
};

// items: every item of the pixel data, the basic offset table first. extendedOffsets and
// extendedLengths: the extended offset table (empty when the file has none). frames: Number of
// Frames. False with split->why when the tables point outside the fragments or the fragments
// cannot be shared out among the frames.
bool SplitFrames(const std::vector<ByteSpan>& items, uint32_t frames, const std::vector<uint64_t>& extendedOffsets,
                 const std::vector<uint64_t>& extendedLengths, FrameSplit* split);
