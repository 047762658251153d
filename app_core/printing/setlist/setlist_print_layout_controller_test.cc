// Tests of the set-list print layout controller on a real library with a fake clock: edits within
// 250 ms make one write that keeps them all, unchanged documents write nothing, a failed write is
// kept and written at the next flush, an edit before the stored document is read waits for it, a
// pending edit is written when the controller goes, and each write names only settings_json.
#include "printing/setlist/setlist_print_layout_controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fake_clock.h"
#include "database/test_library.h"
#include "setlists/setlist_print_layouts.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;
using settings::PrintSettings;

class SetlistPrintLayoutControllerTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    clock = &core::installFakeClock();
  }
  std::unique_ptr<SetlistPrintLayoutController> controller(SetlistPrintLayoutController::Write write = {}) {
    return std::make_unique<SetlistPrintLayoutController>(*db_, "set-1", [] { return PrintSettings{}; }, write, *clock);
  }
  std::optional<PrintLayoutStore> stored() {
    auto query = setlists::SetlistPrintLayoutsDao(*db_).watchSetlistPrintLayout("set-1");
    const auto row = runUntilComplete(query->first());
    if (!*row) return std::nullopt;
    return decodeLayoutStoreText((*row)->settingsJson);
  }
  std::size_t layoutOutboxRows() {
    std::size_t n = 0;
    for (const auto& row : outbox()) n += row.targetTable == "setlist_print_layouts";
    return n;
  }
  core::FakeClock* clock = nullptr;
};

PrintSettings withColumns(int n) { return PrintSettings{}.copyWith([&](PrintSettings& p) { p.columnCount = n; }); }

TEST_F(SetlistPrintLayoutControllerTest, ChangesWithin250MsMakeOneWriteThatKeepsThemAll) {
  auto c = controller();
  runUntilComplete(c->loaded());
  // Three changes of one option 100 ms apart: one write with the third, 250 ms after it.
  for (int n : {2, 3, 4}) {
    runUntilComplete(c->setBookSettings(withColumns(n)));
    clock->advance(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(stored());
  EXPECT_EQ(c->state().current().book.columnCount, 4);  // on screen before the write
  clock->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->book.columnCount, 4);
  EXPECT_EQ(layoutOutboxRows(), 1u);
  const auto row = outbox().back();
  EXPECT_EQ(row.targetTable, "setlist_print_layouts");
  EXPECT_EQ(row.recordId, "set-1");
  ASSERT_TRUE(row.changedFields);
  EXPECT_EQ(nlohmann::json::parse(*row.changedFields), nlohmann::json::array({"settings_json"}));

  // Two different options within 250 ms are both kept.
  runUntilComplete(c->setSongSettings("entry-a", withColumns(2)));
  runUntilComplete(c->setBookSettings(withColumns(4).copyWith([](PrintSettings& p) { p.showHeaderFooter = true; })));
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_EQ(stored()->perSong.count("entry-a"), 1u);
  EXPECT_TRUE(stored()->book.showHeaderFooter);
  EXPECT_EQ(layoutOutboxRows(), 2u);

  // Unchanged documents and clears of what is absent write nothing.
  runUntilComplete(c->setSongSettings("entry-a", withColumns(2)));
  runUntilComplete(c->clearSongActiveLayout("entry-a"));
  runUntilComplete(c->clearActiveBookLayout());
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_EQ(layoutOutboxRows(), 2u);

  // A layout applied to a song is stored over the book; a reset keeps the applied layouts.
  runUntilComplete(c->setSongSettingsWithLayout("entry-b", "Big", withColumns(3)));
  runUntilComplete(c->applyBookLayout("Gig", withColumns(1)));
  runUntilComplete(c->resetAllSongSettings());
  ASSERT_TRUE(runUntilComplete(c->flushNow()));
  const auto after = *stored();
  EXPECT_TRUE(after.perSong.empty());
  ASSERT_EQ(after.perSongActiveLayout.count("entry-b"), 1u);
  EXPECT_TRUE(after.perSongActiveLayout.at("entry-b").settings.showHeaderFooter);  // the book's, under the song's
  EXPECT_EQ(after.perSongActiveLayout.at("entry-b").settings.columnCount, 3);
  EXPECT_EQ(after.activeBookLayoutName, "Gig");
}

TEST_F(SetlistPrintLayoutControllerTest, AFailedWriteStaysPendingAndIsWrittenAtTheNextFlush) {
  int failures = 1;
  auto c = controller([this, &failures](database::SetlistPrintLayoutsCompanion row) -> core::Task<void> {
    if (failures-- > 0) throw std::runtime_error("disk full");
    co_await setlists::SetlistPrintLayoutsDao(*db_).upsertSetlistPrintLayout(std::move(row));
  });
  runUntilComplete(c->loaded());
  runUntilComplete(c->setBookSettings(withColumns(3)));
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(c->state().writeFailed);
  ASSERT_TRUE(c->state().pending);
  EXPECT_EQ(c->state().current().book.columnCount, 3);  // outputs are built from it
  EXPECT_TRUE(runUntilComplete(c->flushNow()));
  EXPECT_EQ(stored()->book.columnCount, 3);
  EXPECT_FALSE(c->state().writeFailed);
}

TEST_F(SetlistPrintLayoutControllerTest, EditsWaitForTheStoredDocumentAndAPendingEditIsWrittenOnDispose) {
  PrintLayoutStore first;
  first.perSong["entry-a"] = withColumns(2);
  database::SetlistPrintLayoutsCompanion row;
  row.id = std::string("set-1");
  row.settingsJson = encodeLayoutStoreText(first);
  runUntilComplete(setlists::SetlistPrintLayoutsDao(*db_).upsertSetlistPrintLayout(row));

  auto c = controller();
  // Made at once, before the stored document has been read: it must not wipe perSong.
  runUntilComplete(c->setBookSettings(withColumns(3)));
  c.reset();  // the screen closes within 250 ms
  runUntilComplete(core::sleepFor(std::chrono::milliseconds(0)));
  for (int i = 0; i < 50 && (!stored() || stored()->book.columnCount != 3); ++i) {
    runUntilComplete(core::sleepFor(std::chrono::milliseconds(0)));
  }
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->book.columnCount, 3);
  EXPECT_EQ(stored()->perSong.count("entry-a"), 1u);
}

