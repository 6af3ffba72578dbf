// The window's face: every control is laid out for Tahoma's metrics, and a wider stand-in
// pushes the footer's first label past the window's left edge.
#include <fontconfig/fontconfig.h>

#include "DialogMain.h"

namespace {

// Debian's fonts-wine ships a metric-compatible Tahoma in a folder that fontconfig does not
// scan (it is meant for Wine alone), so the files are named here.
constexpr const char* kBundledTahoma[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

bool FontconfigHasFamily(const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

bool ProvideWindowFont() {
  if (!FcInit()) return false;
  if (FontconfigHasFamily(kWindowFontFamily)) return true;
  // Added to this process's font configuration only: nothing outside the program changes.
  for (const char* file : kBundledTahoma) {
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file));
  }
  return FontconfigHasFamily(kWindowFontFamily);
}
