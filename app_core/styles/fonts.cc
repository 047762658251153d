// The fonts shipped with the program and the font seed service.
#include "styles/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>

namespace qzv::styles {

// Adds the font files shipped with the program to fontconfig and tells Pango's font map, and also
// holds the shipped-fonts path and resets the seeding progress. The folder to register comes in as
// an argument and is not taken from the stored path, so setting that path registers nothing.
bool registerBundledFonts(const std::string& folder) {
  std::error_code ec;
  bool any = false;
  FcConfig* config = FcConfigGetCurrent();
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension().string();
    if (ext != ".ttf" && ext != ".otf") continue;
    // The call stands left of the "or" so that it runs for every font file; the other way round,
    // the first success would skip the rest.
    any = FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(it->path().c_str())) || any;
  }
  if (!any) return false;
  // The shipped headline faces name their family after their optical size; the design names it
  // "Merriweather".
  static const char* alias =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
      "<alias binding=\"same\"><family>Merriweather</family><prefer><family>Merriweather Light 18pt</family>"
      "</prefer></alias></fontconfig>";
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(alias), FcFalse);
  if (PANGO_IS_FC_FONT_MAP(pango_cairo_font_map_get_default())) {
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(pango_cairo_font_map_get_default()));
  }
  return true;
}

namespace {
// One string behind both the setter and the getter, built on first use and empty until it is set.
std::string& shippedFolder() {
  static std::string folder;
  return folder;
}
}  // namespace

void setShippedFontsFolder(std::string folder) { shippedFolder() = std::move(folder); }
const std::string& shippedFontsFolder() { return shippedFolder(); }

core::Task<void> seedBuiltInFonts(BuiltInFontSeeder& seeder) {
  seeder.set(FontSeedProgress{});
  seeder.seeded = 0;
  co_return;
}

}  // namespace qzv::styles
