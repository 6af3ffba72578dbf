// The chooser filter translation: the part of the toolkit half that needs no display.
#include <gtest/gtest.h>

#include "PlatformUi.h"

namespace {

TEST(ChooserFilter, PatternListsBecomeAlternatives) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"RAW Image\t*.raw;*.img\nDICOM\t*.dcm", "RAW Image\t{*.raw,*.img}\nDICOM\t*.dcm"},
      {"PNG Image\t*.png", "PNG Image\t*.png"},
      {"RAW Image\t*.raw\nIMG Image\t*.img", "RAW Image\t*.raw\nIMG Image\t*.img"},
      {"*.a;*.b", "{*.a,*.b}"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateFilter(c.in), c.out) << (c.in ? c.in : "(null)");
}

}  // namespace
