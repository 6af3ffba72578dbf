// The face the window is laid out for: fontconfig knows it, the toolkit's default and free
// fonts use it, and the footer's first label fits left of its field.
// The test framework comes first: the X11 headers behind fl_draw.H define None and Bool.
#include "ShellFixture.h"

#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>
#include <fontconfig/fontconfig.h>

#include <string>
#include <utility>

namespace {

using WindowFontTest = ShellFixture;

// The family and file fontconfig picks for a font name.
std::pair<std::string, std::string> Match(const char* name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  std::pair<std::string, std::string> found;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    found = {reinterpret_cast<const char*>(family), reinterpret_cast<const char*>(file)};
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

TEST_F(WindowFontTest, TahomaIsResolvedAndTheFooterLabelFits) {
  ASSERT_TRUE(ProvideWindowFont());
  EXPECT_EQ(Match("Tahoma").first, "Tahoma");
  EXPECT_EQ(Match("Tahoma:bold").first, "Tahoma");
  EXPECT_STREQ(Fl::get_font(FL_FREE_FONT), "Tahoma");
  EXPECT_STREQ(Fl::get_font(FL_HELVETICA), "Tahoma");
  EXPECT_STREQ(Fl::get_font(FL_HELVETICA_BOLD), "BTahoma");

  DialogMain& dialog = Start();
  const Fl_Input& field = *dialog.pixelSizeField;
  fl_font(field.labelfont(), field.labelsize());
  // The label ends a few pixels left of its field and must start inside the window.
  const int width = static_cast<int>(fl_width(field.label()));
  EXPECT_GT(width, 60);
  EXPECT_LT(width, field.x() - 4);
}

}  // namespace
