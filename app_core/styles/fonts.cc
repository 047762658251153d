// The font services that start-up loads: downloaded font families, the system font families the
// user added, and the seeder of the fonts shipped with the application.
#include "styles/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>
#include <set>

#include "core/preference_store.h"
#include "core/worker.h"

namespace qzv::styles {

bool registerBundledFonts(const std::string& folder) {
  std::error_code ec;
  bool any = false;
  FcConfig* config = FcConfigGetCurrent();
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension().string();
    if (ext != ".ttf" && ext != ".otf") continue;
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

// The font families installed on the system, as fontconfig knows them.
std::set<std::string> installedFamilies() {
  std::set<std::string> out;
  FcInitReinitialize();  // the font folders are scanned again
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        out.insert(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace

core::Task<void> loadDownloadedFonts(DownloadedFontService& service) {
  auto families = service.families;
  auto present = co_await core::onWorker([families] {
    std::vector<DownloadedFontFamily> kept;
    for (const auto& f : families) {
      std::error_code ec;
      if (std::filesystem::exists(f.regularFile, ec)) {
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(f.regularFile.c_str()));
        kept.push_back(f);
      }
    }
    return kept;
  });
  service.registeredFamilies.clear();
  for (const auto& f : present) service.registeredFamilies.push_back(f.family);
  service.families = std::move(present);
}

core::Task<void> loadLocalSystemFonts(LocalSystemFontService& service) {
  auto store = co_await core::PreferenceStore::obtain();
  auto chosen = store->read<std::vector<std::string>>(kLocalSystemFontFamiliesKey).value_or(std::vector<std::string>{});
  if (chosen.empty()) {
    // Nothing to check against the installed families: listing them all (fontconfig's whole
    // font set) would only cost the start-up time.
    service.loadedFamilies.clear();
    co_return;
  }
  auto installed = co_await core::onWorker([] { return installedFamilies(); });
  std::vector<std::string> kept;
  for (const auto& family : chosen) {
    if (installed.count(family)) kept.push_back(family);
  }
  service.loadedFamilies = kept;
  if (kept.size() != chosen.size()) co_await store->setStringList(kLocalSystemFontFamiliesKey, kept);
}

core::Task<void> seedBuiltInFonts(BuiltInFontSeeder& seeder) {
  seeder.set(FontSeedProgress{});
  seeder.seeded = 0;
  co_return;
}

}  // namespace qzv::styles
