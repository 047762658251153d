// Tests of the stored print options: reading with their checks, writing by type, a load that keeps
// changes made meanwhile, and the reset.
#include "printing/output/print_preferences.h"

#include <gtest/gtest.h>

#include "core/completer.h"
#include "core/temp_home.h"
#include "printing/output/transpose_key.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;
using settings::PrintSettings;

// Exercises the stored print options against real preference files in a temporary home, from the
// plain read and write functions up to the notifier. A separate test at the end covers moving key
// names.
class PrintPreferencesTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::PreferenceStore> fresh() {
    // The counter gives each call its own file, print-1.json, print-2.json and so on, so stores
    // within one test share nothing.
    return core::PreferenceStore::open(home.applicationSupportDirectory() / ("print-" + std::to_string(++count) + ".json"));
  }
  core::TempHome& home = core::installTempHome();
  int count = 0;
};

TEST_F(PrintPreferencesTest, StoredOptionsAreReadWithTheirChecks) {
  auto store = fresh();
  // Mixes values out of range (12, 5, -1), a value of the wrong type (text for showChords) and
  // valid ones, so a single read passes through each kind of check.
  runUntilComplete(store->apply({{"print_chordDiagramPosition", core::PreferenceValue{std::int64_t{12}}},
                                 {"print_tocColumnCount", core::PreferenceValue{std::int64_t{5}}},
                                 {"print_songOrder", core::PreferenceValue{std::int64_t{-1}}},
                                 {"print_paperSize", core::PreferenceValue{std::int64_t{2}}},
                                 {"print_showTitle", core::PreferenceValue{false}},
                                 {"print_headerText", core::PreferenceValue{std::string("{title}")}},
                                 {"print_borderInsetTop", core::PreferenceValue{12.5}},
                                 {"print_showChords", core::PreferenceValue{std::string("not a bool")}}}));
  PrintSettings base;
  base.columnCount = 3;  // not stored: kept
  const PrintSettings read = readPrintPreferences(*store, base);
  EXPECT_EQ(read.chordDiagramPosition, settings::ChordDiagramPosition::off);
  // 5 is clamped to the upper bound, unlike the two enumerations around it, which fall back to a
  // fixed value.
  EXPECT_EQ(read.tocColumnCount, 2);
  EXPECT_EQ(read.songOrder, settings::TamberloOrder::setlist);
  EXPECT_EQ(read.paperSize, settings::PaperSize::legal);
  EXPECT_FALSE(read.showTitle);
  // The stored text is no bool, so the option's default, true, applies.
  EXPECT_TRUE(read.showChords);
  EXPECT_EQ(read.headerText, "{title}");
  EXPECT_EQ(read.borderInsetTop, 12.5);
  EXPECT_EQ(read.columnCount, 3);
  // The lower bound: 0 is raised to 1.
  runUntilComplete(store->setInt("print_tocColumnCount", 0));
  EXPECT_EQ(readPrintPreferences(*store, base).tocColumnCount, 1);

  // Every stored option round-trips, enumerations as indexes.
  PrintSettings chosen;
  // The last valid index, 9, so a range check one too small would turn it into off.
  chosen.chordDiagramPosition = settings::ChordDiagramPosition::rightOfFirstPage;
  chosen.songOrder = settings::TamberloOrder::groupedByKey;
  chosen.footerText = "Page {page}";
  chosen.evenPageRule = true;
  auto other = fresh();
  const auto options = storedPrintOptions(chosen);
  // storedPrintOptions gives the full list whatever the values are, so options left at their
  // defaults are written as well.
  ASSERT_EQ(options.size(), 31u);
  for (const auto& [key, value] : options) runUntilComplete(writePrintPreference(*other, key, value));
  const PrintSettings back = readPrintPreferences(*other, PrintSettings{});
  EXPECT_EQ(back.chordDiagramPosition, chosen.chordDiagramPosition);
  EXPECT_EQ(back.songOrder, chosen.songOrder);
  EXPECT_EQ(back.footerText, chosen.footerText);
  EXPECT_TRUE(back.evenPageRule);
  EXPECT_EQ(other->getInt("print_chordDiagramPosition"), 9);

  // A list is dropped before it reaches the store, so the text written by the loop above stays.
  runUntilComplete(writePrintPreference(*other, "headerText", std::vector<std::string>{"a list"}));
  EXPECT_EQ(other->getString("print_headerText"), "");
}

TEST_F(PrintPreferencesTest, ALoadNeverUndoesAChangeMadeMeanwhile) {
  auto store = fresh();
  runUntilComplete(store->apply({{"print_showTitle", core::PreferenceValue{true}},
                                 {"print_showChords", core::PreferenceValue{false}}}));
  // Stands in for a slow store: the notifier's load and the update below both wait on this future
  // until the test completes it.
  auto ready = std::make_shared<core::Completer<std::shared_ptr<core::PreferenceStore>>>();
  PrintSettingsNotifier notifier([ready] { return ready->future(); });
  // Changed while the store is still on its way.
  auto changed = notifier.state().copyWith([](PrintSettings& p) { p.showTitle = false; });
  // The update replaces the state and records showTitle as changed, then waits for the store. It
  // has to start before the store is handed over, or there would be no change for the load to
  // respect.
  core::spawn(notifier.update(changed), "update");
  ready->complete(store);
  // Once the store arrives, the load skips showTitle, whose stored value is true, and reads
  // showChords, which nobody changed.
  runUntilComplete(notifier.loaded());
  EXPECT_FALSE(notifier.state().showTitle);  // the change stays
  EXPECT_FALSE(notifier.state().showChords);  // the stored value arrives
  // The change also reaches the store, replacing the true put there at the start.
  EXPECT_EQ(store->getBool("print_showTitle"), false);

  runUntilComplete(notifier.reset());
  // reset sets the default in the state and removes the stored keys, so both sides are checked.
  EXPECT_TRUE(notifier.state().showTitle);
  EXPECT_FALSE(store->containsKey("print_showChords"));
}

// Steps are semitones: G up 2 is A, and Bb up 2 is C. Text that is no key name comes back
// unchanged, and an absent key gives no value.
TEST(TransposeKeyName, MovesKeysAndLeavesOtherTextAlone) {
  EXPECT_EQ(transposeKeyName(std::string("G"), 2), "A");
  EXPECT_EQ(transposeKeyName(std::string("Bb"), 2), "C");
  EXPECT_EQ(transposeKeyName(std::string("G"), 0), "G");
  EXPECT_EQ(transposeKeyName(std::string("free text"), 3), "free text");
  EXPECT_EQ(transposeKeyName(std::string(""), 3), std::nullopt);
  EXPECT_EQ(transposeKeyName(std::nullopt, 3), std::nullopt);
}

}  // namespace
}  // namespace qzv::printing
