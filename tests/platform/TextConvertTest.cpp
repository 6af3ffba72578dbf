/*
 * Checks the conversions between UTF-8 and wide text in both directions, including null, malformed
 * input and the locale's lack of influence. Results are plain pointers that the tests never free,
 * and text that must outlast a further conversion is copied into a string first.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "Platform.h"

TEST(TextConvert, NullGivesNull) {
  EXPECT_EQ(ToWide(nullptr), nullptr);
  EXPECT_EQ(ToNarrow(nullptr), nullptr);
}

TEST(TextConvert, RoundTripsEveryUtf8Length) {
  // 1-, 2-, 3- and 4-byte sequences: "a", "é", "日", "😀".
  const char* utf8 = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80/x.raw";
  const wchar_t* wide = ToWide(utf8);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u00E9\u65E5\U0001F600/x.raw"));
  // The result of one direction is the input of the other, so the two must not share a buffer.
  EXPECT_STREQ(ToNarrow(wide), utf8);
}

TEST(TextConvert, IndependentOfTheLocale) {
  // The "C" locale cannot convert non-ASCII text; these conversions must not care.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(std::wstring(ToWide("\xC3\xA9")), std::wstring(L"\u00E9"));
}

TEST(TextConvert, MalformedBytesBecomeReplacementCharacters) {
  struct Case { const char* in; std::wstring out; };
  // Each rejected byte gives one U+FFFD and decoding resumes at the next byte, so the x after a
  // lone 0xC3 survives.
  const Case cases[] = {
      {"\xFF", L"\uFFFD"},                  // never valid
      {"\xC3", L"\uFFFD"},                  // truncated at the end
      {"\xC3x", L"\uFFFDx"},                // bad continuation
      {"\xC0\xAF", L"\uFFFD\uFFFD"},        // overlong "/"
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(ToWide(c.in)), c.out) << c.in;
  }
}

TEST(TextConvert, EachDirectionReusesOneBuffer) {
  const wchar_t* first = ToWide("first");
  const std::wstring kept(first);
  const char* narrow = ToNarrow(L"other direction");
  EXPECT_EQ(kept, L"first");
  EXPECT_STREQ(narrow, "other direction");
  EXPECT_EQ(std::wstring(ToWide("")), L"");
}

TEST(TextConvert, InvalidWideValuesBecomeQuestionMarks) {
  // A lone surrogate and the first value past U+10FFFF; the latter fits only a 32-bit wchar_t.
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
  EXPECT_STREQ(ToNarrow(bad), "a??");
}
