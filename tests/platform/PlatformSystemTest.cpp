// Processor check, system language and time: the toolkit-free core of the platform layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "Platform.h"

namespace {

// Bit positions as CPUID leaf 1 reports them in ECX, so the masks can go straight into
// featuresEcx.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20,
                   kAvx = 1u << 28;
constexpr uint32_t kAll = kSse3 | kSsse3 | kSse41 | kSse42 | kAvx;

CpuIdentity Cpu(uint32_t leaves, const char* vendor, uint32_t ecx) {
  CpuIdentity cpu;
  cpu.maxBasicLeaf = leaves;
  // At most 12 characters are copied and never the terminator, so what follows the vendor text is
  // whatever CpuIdentity starts out with.
  std::memcpy(cpu.vendor, vendor, std::strlen(vendor) < 12 ? std::strlen(vendor) : 12);
  cpu.featuresEcx = ecx;
  return cpu;
}

TEST(CpuCheck, VendorAndFeatureTable) {
  // Each refused row spoils one input of an otherwise accepted processor, so a failing row points
  // at one condition. Clearing SSSE3 alone must not cause a refusal.
  const struct {
    const char* name;
    CpuIdentity cpu;
    bool supported;
  } cases[] = {
      {"intel with all", Cpu(13, "GenuineIntel", kAll), true},
      {"amd with all", Cpu(16, "AuthenticAMD", kAll), true},
      {"ssse3 is not asked for", Cpu(13, "GenuineIntel", kAll & ~kSsse3), true},
      {"no leaves", Cpu(0, "GenuineIntel", kAll), false},
      {"other vendor with avx", Cpu(13, "HygonGenuine", kAll), false},
      {"other vendor", Cpu(13, "CentaurHauls", kAll), false},
      {"empty vendor", Cpu(13, "", kAll), false},
      {"no sse3", Cpu(13, "GenuineIntel", kAll & ~kSse3), false},
      {"no sse4.1", Cpu(13, "GenuineIntel", kAll & ~kSse41), false},
      {"no sse4.2", Cpu(13, "AuthenticAMD", kAll & ~kSse42), false},
      {"no avx", Cpu(13, "AuthenticAMD", kAll & ~kAvx), false},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuSupported(c.cpu), c.supported) << c.name;
}

TEST(CpuCheck, ThisMachineRunsTheBuild) {
  // The tests are compiled for the same instruction sets as the program.
  const CpuIdentity cpu = ReadCpuIdentity();
  EXPECT_GT(cpu.maxBasicLeaf, 0u);
  // A length of exactly 12 needs a terminator stored after the vendor's twelve characters.
  EXPECT_EQ(std::strlen(cpu.vendor), 12u);
  EXPECT_TRUE(CheckCpuFeatures());
}

// The numbers are Windows language identifiers: the low ten bits hold the language, the bits above
// them the regional variant. zh_TW (0x0404) and zh_CN (0x0804) share language 4 and differ in
// variant, 1 against 2. Encoding, modifier and letter case do not matter, and names without a
// known language give 0.
TEST(Language, LocaleNamesGiveLanguageNumbers) {
  const struct {
    const char* name;
    unsigned id;
  } cases[] = {
      {"ja_JP.UTF-8", 0x0411}, {"ja", 0x0411},      {"ko_KR.eucKR", 0x0412},
      {"zh_TW.UTF-8", 0x0404}, {"zh_CN.GB18030", 0x0804}, {"de_DE@euro", 0x0407},
      {"en_US.UTF-8", 0x0409}, {"C", 0},           {"POSIX", 0},
      {"C.UTF-8", 0},          {"", 0},            {nullptr, 0},
      {"xx_YY", 0},            {"JA_jp", 0x0411},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageIdFromLocaleName(c.name), c.id) << (c.name ? c.name : "(null)");
  }
}

// The first variable that is set and not empty decides, even when it yields 0: "C" in LC_ALL hides
// the ja_JP behind it.
TEST(Language, EnvironmentPrecedence) {
  const struct {
    const char* all;
    const char* messages;
    const char* lang;
    unsigned id;
  } cases[] = {
      {"ja_JP.UTF-8", "ko_KR", "zh_TW", 0x0411},
      {"", "ko_KR", "zh_TW", 0x0412},
      {nullptr, nullptr, "zh_TW", 0x0404},
      {nullptr, nullptr, nullptr, 0},
      {"C", "ja_JP", nullptr, 0},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.all, c.messages, c.lang};
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i) {
      // Unsetting keeps null distinct from the empty string and removes what the previous row left
      // behind.
      if (values[i]) setenv(names[i], values[i], 1); else unsetenv(names[i]);
    }
    EXPECT_EQ(SystemLanguageId(), c.id);
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST(Time, TickCountFollowsSleep) {
  const uint32_t before = TickCount();
  SleepMilliseconds(25);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x0000000A gives
  // 26.
  const uint32_t elapsed = TickCount() - before;
  EXPECT_GE(elapsed, 24u);
  // The bound is loose so that a busy machine passes, yet a count in microseconds, about 25000,
  // would fail.
  EXPECT_LT(elapsed, 2000u);
}

}  // namespace
