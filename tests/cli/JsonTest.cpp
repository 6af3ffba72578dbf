// Numbers as the verbs write them: the shortest text that reads back, in the form people use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "Json.h"

namespace {

// In these cases plain digits reach from 0.0001 to 1e15, while 0.00001 and 1e16 take an exponent.
// Negative zero loses its sign.
TEST(ShortestReal, ReadsBackInPlainDigitsWherePeopleWriteThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {500, "500"},           {0.1, "0.1"},         {-1024.5, "-1024.5"},
      {0.0001, "0.0001"},     {0.00001, "1e-05"},   {1e15, "1000000000000000"},
      {1e16, "1e+16"},        {1.0 / 3, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},         {0, "0"},      {-0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortestReal(c.value), c.text) << c.value;

  std::mt19937_64 random(3);
  for (int k = 0; k < 20000; ++k) {
    // Random bits, unlike random numbers from an interval, spread over the whole range of
    // exponents; infinities and NaNs among them are skipped.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = ShortestReal(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
