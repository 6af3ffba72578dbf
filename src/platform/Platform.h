// Quorvel's small operating-system layer, toolkit-free half: text conversion, timing, the
// system language and processor checks behind one header, so that another platform is one new
// source file. Engines, loaders and writers use only this half; the dialogs and window services
// that need the toolkit are in PlatformUi.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Text conversion between narrow UTF-8 paths and wide strings. Both are independent of the
// process locale. Each direction keeps one process-wide result buffer: a call frees the
// previous result of the same direction and returns a new zero-filled one, so a result is
// valid only until the next call in the same direction (copy it to keep it). A null input
// gives a null result. Invalid UTF-8 bytes become U+FFFD; wide values that are not Unicode
// scalar values become "?". Not thread-safe, like the buffers they share.
wchar_t* ToWide(const char* narrow);
char* ToNarrow(const wchar_t* wide);

// ---- Time (PlatformSystem.cpp) ----
// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick counter.
uint32_t TickCount();
// Replaces the tick counter, for tests that need time to stand still or jump: while set,
// TickCount returns what the hook returns. Pass nullptr for the real counter again.
void SetTickCountHook(std::function<uint32_t()> hook);
void SleepMilliseconds(unsigned milliseconds);

// ---- System language (PlatformSystem.cpp) ----
// Language identifier of a locale name such as "ja_JP.UTF-8": the primary language in the
// low 8 bits (ja 0x11, ko 0x12, zh 0x04, de 0x07, en 0x09, ...) and the region above it;
// 0 for "C", "POSIX", an empty or null name and unknown languages.
unsigned LanguageIdFromLocaleName(const char* name);
// The same for the environment's locale: the first non-empty of LC_ALL, LC_MESSAGES, LANG.
unsigned SystemLanguageId();

// ---- Processor (PlatformSystem.cpp) ----
// What the processor identification instruction reports.
struct CpuIdentity {
  uint32_t maxBasicLeaf = 0;  // leaf 0, EAX
  char vendor[13] = {};       // leaf 0, EBX EDX ECX
  uint32_t featuresEcx = 0;   // leaf 1, ECX
};
CpuIdentity ReadCpuIdentity();
// True when the processor is one this build runs on: a basic leaf above 0, a vendor string
// beginning "Genu" or "Auth", and SSE3, SSE4.1, SSE4.2 and AVX in the leaf-1 flags.
bool CpuSupported(const CpuIdentity& cpu);
// CpuSupported(ReadCpuIdentity()).
bool CheckCpuFeatures();
