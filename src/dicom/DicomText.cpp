/*
 * Scans the text by hand for the longest decimal prefix, then passes only that substring to
 * strtof_l or strtod_l under a fixed "C" locale. The scan alone decides what counts as a number,
 * so the library calls never see trailing text.
 */
#include "DicomText.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shell sets a locale whose decimal separator may be a comma; DICOM text always uses '.'.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

size_t DecimalPrefix(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return 0;
  const size_t n = text.size();
  if (text[i] == '+' || text[i] == '-') ++i;
  const size_t first = i;
  while (i < n && IsDigit(text[i])) ++i;
  size_t digits = i - first;
  if (i < n && text[i] == '.') {
    const size_t fraction = ++i;
    while (i < n && IsDigit(text[i])) ++i;
    digits += i - fraction;
  }
  // Digits on either side of the point count: "5." and ".5" pass, "-." gives 0.
  if (digits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < n && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exponent = e;
    while (e < n && IsDigit(text[e])) ++e;
    // An exponent without digits is left out: "12e+" gives 2, "12e+3" gives 5.
    if (e > exponent) i = e;
  }
  return i;
}

float LeadingDecimalFloat(const std::string& text) {
  // Without a number the substring is empty, which converts to 0.
  return strtof_l(text.substr(0, DecimalPrefix(text)).c_str(), nullptr, CLocale());
}

bool LeadingDecimal(const std::string& text, double* value) {
  const size_t length = DecimalPrefix(text);
  if (length == 0) return false;
  *value = strtod_l(text.substr(0, length).c_str(), nullptr, CLocale());
  return true;
}