TEST(SetlistPrintLayoutDocument, DamagedTextGivesTheDefaultDocument) {
  for (const char* text : {"", "null", "[1, 2]", "not json", "\"text\""}) {
    EXPECT_EQ(decodeLayoutStoreText(text), PrintLayoutStore{}) << text;
  }
  const PrintLayoutStore onlyBook = decodeLayoutStoreText(R"({"book": {"columnCount": 3}})");
  EXPECT_EQ(onlyBook.book.columnCount, 3);
  EXPECT_TRUE(onlyBook.perSong.empty());
  EXPECT_TRUE(onlyBook.perSongActiveLayout.empty());
  EXPECT_FALSE(onlyBook.activeBookLayoutName);
}

TEST(SetlistPrintLayoutDocument, RemovedEntriesLoseTheirUnreadValues) {
  const PrintLayoutStore read = decodeLayoutStoreText(
      R"({"book":{},"perSong":{"a":{"columnCount":2},"b":7},"perSongActiveLayout":{"b":"bad"}})");
  ASSERT_FALSE(read.unreadValues.empty());
  const PrintLayoutStore cleared = withSongSettings(read, "b", std::nullopt);
  const PrintLayoutStore again = decodeLayoutStoreText(encodeLayoutStoreText(cleared));
  EXPECT_EQ(again.perSong.count("a"), 1u);
  EXPECT_EQ(encodeLayoutStore(again)["perSong"].count("b"), 0u);
  EXPECT_EQ(encodeLayoutStore(again)["perSongActiveLayout"].count("b"), 1u);  // only its own map lost it
  EXPECT_EQ(effectiveEntrySettings(read, "a").columnCount, 2);
  EXPECT_EQ(effectiveEntrySettings(read, "zz").columnCount, 1);
}

}  // namespace
}  // namespace qzv::printing
