// Tests of named print layouts: saving replaces a layout of the same kind and name ignoring case,
// names are cut to 30 characters, deletes are logged, and entries keep what they cannot read.
#include "printing/output/named_layouts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/test_library.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

// Runs saves and deletes to completion on a temporary library and reads the rows back through the
// DAO, so the assertions see what was stored. The first test builds on one library step by step,
// and its later counts depend on the earlier saves. The second decodes rows made in memory and
// never touches the database.
class NamedLayoutsTest : public database::TempLibraryTest {
 protected:
  std::vector<StoredPrintLayout> layouts(PrintLayoutKind kind) {
    return namedLayoutsOfKind(runUntilComplete(PrintLayoutsDao(*db_).printLayoutRows()), kind);
  }
};

TEST_F(NamedLayoutsTest, SavingReplacesTheSameNameOfTheSameKindIgnoringCase) {
  NamedLayoutsState state(*db_);
  settings::PrintSettings twoColumns;
  twoColumns.columnCount = 2;
  runUntilComplete(state.saveNamedLayout("  Gig Night ", twoColumns, PrintLayoutKind::song));
  ASSERT_EQ(layouts(PrintLayoutKind::song).size(), 1u);
  const auto first = layouts(PrintLayoutKind::song)[0];
  EXPECT_EQ(first.name, "Gig Night");
  EXPECT_EQ(first.settings.columnCount, 2);
  EXPECT_EQ(state.state().phase, NamedLayoutsStatus::Phase::done);

  // Default settings make the replacement visible: the column count falls from 2 to 1 while the id
  // stays.
  runUntilComplete(state.saveNamedLayout("gig night", settings::PrintSettings{}, PrintLayoutKind::song));
  const auto replaced = layouts(PrintLayoutKind::song);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].id, first.id);
  EXPECT_EQ(replaced[0].name, "gig night");
  EXPECT_EQ(replaced[0].settings.columnCount, 1);

  runUntilComplete(state.saveNamedLayout("Gig Night", twoColumns, PrintLayoutKind::setlist));
  EXPECT_EQ(layouts(PrintLayoutKind::setlist).size(), 1u);
  EXPECT_EQ(layouts(PrintLayoutKind::song).size(), 1u);

  runUntilComplete(state.saveNamedLayout(std::string(40, 'n'), twoColumns, PrintLayoutKind::song));
  // The new layout is the last one because rows are read oldest first; it is also the second song
  // layout counted below.
  EXPECT_EQ(layouts(PrintLayoutKind::song).back().name, std::string(30, 'n'));
  // Spaces alone trim to an empty name, so the count stays at 2.
  runUntilComplete(state.saveNamedLayout("   ", twoColumns, PrintLayoutKind::song));
  EXPECT_EQ(layouts(PrintLayoutKind::song).size(), 2u);

  // The id from the first save still finds the layout, as the replacement kept it; the one with
  // the cut name remains.
  runUntilComplete(state.deleteNamedLayout(first.id));
  EXPECT_EQ(layouts(PrintLayoutKind::song).size(), 1u);
  const auto log = outbox();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().operation, "delete");
  EXPECT_EQ(log.back().recordId, first.id);
}

TEST_F(NamedLayoutsTest, EntriesKeepWhatTheyCannotReadAndOldRowsReadAsSongLayouts) {
  database::PrintLayout old;
  old.id = "old";
  old.name = "Old";
  old.settingsJson = R"({"columnCount": 3})";
  const auto legacy = decodeLayoutEntry(old);
  EXPECT_EQ(legacy.kind, PrintLayoutKind::song);
  EXPECT_EQ(legacy.settings.columnCount, 3);

  database::PrintLayout odd;
  // One entry exercises both carriers: "settings" has the wrong type and becomes an unread value,
  // "extra" is an unknown key.
  odd.settingsJson = R"({"kind": "setlist", "settings": 5, "extra": [1]})";
  const auto decoded = decodeLayoutEntry(odd);
  EXPECT_EQ(decoded.kind, PrintLayoutKind::setlist);
  const auto rewritten = core::decodeJsonText(
      encodeLayoutEntry(decoded.kind, decoded.settings, decoded.unreadValues, decoded.unknownKeys));
  ASSERT_TRUE(rewritten);
  // The decoded settings were defaults, yet the original 5 is written back.
  EXPECT_EQ((*rewritten)["settings"], 5);
  EXPECT_EQ((*rewritten)["extra"], core::Json::array({1}));
}

}  // namespace
}  // namespace qzv::printing
