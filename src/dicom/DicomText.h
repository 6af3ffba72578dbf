// Decimal numbers in DICOM text values (DS, IS), read the same way whatever the process locale.
#pragma once

#include <cstddef>
#include <string>

// Length of the longest decimal number at the start of the text, leading blanks included:
// [sign] digits [. digits] [e [sign] digits], with at least one digit before the exponent.
// Hexadecimal forms, "inf" and "nan", which strtod would also take, are no decimal numbers.
size_t DecimalPrefix(const std::string& text);

// The number the text starts with (see DecimalPrefix), 0 when there is none.
float LeadingDecimalFloat(const std::string& text);

// The number the text starts with; false, value untouched, when it starts with none.
bool LeadingDecimal(const std::string& text, double* value);
