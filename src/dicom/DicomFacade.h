// The DICOM reader's public surface: free functions over process-wide state holding at most one
// open file and a last-error text. Not thread-safe; call from one thread only.
//
// Every call except GetLastErrorText (and ReadImageInfo with a null argument) first clears the
// last-error text. The texts are exactly:
//   "File already open."                              OpenDCM while a file is open
//   "Failed to open DCM file."                        OpenDCM when the file was not accepted
//   "DICOM not open."                                 GetElementCount while nothing is open
//   "DICOM may not open, or could not find tag ID."   FindElement when nothing is open or the
//                                                     tag is absent
#pragma once

#include <cstdint>

#include "DicomTagReader.h"

// Filled by ReadImageInfo. The caller owns it and zero-fills it first: fields the call does not
// set keep their contents.
struct DicomImageInfo {
  int32_t rows;              // (0028,0010) by the integer rule, 0 when missing
  int32_t columns;           // (0028,0011), 0 when missing
  int32_t bitsStored;        // (0028,0101), 0 when missing
  float spacingRow;          // first number of (0028,0030) Pixel Spacing, untouched when unreadable
  float spacingColumn;       // second number of (0028,0030), untouched when unreadable
  const uint8_t* pixelData;  // the value of the element FindPixelData chooses; valid until CloseDCM
  uint32_t pixelDataLength;  // bytes that pixelData points to; 0 for an element without value
                             // (encapsulated pixel data), which callers must refuse
};

// True when the file was accepted and parsed. Refused ("File already open.", false) while a file
// is open, which then stays open; a failed open leaves nothing open.
bool OpenDCM(const wchar_t* path);
// Frees the open file with all its elements and values; harmless when nothing is open. Always true.
bool CloseDCM();
// Number of elements of the open file, items and delimiters included; -1 when nothing is open.
int32_t GetElementCount();
// The first element with that tag, or null. The facade owns it; valid until CloseDCM.
const DicomElement* FindElement(uint32_t tagId);
// The pixel-data element: the first element from group 7F00 on (low byte of the group ignored,
// (7Fxx,0000) excluded, items included) whose VR is "OW" or "OB"; failing that, the last such
// element with its value on the heap; null when there is none or nothing is open. Never sets an
// error text.
const DicomElement* FindPixelData();
// Reads rows, columns, bits stored ("US", "SS", "UL" or "SL" values; any other VR gives 0), the
// pixel spacing (a "DS" split at "\" or else at "/") and the pixel data. True when at least one of
// rows, columns and bits stored and a pixel-data element were found. False for a null info. Leaves
// the last-error text empty.
bool ReadImageInfo(DicomImageInfo* info);
// The last-error text, empty after a call that succeeded; valid until the next facade call.
const char* GetLastErrorText();
