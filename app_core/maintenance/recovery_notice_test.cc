// Tests of the notice after a damaged library was recovered at open.
#include "maintenance/recovery_notice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "database/library_folder.h"
#include "database/test_library.h"
#include "diagnostics/hooks.h"
#include "diagnostics/log_store.h"
#include "diagnostics/log_settings.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

namespace qzv::maintenance {
namespace {

using core::runUntilComplete;
using database::DbRecoveryOutcome;

// Each test gets its own temporary library from the base class, and an in-memory log that takes
// the channel lines the code under test writes.
class RecoveryNoticeTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    diagnostics::installDiagnosticsHooks();
    // Emptied so that a line logged by an earlier test can't satisfy logged().
    diagnostics::clearInMemoryLog();
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);  // channel lines are kept
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the code under test reads it. Writing again replaces the old text.
  void writeNotice(const std::string& text) { std::ofstream(database::recoveryNoticePath(dbPath())) << text; }
  std::filesystem::path dbPath() const { return home_->root() / "library.db"; }
  bool noticeFileExists() const { return std::filesystem::exists(database::recoveryNoticePath(dbPath())); }
  static bool logged(std::string_view text) {
    return diagnostics::inMemoryLogTail(1 << 20).find(text) != std::string::npos;
  }

  // Held by the fixture because the message texts and the host keep only a reference to the
  // catalog.
  std::shared_ptr<const l10n::AppLocalizations> english = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
};

