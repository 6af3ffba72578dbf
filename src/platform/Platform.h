// Quorvel's small operating-system layer: everything the viewer needs from the desktop
// (text conversion, message boxes, file choosers, timing, processor checks) behind one header,
// so that another platform is one new source file.
#pragma once

#include <cstddef>

// Text conversion between narrow UTF-8 paths and wide strings. Both are independent of the
// process locale. Each direction keeps one process-wide result buffer: a call frees the
// previous result of the same direction and returns a new zero-filled one, so a result is
// valid only until the next call in the same direction (copy it to keep it). A null input
// gives a null result. Invalid UTF-8 bytes become U+FFFD; wide values that are not Unicode
// scalar values become "?". Not thread-safe, like the buffers they share.
wchar_t* ToWide(const char* narrow);
char* ToNarrow(const wchar_t* wide);
