// The pull's rules that need no server: cursor staleness and overlap, purge markers as read, the
// attachment folder of a purged song (ids from other devices never leave the folder), the safety
// copy's name and its refusal without a database, and the receive-only decisions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/pull/sync_catch_up.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/pull/sync_purges.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"

namespace qzv::cloud {
namespace {

namespace fs = std::filesystem;
using settings::ReceiveOnlyEffect;
using settings::SyncDirection;

// Pins the rules of the pull with fixed inputs, so no test needs a server or the real clock. Most
// tests call a pure function with values on both sides of a limit; the folder and safety copy
// tests work on real files under a temporary home. Times are Unix microseconds, and this constant
// is one day: 24 × 60 × 60 × 1,000,000.
constexpr std::int64_t kOneDay = 86'400'000'000;

TEST(PullRules, TheTablesFilterAndTheProgressByCategory) {
  struct Case {
    std::string table;
    bool member, skipped, read;
  };
  // Without a membership `band_members` is held back, yet `band_account_memberships` is still
  // read. The fourth case shows that the skip set wins even for a member.
  for (const auto& c : {Case{"songs", false, false, true}, Case{"band_members", false, false, false},
                        Case{"band_song_prefs", true, false, true}, Case{"songs", true, true, false},
                        Case{"band_account_memberships", false, false, true}}) {
    const std::set<std::string> skip = c.skipped ? std::set<std::string>{c.table} : std::set<std::string>{};
    EXPECT_EQ(pullTableFilter(c.table, skip, c.member), c.read) << c.table << " member " << c.member;
  }
  settings::SyncState state;
  state.categoryProgress[settings::SyncCountCategory::songs] = {3, 40};
  // The applied count replaces the first number of the state and keeps its total: {3, 40} with 7
  // applied gives {7, 40}, not {10, 40}. Categories with nothing applied still appear, as (0, 0),
  // which is why the map has 8 entries.
  const auto progress = pullProgressByCategory({{settings::SyncCountCategory::songs, 7}, {settings::SyncCountCategory::tags, 2}}, state);
  EXPECT_EQ(progress.size(), 8u);
  EXPECT_EQ(progress.at(settings::SyncCountCategory::songs), std::make_pair(7, 40));
  EXPECT_EQ(progress.at(settings::SyncCountCategory::tags), std::make_pair(2, 0));
  EXPECT_EQ(progress.at(settings::SyncCountCategory::bands), std::make_pair(0, 0));
}

TEST(PullRules, StalenessAndOverlapOfTheTimeCursor) {
  const std::int64_t now = 1'800'000'000'000'000;
  // The limit itself is still fresh; one second (1,000,000 microseconds) beyond 30 days makes the
  // cursor stale.
  EXPECT_FALSE(isCursorStale(now - 30 * kOneDay, now));
  EXPECT_TRUE(isCursorStale(now - 30 * kOneDay - 1'000'000, now));
  EXPECT_EQ(pullCursorWithOverlap(std::nullopt, now), now - 300'000'000);
  EXPECT_EQ(pullCursorWithOverlap(now - 60'000'000, now), now - 60'000'000);
  EXPECT_EQ(pullCursorWithOverlap(now - kOneDay, now), now - 300'000'000);
}

TEST(PullRules, PurgeMarkersAndRevisionsAsTheServerSendsThem) {
  // The revision may come as text, so "41" must read as the number 41.
  const auto marker = purgeMarkerFromRow(core::Json::parse(R"({"table_name":"songs","record_id":"s1","sync_rev":"41"})"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->syncRev, 41);
  // A fractional revision is cut, not rounded: 4.9 gives 4.
  EXPECT_EQ(purgeMarkerFromRow(core::Json::parse(R"({"table_name":"songs","record_id":"s1","sync_rev":4.9})"))->syncRev, 4);
  // A null revision, a record id that is not text and a row that is not an object each yield no
  // marker instead of an exception.
  EXPECT_FALSE(purgeMarkerFromRow(core::Json::parse(R"({"table_name":"songs","record_id":"s1","sync_rev":null})")));
  EXPECT_FALSE(purgeMarkerFromRow(core::Json::parse(R"({"table_name":"songs","record_id":7,"sync_rev":1})")));
  EXPECT_FALSE(purgeMarkerFromRow(core::Json::parse(R"(["songs"])")));
  // Text that holds no integer gives no revision, which callers must keep apart from revision 0.
  EXPECT_EQ(pulledRevision(core::Json::parse(R"({"sync_rev":"x"})")), std::nullopt);
  EXPECT_EQ(pulledRevision(core::Json::parse(R"({"sync_rev":12})")), 12);
}

TEST(PullRules, APurgedSongsFolderIsRemovedAndIdsThatLeaveTheFolderAreRefused) {
  auto& home = core::installTempHome();
  const fs::path root = home.root() / "support";
  fs::create_directories(root / "song_attachments" / "s1");
  std::ofstream(root / "song_attachments" / "s1" / "original.pdf") << "%PDF";
  std::ofstream(root / "keep.txt") << "keep";
  purgeAttachmentFolder(root, "s1");
  EXPECT_FALSE(fs::exists(root / "song_attachments" / "s1"));
  purgeAttachmentFolder(root, "never-there");  // nothing to do
  // Joined to the attachments path, an empty id or "." would name the folder of all songs, and
  // ".." its parent, so a purge of one song could remove far more. The backslash counts as well,
  // being a path separator on Windows. Refusal is an exception, unlike the missing folder above,
  // which passes quietly.
  for (const std::string id : {"", ".", "..", "../support", "a/b", "a\\b"})
    EXPECT_THROW(purgeAttachmentFolder(root, id), std::invalid_argument) << id;
  // A folder that is a link to somewhere else is not followed.
  fs::create_directories(home.root() / "outside");
  std::ofstream(home.root() / "outside" / "precious.txt") << "x";
  fs::create_directory_symlink(home.root() / "outside", root / "song_attachments" / "linked");
  // The id "linked" is a plain name, so checking its text is not enough: the folder itself has to
  // be examined. Both the refusal and the survival of the link's target are checked.
  EXPECT_THROW(purgeAttachmentFolder(root, "linked"), std::invalid_argument);
  EXPECT_TRUE(fs::exists(home.root() / "outside" / "precious.txt"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
}

TEST(PullRules, TheSafetyCopyIsNamedByItsLocalTimeAndNeedsADatabase) {
  std::tm t{};
  // `std::tm` counts years from 1900 and months from 0, so 126 and 2 become 2026 and 03 in the
  // name. The single digits of day, hour, minute and second are padded with a zero, which gives 07
  // and 090504.
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 4;
  EXPECT_EQ(preRepairBackupName(t), "tamberlo_pre-repair_20260307_090504.db");

  auto& home = core::installTempHome();
  const fs::path elsewhere = home.root() / "db" / "library.db";
  fs::create_directories(elsewhere.parent_path());
  database::LibraryDatabase library([elsewhere] { return database::openDatabaseFile(elsewhere, &database::runSchemaStep); });
  core::runUntilComplete(library.run([](database::Connection& c) { c.execute("INSERT INTO tags (id, name) VALUES ('t', 'x')"); }));
  // The call must fail with a filesystem error although `library` is open and holds a row, and the
  // loop below checks that no file with the safety copy's prefix is left in the target folder.
  EXPECT_THROW(core::runUntilComplete(writePreRepairBackup(library, home.root() / "db")), fs::filesystem_error);
  for (const auto& entry : fs::directory_iterator(home.root() / "db"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tamberlo_pre-repair_"));
  core::runUntilComplete(library.close());
}

TEST(PullRules, ReceiveOnlyPlansAndTheSenderCheck) {
  using S = OtherSenderVerdict;
  struct Case {
    ReceiveOnlyEffect effect;
    S sender;
    ReceiveOnlyPlan plan;
  };
  // Each effect is paired with each of three verdicts. Only an undecided effect gets a new one,
  // active when another sender is present and paused when absent; an unknown verdict leaves the
  // effect as it was. An active effect stays active when the sender is absent, and that pair alone
  // sets the last field.
  const std::vector<Case> cases{
      {ReceiveOnlyEffect::undecided, S::present, {false, true, ReceiveOnlyEffect::active, false, false}},
      {ReceiveOnlyEffect::undecided, S::absent, {true, false, ReceiveOnlyEffect::paused, false, false}},
      {ReceiveOnlyEffect::undecided, S::unknown, {false, false, std::nullopt, false, false}},
      {ReceiveOnlyEffect::active, S::present, {false, true, std::nullopt, false, false}},
      {ReceiveOnlyEffect::active, S::absent, {false, true, std::nullopt, false, true}},
      {ReceiveOnlyEffect::active, S::unknown, {false, false, std::nullopt, false, false}},
      {ReceiveOnlyEffect::paused, S::present, {true, false, std::nullopt, true, false}},
      {ReceiveOnlyEffect::paused, S::absent, {true, false, std::nullopt, false, false}},
      {ReceiveOnlyEffect::paused, S::unknown, {true, false, std::nullopt, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(receiveOnlyPlanTable(c.effect, c.sender), c.plan)
        << static_cast<int>(c.effect) << "/" << static_cast<int>(c.sender);

  const std::int64_t now = 1'800'000'000'000'000;
  // To count, a sender must be another device, must not be receive-only, and must have a known
  // time no more than 30 days back. Each of the first four lines breaks one of these conditions;
  // the fifth meets them all, exactly at the 30-day limit.
  EXPECT_FALSE(hasRecentOtherSender("me", now, {{"me", SyncDirection::bidirectional, now}}));
  EXPECT_FALSE(hasRecentOtherSender("me", now, {{"b", SyncDirection::receiveOnly, now}}));
  EXPECT_FALSE(hasRecentOtherSender("me", now, {{"b", SyncDirection::sendOnly, now - 31 * kOneDay}}));
  EXPECT_FALSE(hasRecentOtherSender("me", now, {{"b", SyncDirection::sendOnly, std::nullopt}}));
  EXPECT_TRUE(hasRecentOtherSender("me", now, {{"b", SyncDirection::sendOnly, now - 30 * kOneDay}}));
  // Both conditions are needed: the receive-only direction and at least one entry.
  EXPECT_TRUE(isReceiveOnlyWithEntries(SyncDirection::receiveOnly, 1));
  EXPECT_FALSE(isReceiveOnlyWithEntries(SyncDirection::receiveOnly, 0));
  EXPECT_FALSE(isReceiveOnlyWithEntries(SyncDirection::bidirectional, 3));
}

TEST(PullRules, TheDeviceRowCarriesItsKeysInOrder) {
  // The empty last text of the device stands for its app version and must come out as "unknown",
  // not as an empty value.
  const auto row = deviceGenerationRow({"dev-1", "Stage laptop", ""}, 3, "receive_only", "u1", 1'700'000'000'000'000);
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // The order is compared too, and it is not alphabetical, so the JSON type has to keep keys as
  // they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "device_id", "platform", "device_name", "app_version", "last_seen_at",
                                            "updated_at", "acknowledged_generation", "sync_direction",
                                            "e2ee_wrap_support"}));
  EXPECT_EQ(row["app_version"], "unknown");
  EXPECT_EQ(row["e2ee_wrap_support"], 1);
  // Both times come from the one `nowMicros`-style argument, so they must be equal.
  EXPECT_EQ(row["last_seen_at"], row["updated_at"]);
}

}  // namespace
}  // namespace qzv::cloud