TEST_F(RecoveryNoticeTest, TheFileIsReadOnceAndDamagedOnesAreDropped) {
  // Nothing has been written yet, so this covers the missing file.
  EXPECT_EQ(readRecoveryNotice(dbPath()), std::nullopt);
  // An empty outcome means no notice is expected. Valid JSON without a usable recovery stays
  // silent; only the text that doesn't parse is logged.
  const struct {
    std::string text;
    std::optional<DbRecoveryOutcome> outcome;
    bool logs;
  } cases[] = {
      {R"({"outcome":"resetToEmpty","detected_at":"2026-03-05T10:00:00"})", DbRecoveryOutcome::resetToEmpty, false},
      {R"({"outcome":"healthy"})", std::nullopt, false},
      {R"({"outcome":"somethingNew"})", std::nullopt, false},
      {R"([{"outcome":"resetToEmpty"}])", std::nullopt, false},
      {"{broken", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the log check sees this case's lines alone, whatever the
    // order of the cases.
    diagnostics::clearInMemoryLog();
    writeNotice(c.text);
    const auto notice = readRecoveryNotice(dbPath());
    EXPECT_EQ(notice ? std::optional(notice->outcome) : std::nullopt, c.outcome) << c.text;
    // Holds for every case, the broken one included: the file goes whether or not it gave a
    // notice.
    EXPECT_FALSE(noticeFileExists()) << c.text;
    EXPECT_EQ(logged("Recovery marker unreadable; ignored"), c.logs) << c.text;
  }
}

TEST_F(RecoveryNoticeTest, TextsFollowTheOutcomeAndTheAccount) {
  // The same notice is given to both calls, so only the account changes the hint.
  database::DbRecoveryNotice reset;
  reset.outcome = DbRecoveryOutcome::resetToEmpty;
  EXPECT_EQ(recoveryNoticeText(reset, true, *english)->body.find("synced songs will download again") != std::string::npos,
            true);
  EXPECT_NE(recoveryNoticeText(reset, false, *english)->body.find("use Restore"), std::string::npos);

  database::DbRecoveryNotice restored;
  restored.outcome = DbRecoveryOutcome::restoredFromBackup;
  // Without a backup time the dash stands where the date would be.
  const auto undated = recoveryNoticeText(restored, false, *english);
  EXPECT_EQ(undated->title, "Library restored from backup");
  EXPECT_NE(undated->body.find("made on —."), std::string::npos);
  // Only the year is looked for, since the day depends on the time zone and the layout on the
  // locale.
  restored.backupModified = std::chrono::system_clock::from_time_t(1772700000);  // 2026-03-05
  EXPECT_NE(recoveryNoticeText(restored, false, *english)->body.find("2026"), std::string::npos);
  EXPECT_EQ(backupDateText(std::chrono::system_clock::from_time_t(1772700000), "de").find("2026") != std::string::npos,
            true);
}

TEST_F(RecoveryNoticeTest, SalvageAndLostLogSayWhatCameBackAndWhatMayBeMissing) {
  database::DbRecoveryNotice salvaged;
  salvaged.outcome = DbRecoveryOutcome::salvaged;
  // salvageComplete keeps its initial false here, so the count of 493 comes with the text for a
  // partial salvage and the loss flag.
  salvaged.salvagedSongs = 493;
  salvaged.quarantinePath = "/music/tamberlo.db.corrupt-20260305T100000";
  auto text = recoveryNoticeText(salvaged, false, *english);
  EXPECT_EQ(text->title, "Library recovered from a damaged file");
  EXPECT_NE(text->body.find("493 songs could be read back"), std::string::npos);
  EXPECT_NE(text->body.find("items are missing"), std::string::npos);
  EXPECT_NE(text->body.find("kept at /music/tamberlo.db.corrupt-20260305T100000."), std::string::npos);
  EXPECT_TRUE(text->lossPossible);
  // This flag alone turns the partial text into the complete one and clears the loss flag.
  salvaged.salvageComplete = true;
  text = recoveryNoticeText(salvaged, false, *english);
  EXPECT_NE(text->body.find("Everything in it could still be read back: 493 songs."), std::string::npos);
  EXPECT_FALSE(text->lossPossible);

  // A salvage that took what it lacked from the backup says what came from where; a damaged
  // stretch or a damaged backup is never shown as a success.
  salvaged.songsFromBackup = 7;
  // With a count from the backup set, the text now comes from the branch that names both sources.
  // The match stops at the month because the day may shift with the time zone.
  salvaged.backupModified = std::chrono::system_clock::from_time_t(1772700000);
  text = recoveryNoticeText(salvaged, false, *english);
  EXPECT_NE(text->body.find("Songs read back from it: 493. Songs it lacked, taken from the backup made on Mar"),
            std::string::npos);
  EXPECT_FALSE(text->lossPossible);
  // The backup is still good, so the added sentence is the one about the part that couldn't be
  // read.
  salvaged.salvageComplete = false;
  text = recoveryNoticeText(salvaged, false, *english);
  EXPECT_NE(text->body.find("changes made after that backup may be missing"), std::string::npos);
  EXPECT_TRUE(text->lossPossible);
  // Both conditions now hold, salvageComplete still being false, and the sentence about the
  // damaged backup is the one expected.
  salvaged.backupDamaged = true;
  text = recoveryNoticeText(salvaged, false, *english);
  EXPECT_NE(text->body.find("That backup was damaged too"), std::string::npos);
  EXPECT_TRUE(text->lossPossible);
  // A restored backup is a success only when the whole damaged file read back and held nothing
  // the backup lacks.
  database::DbRecoveryNotice restored;
  restored.outcome = DbRecoveryOutcome::restoredFromBackup;
  // No salvage count means nothing shows what the damaged file held, so loss stays possible. It
  // takes both the count and the complete flag, set next, to clear it.
  EXPECT_TRUE(recoveryNoticeText(restored, false, *english)->lossPossible);
  restored.salvagedSongs = 20;
  restored.salvageComplete = true;
  EXPECT_FALSE(recoveryNoticeText(restored, false, *english)->lossPossible);

  // A reset is never shown as a success; it says where the damaged copy is.
  database::DbRecoveryNotice reset;
  reset.outcome = DbRecoveryOutcome::resetToEmpty;
  reset.quarantinePath = "/music/tamberlo.db.corrupt-1";
  text = recoveryNoticeText(reset, false, *english);
  EXPECT_TRUE(text->lossPossible);
  EXPECT_NE(text->body.find("kept at /music/tamberlo.db.corrupt-1."), std::string::npos);

  // A lost log alone has a notice of its own; with a recovery it is added to the body.
  database::DbRecoveryNotice lostLog;
  // The outcome is left at its initial value, which must be healthy for this title: that is the
  // case that gives the lost log its own notice.
  lostLog.logMissing = true;
  text = recoveryNoticeText(lostLog, false, *english);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->title, "Recent changes may be missing");
  EXPECT_TRUE(text->lossPossible);
  // The reset still has its quarantine path, so its body now carries both added paragraphs.
  reset.logMissing = true;
  EXPECT_NE(recoveryNoticeText(reset, false, *english)->body.find("did not close properly"), std::string::npos);
  // Healthy alone gives no notice, as in the first test; log_missing makes the same outcome worth
  // keeping.
  const auto parsed = database::DbRecoveryNotice::fromJson(R"({"outcome":"healthy","log_missing":true})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->logMissing);
}

// Runs the whole path from the file on disk to the dialog callback.
TEST_F(RecoveryNoticeTest, TheHostShowsTheNoticeOnce) {
  writeNotice(R"({"outcome":"restoredFromBackup"})");
  std::vector<RecoveryNoticeText> shown;
  // The callback records the text and returns no task, so the host finishes without waiting for a
  // dialog to close.
  DbRecoveryNoticeHost host(*db_, dbPath(), *english, [] { return false; }, [&shown](RecoveryNoticeText text) {
    shown.push_back(std::move(text));
    return std::optional<core::Task<void>>();
  });
  runUntilComplete(host.showDbRecoveryNoticeOnce());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Library restored from backup");
  EXPECT_TRUE(logged("showing recovery notice"));

  // A fresh file is put in place so that the count of 1 proves the host didn't look again, and not
  // merely that there was nothing left to read.
  writeNotice(R"({"outcome":"resetToEmpty"})");  // a second look does nothing
  runUntilComplete(host.showDbRecoveryNoticeOnce());
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace qzv::maintenance
