// Time, system language and processor identification for POSIX systems on x86-64.
#include <cpuid.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "Platform.h"

namespace {
// Read and replaced without a lock, so set the hook only while no other thread calls TickCount.
std::function<uint32_t()> tickCountHook;
}  // namespace

void SetTickCountHook(std::function<uint32_t()> hook) { tickCountHook = std::move(hook); }

uint32_t TickCount() {
  if (tickCountHook) return tickCountHook();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7
  // days; an unsigned 32-bit difference of two readings stays right across that wrap.
  return static_cast<uint32_t>(ms);
}

void SleepMilliseconds(unsigned milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the unslept rest in wait, so the next round sleeps
  // only that. The split above keeps the nanoseconds below one second, as nanosleep demands: 1500
  // ms becomes 1 s and 500000000 ns.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

namespace {

struct LanguageCode {
  const char* code;  // ISO 639-1, lower case
  unsigned primary;  // primary language number
};

// The languages whose number the viewer or its users care about; others count as unknown.
constexpr LanguageCode kLanguages[] = {
    {"zh", 0x04}, {"de", 0x07}, {"en", 0x09}, {"es", 0x0a}, {"fr", 0x0c},
    {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"pt", 0x16},
    {"ru", 0x19},
};

// Chinese is the one language whose region decides the script the viewer would pick;
// every other language uses region number 1.
unsigned RegionNumber(unsigned primary, const char* region, size_t regionLength) {
  if (primary != 0x04) return 1;
  // The region is not terminated at its own end ("CN.UTF-8" for "zh_CN.UTF-8"), hence the separate
  // length and the bounded compares.
  const bool simplified = (regionLength == 2 && (std::strncmp(region, "CN", 2) == 0 ||
                                                 std::strncmp(region, "SG", 2) == 0));
  return simplified ? 2 : 1;
}

}  // namespace

unsigned LanguageIdFromLocaleName(const char* name) {
  if (name == nullptr) return 0;
  // "language[_REGION][.codeset][@modifier]"
  const size_t nameLength = std::strcspn(name, ".@");
  const size_t languageLength = std::strcspn(name, "_.@");
  char language[4] = {};
  // Turns away "C" and "POSIX" by length, and leaves room in language for the terminating zero.
  if (languageLength < 2 || languageLength > 3) return 0;
  for (size_t i = 0; i < languageLength; ++i)
    language[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  for (const LanguageCode& entry : kLanguages) {
    if (std::strcmp(entry.code, language) != 0) continue;
    const char* region = name + languageLength;
    size_t regionLength = nameLength - languageLength;
    if (regionLength > 0) {  // skip the '_'
      ++region;
      --regionLength;
    }
    // "zh_CN" gives (2 << 10) | 0x04 = 0x0804, "ja_JP" gives (1 << 10) | 0x11 = 0x0411.
    return (RegionNumber(entry.primary, region, regionLength) << 10) | entry.primary;
  }
  return 0;
}

unsigned SystemLanguageId() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides alone: LC_ALL=C gives 0 even when LANG names a known
    // language.
    if (value != nullptr && value[0] != '\0') return LanguageIdFromLocaleName(value);
  }
  return 0;
}

CpuIdentity ReadCpuIdentity() {
  CpuIdentity cpu;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // On failure maxBasicLeaf stays 0, which CpuSupported rejects.
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return cpu;
  cpu.maxBasicLeaf = eax;
  // The vendor text lies in EBX, EDX, ECX, in that order; the 13th byte stays zero and ends the
  // string.
  std::memcpy(cpu.vendor, &ebx, 4);
  std::memcpy(cpu.vendor + 4, &edx, 4);
  std::memcpy(cpu.vendor + 8, &ecx, 4);
  if (cpu.maxBasicLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0)
    cpu.featuresEcx = ecx;
  return cpu;
}

bool CpuSupported(const CpuIdentity& cpu) {
  constexpr uint32_t kSse3 = 1u << 0;
  constexpr uint32_t kSse41 = 1u << 19;
  constexpr uint32_t kSse42 = 1u << 20;
  constexpr uint32_t kAvx = 1u << 28;
  constexpr uint32_t kRequired = kSse3 | kSse41 | kSse42 | kAvx;
  if (cpu.maxBasicLeaf == 0) return false;
  if (std::strncmp(cpu.vendor, "Genu", 4) != 0 && std::strncmp(cpu.vendor, "Auth", 4) != 0)
    return false;
  return (cpu.featuresEcx & kRequired) == kRequired;
}

bool CheckCpuFeatures() { return CpuSupported(ReadCpuIdentity()); }

unsigned UsableProcessorCount() {
  cpu_set_t mask;
  // The call fails when the kernel's mask is larger than cpu_set_t; the fallback may report 0 for
  // unknown, so it is raised to 1 too.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return std::max(1u, std::thread::hardware_concurrency());
}
