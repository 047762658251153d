// The font services that start-up loads: downloaded font families, the system font families the
// user added, and the seeder of the fonts shipped with the application.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

// The preference that lists the system font families the user added.
inline constexpr const char* kLocalSystemFontFamiliesKey = "local_system_font_families";

struct DownloadedFontFamily {
  std::string family;
  std::string regularFile;  // the "regular" face's file
  bool operator==(const DownloadedFontFamily&) const = default;
};

class DownloadedFontService {
 public:
  static std::shared_ptr<DownloadedFontService> create(core::Container&) {
    return std::make_shared<DownloadedFontService>();
  }
  std::vector<DownloadedFontFamily> families;    // the list of downloaded families
  std::vector<std::string> registeredFamilies;   // registered with the font registry
};

class LocalSystemFontService {
 public:
  static std::shared_ptr<LocalSystemFontService> create(core::Container&) {
    return std::make_shared<LocalSystemFontService>();
  }
  std::vector<std::string> loadedFamilies;
};

struct FontSeedProgress {
  bool running = false;
  int done = 0;
  int total = 0;
  int failures = 0;
  bool operator==(const FontSeedProgress&) const = default;
};

class BuiltInFontSeeder : public core::Notifier<FontSeedProgress> {
 public:
  static std::shared_ptr<BuiltInFontSeeder> create(core::Container&) { return std::make_shared<BuiltInFontSeeder>(); }
  int seeded = 0;
};

// Registers the fonts shipped with the program (every font file in `folder`, such as the
// interface family "Source Sans 3" and the headline family "Merriweather") with fontconfig and
// the text engine. Safe to call more than once. False when the folder holds no font.
bool registerBundledFonts(const std::string& folder);

// Registers each downloaded family whose regular file exists and keeps only those in the list.
core::Task<void> loadDownloadedFonts(DownloadedFontService& service);
// Loads the system families the user chose and drops those no longer installed from the list.
core::Task<void> loadLocalSystemFonts(LocalSystemFontService& service);
// Sets the progress to not running, 0 of 0, no failures, tells its watchers and completes.
core::Task<void> seedBuiltInFonts(BuiltInFontSeeder& seeder);

}  // namespace qzv::styles
