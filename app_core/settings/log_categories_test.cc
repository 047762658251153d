// Tests of the log areas whose detailed events are recorded.
#include "settings/log_categories.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"

namespace qzv::settings {
namespace {

using diagnostics::LogArea;
using diagnostics::LogLineLevel;

// Switches log areas through the global container and checks each change in two places: the
// logger, which must answer at once, and the stored preference text, read after the task has
// ended. The steps build on one another from an all-off start, so their order matters. The debug
// level is set to advanced first and put back to none at the end.
TEST(AdvancedLogCategoriesTest, ChangesReachTheLoggerAtOnceAndAreStoredInOrder) {
  core::installTempHome();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
  auto& categories = core::Container::global().get<AdvancedLogCategories>();
  auto stored = [] {
    return core::runUntilComplete(core::PreferenceStore::obtain())->read<std::string>(diagnostics::kDebugLogAreasKey);
  };

  auto none = categories.setAllLogCategories(false);
  // The logger follows before the preference is written.
  EXPECT_FALSE(diagnostics::isLogLevelEnabled(LogArea::general, LogLineLevel::advanced));
  core::runUntilComplete(std::move(none));
  EXPECT_EQ(stored(), "");

  core::runUntilComplete(categories.setLogCategory(LogArea::midi, true));
  core::runUntilComplete(categories.setLogCategory(LogArea::band, true));
  // Switching midi on again adds no second entry and does not move it. The stored order is that of
  // switching on: midi stands before band here, but after it in the full list below.
  core::runUntilComplete(categories.setLogCategory(LogArea::midi, true));
  EXPECT_EQ(stored(), "midi,band");
  EXPECT_TRUE(diagnostics::isLogLevelEnabled(LogArea::midi, LogLineLevel::advanced));
  core::runUntilComplete(categories.setLogCategory(LogArea::midi, false));
  EXPECT_EQ(stored(), "band");
  EXPECT_FALSE(diagnostics::isLogLevelEnabled(LogArea::midi, LogLineLevel::advanced));

  core::runUntilComplete(categories.setAllLogCategories(true));
  EXPECT_EQ(stored(),
            "general,editor,chordproParser,chordproRenderer,pdfExport,fileImport,fileExport,backupRestore,songlist,"
            "setlist,band,midi,osc,dmx,networking,controls,media,wlanSync");
  EXPECT_EQ(categories.state().size(), 18u);
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::none);
}

}  // namespace
}  // namespace qzv::settings
