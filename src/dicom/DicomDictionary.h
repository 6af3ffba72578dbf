// The DICOM data dictionary: the value representation of each registered data element, used
// for implicit-VR elements. The repeating groups 50xx and 60xx are looked up as 50FF and 60FF.
// A tag the registry allows several VRs for gives the first of them ("US" before "SS", "OB"
// before "OW"); the item and delimiter tags (FFFE,E000/E00D/E0DD) give "DL".
#pragma once

#include <cstdint>

// Writes the two VR characters into vr and returns true; returns false and writes two zero
// bytes when the tag is 0, unknown (private tags included) or registered without a VR.
bool LookupVR(uint32_t tagId, char vr[2]);
