// The fonts shipped with the program and the font seed service that start-up runs.
#pragma once

#include <memory>
#include <string>

#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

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

// The program's folder of shipped fonts (data/assets/fonts), set once at start-up; it also holds
// the web-font catalogue.
void setShippedFontsFolder(std::string folder);
const std::string& shippedFontsFolder();

// Sets the progress to not running, 0 of 0, no failures, tells its watchers and completes.
core::Task<void> seedBuiltInFonts(BuiltInFontSeeder& seeder);

}  // namespace qzv::styles
