// Tests of the checks of the library database file before the background connection opens it.
#include "database/library_open.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_folder.h"
#include "database/restore_swap.h"
#include "database/storage_log.h"
#include "database/test_library.h"

// The tests lay out real library files under a temporary home (healthy, damaged, empty, unreadable
// or half restored), run the open check or the staged swap to its end, and then compare file
// bytes, folder listings, the notice and the captured log entries. One fixture supplies the paths;
// a second builds on it with two folders that must change together with the database. Two checks
// depend on file permissions, which root bypasses, so their bodies are separate tests that skip
// themselves unless an environment variable names the file, and a parent test runs them as another
// user.
extern char** environ;

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

// Truncates first, so a shorter text leaves no tail of the older content. The stream closes on
// return, so the next step finds the bytes written.
void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected content fails as a test failure instead of throwing.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string randomBytes(std::size_t n) {
  // The fixed seed gives the same noise in every run, so a failure can be repeated. A shorter
  // result is also a prefix of a longer one.
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A healthy database holding one marker row.
void makeDatabase(const fs::path& file, const std::string& marker) {
  Connection c = Connection::open(file.string());
  // IF NOT EXISTS lets a second call on the same file add a row instead of failing.
  c.exec("CREATE TABLE IF NOT EXISTS marker (v TEXT)");
  c.execute("INSERT INTO marker (v) VALUES (?)", {SqlValue(marker)});
}

std::string markerOf(const fs::path& file) {
  Connection c = Connection::open(file.string());
  // The query has no ORDER BY, so it suits files with one marker row. SQLite also reads a log
  // lying beside the file, so a test that wants to prove what the file alone holds must first
  // check that the log is gone.
  return c.queryValue("SELECT v FROM marker")->text();
}

void setModified(const fs::path& file, int secondsAgo) {
  // A larger number means an older file. The clock is read anew at each call, so ages that must
  // keep their order are set several seconds apart.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

std::vector<std::string> namesIn(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; an empty prefix therefore lists the whole folder.
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted to let callers compare whole
  // lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Collects storage log entries for as long as it lives, then puts the earlier observer back. The
// observer holds this object's address, so the capture must stay where it was made.
struct LogCapture {
  std::vector<storage_log::Entry> entries;
  storage_log::Observer previous;
  LogCapture() {
    previous = storage_log::setObserver([this](const storage_log::Entry& e) { entries.push_back(e); });
  }
  ~LogCapture() { storage_log::setObserver(previous); }
  // Both texts must match in full, so rewording a logged message, or even its dash, breaks the
  // tests that look for it.
  bool has(const std::string& channel, const std::string& message) const {
    for (const auto& e : entries)
      if (e.channel == channel && e.message == message) return true;
    return false;
  }
};

class LibraryOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary home goes in before any path is asked for, so that the paths below lead into
    // it.
    home_ = &core::installTempHome();
    folder_ = libraryDirectory();
    db_ = folder_ / kDatabaseFileName;
    // Only the path is set here. A test that wants backups creates the folder itself; the others
    // run without one.
    backups_ = core::paths().applicationSupportDirectory() / "backups";
  }
  core::TempHome* home_ = nullptr;
  fs::path folder_, db_, backups_;
};

TEST_F(LibraryOpenTest, HeaderTest) {
  const fs::path f = folder_ / "h";
  EXPECT_FALSE(hasSqliteHeader(folder_ / "missing"));
  writeBytes(f, "SQLite format 3");  // 15 bytes: too short
  EXPECT_FALSE(hasSqliteHeader(f));
  writeBytes(f, std::string("SQLite format 3") + "X");  // the 16th byte is not compared
  EXPECT_TRUE(hasSqliteHeader(f));
  // These are 16 bytes, long enough to pass the length test, so the refusal comes from the
  // differing fifteenth character.
  writeBytes(f, std::string("SQLite format 4") + '\0');
  EXPECT_FALSE(hasSqliteHeader(f));
}

TEST_F(LibraryOpenTest, CorruptionClassification) {
  EXPECT_TRUE(isSqliteCorruption(SqliteException(11, "database disk image is malformed")));
  EXPECT_TRUE(isSqliteCorruption(SqliteException(26, "file is not a database")));
  EXPECT_TRUE(isSqliteCorruption(SqliteException(11 | (1 << 8), "x")));  // SQLITE_CORRUPT_VTAB
  // Code 1 is SQLite's general error, so here the message alone decides, whatever its letter case.
  EXPECT_TRUE(isSqliteCorruption(SqliteException(1, "something MALFORMED here")));
  // Codes 5 and 6 mean that another connection holds a lock. Taking them for damage would set
  // aside a library that is merely in use.
  EXPECT_FALSE(isSqliteCorruption(SqliteException(5, "database is locked")));
  EXPECT_FALSE(isSqliteCorruption(SqliteException(6, "database table is locked")));
  // The extended code is 10 + 256 = 266; its low byte, 10, is the primary code for an I/O error.
  EXPECT_TRUE(isSqliteUnreadable(SqliteException(10 | (1 << 8), "disk I/O error")));
  // The extended code 267 is printed as its primary code: 267 & 255 = 11.
  EXPECT_EQ(corruptionText(SqliteException(11 | (1 << 8), "bad")), "sqlite 11: bad");
}

TEST_F(LibraryOpenTest, MissingOrEmptyFileIsHealthyWithoutLogs) {
  LogCapture log;
  auto missing = core::runUntilComplete(checkLibraryAtOpen(db_));
  EXPECT_EQ(missing.outcome, DbRecoveryOutcome::healthy);
  writeBytes(db_, "");
  auto empty = core::runUntilComplete(checkLibraryAtOpen(db_));
  // No backup exists in this test, which is why the empty file passes; with a healthy backup it
  // would count as damaged.
  EXPECT_EQ(empty.outcome, DbRecoveryOutcome::healthy);
  EXPECT_TRUE(fs::exists(db_));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(LibraryOpenTest, HealthyFileIsLeftAlone) {
  makeDatabase(db_, "live");
  auto result = core::runUntilComplete(checkLibraryAtOpen(db_));
  EXPECT_EQ(result.outcome, DbRecoveryOutcome::healthy);
  EXPECT_EQ(markerOf(db_), "live");
  EXPECT_FALSE(fs::exists(recoveryNoticePath(db_)));
}

TEST_F(LibraryOpenTest, RandomBytesAreQuarantinedAndReplacedByTheNewestHealthyBackup) {
  LogCapture log;
  // The noise does not begin with the SQLite header, so the check stops at the header test, which
  // gives the error text expected below.
  const std::string damaged = randomBytes(8192);
  writeBytes(db_, damaged);
  writeBytes(fs::path(db_.string() + "-wal"), "log of the damaged file");
  fs::create_directories(backups_);
  writeBytes(backups_ / "newest.db", randomBytes(4096));  // newest, damaged
  makeDatabase(backups_ / "second.db", "from second");
  makeDatabase(backups_ / "oldest.db", "from oldest");
  writeBytes(backups_ / "notes.txt", "not a backup");
  // The ages make the newest backup the damaged one. Choosing "second.db" shows both rules at
  // once: the damaged file is passed over, and of the two healthy ones the younger (20 seconds
  // against 30) wins.
  setModified(backups_ / "newest.db", 10);
  setModified(backups_ / "second.db", 20);
  setModified(backups_ / "oldest.db", 30);
  // Read before the check runs, so the expected time does not depend on anything the recovery does
  // to the backup.
  const auto secondModified = fs::last_write_time(backups_ / "second.db");

  auto result = core::runUntilComplete(checkLibraryAtOpen(db_));
  // No schema is passed, so nothing can be salvaged and the healthy backup takes the place
  // directly.
  EXPECT_EQ(result.outcome, DbRecoveryOutcome::restoredFromBackup);
  EXPECT_EQ(result.error, "file header is not SQLite");
  EXPECT_EQ(result.backupPath, (backups_ / "second.db").string());
  EXPECT_EQ(markerOf(db_), "from second");

  // The damaged file and its log were set aside together.
  ASSERT_TRUE(result.quarantinePath);
  EXPECT_EQ(readAll(*result.quarantinePath), damaged);
  EXPECT_EQ(readAll(*result.quarantinePath + "-wal"), "log of the damaged file");
  // A log left here would lie beside the restored backup, to which it does not belong.
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
  EXPECT_EQ(fs::path(*result.quarantinePath).filename().string().rfind("tamberlo.db.corrupt-", 0), 0u);

  // The notice carries the chosen backup's time.
  auto notice = nlohmann::json::parse(readAll(recoveryNoticePath(db_)));
  EXPECT_EQ(notice["outcome"], "restoredFromBackup");
  // The file clock has its own epoch and may tick finer than WallTime, so the time is converted
  // and cut to WallTime's precision before both are compared as text.
  const auto modified = std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(secondModified));
  EXPECT_EQ(notice["backup_modified"], isoLocalTime(modified));
  EXPECT_TRUE(notice.contains("detected_at"));
  auto parsed = DbRecoveryNotice::fromJson(readAll(recoveryNoticePath(db_)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->outcome, DbRecoveryOutcome::restoredFromBackup);

  EXPECT_TRUE(log.has("db_recovery", "Local database is corrupt at open — recovering"));
  EXPECT_TRUE(log.has("db_recovery", "integrity_check"));
  EXPECT_TRUE(log.has("db_recovery", "restored from auto-backup"));
}

TEST_F(LibraryOpenTest, WithoutBackupsTheLibraryStartsEmptyAndAnOldNoticeIsReplaced) {
  // With a valid header in front of the noise, the file passes the header test and must be found
  // damaged by SQLite itself.
  writeBytes(db_, std::string("SQLite format 3") + '\0' + randomBytes(4000));
  writeBytes(recoveryNoticePath(db_), R"({"outcome":"restoredFromBackup","detected_at":"2020-01-01T00:00:00.000"})");
  auto result = core::runUntilComplete(checkLibraryAtOpen(db_));
  EXPECT_EQ(result.outcome, DbRecoveryOutcome::resetToEmpty);
  ASSERT_TRUE(result.error);
  // With neither a backup nor a schema nothing is put back; the free name lets the next open
  // create a new library.
  EXPECT_FALSE(fs::exists(db_));
  auto notice = nlohmann::json::parse(readAll(recoveryNoticePath(db_)));
  EXPECT_EQ(notice["outcome"], "resetToEmpty");
  // The older notice named a restore. The missing key shows that the file was replaced as a whole
  // and that nothing claims a backup was used.
  EXPECT_FALSE(notice.contains("backup_modified"));
}

TEST_F(LibraryOpenTest, PruningDeletesOnlyCopiesThatHoldNoData) {
  // Names and times disagree on purpose: the file times decide which copy is the newest.
  struct Copy {
    std::string name;
    int age;
    bool kept;
  };
  // The second copy is the youngest of the four (100 seconds) and still goes, because the copy set
  // aside by this run is younger. The fourth is the oldest and stays, because what cannot be read
  // may hold songs.
  const std::vector<Copy> copies = {
      {"tamberlo.db.corrupt-20300101T000000", 400, false},  // one byte
      {"tamberlo.db.corrupt-20200101T000000", 100, false},  // readable, every table empty
      {"tamberlo.db.corrupt-20250101T000000", 300, true},   // readable, one row
      {"tamberlo.db.corrupt-20190101T000000", 500, true},   // unreadable: may hold anything
  };
  writeBytes(folder_ / copies[0].name, "x");
  // The listing at the end matches side files too, so this log must disappear together with its
  // copy.
  writeBytes(folder_ / (copies[0].name + "-wal"), "");
  {
    Connection c = Connection::open((folder_ / copies[1].name).string());
    c.exec("CREATE TABLE marker (v TEXT); CREATE TABLE other (v TEXT)");
  }
  makeDatabase(folder_ / copies[2].name, "rows");
  writeBytes(folder_ / copies[3].name, randomBytes(8192));
  // Ages are set after all the writing, since each write would move a file's time to the present.
  for (const auto& c : copies) setModified(folder_ / c.name, c.age);
  writeBytes(db_, randomBytes(100));
  auto result = core::runUntilComplete(checkLibraryAtOpen(db_));
  std::vector<std::string> kept;
  for (const auto& c : copies)
    if (c.kept) kept.push_back(c.name);
  kept.push_back(fs::path(*result.quarantinePath).filename().string());  // the newest, however empty
  std::sort(kept.begin(), kept.end());
  // The whole list is compared, so a copy deleted wrongly and one kept wrongly both fail here.
  EXPECT_EQ(namesIn(folder_, "tamberlo.db.corrupt-"), kept);
}

// A library of `rows` marker rows in write-ahead-log mode whose second page is then overwritten,
// as damage may leave it; gives its bytes.
std::string makeDamagedLibrary(const fs::path& file, int rows) {
  {
    Connection c = Connection::open(file.string());
    c.exec("PRAGMA journal_mode = WAL; CREATE TABLE marker (v TEXT)");
    // One transaction around the loop makes a single commit instead of one for each row.
    inTransaction(c, [&] {
      for (int i = 0; i < rows; ++i) c.execute("INSERT INTO marker (v) VALUES (?)", {SqlValue("song " + std::to_string(i))});
    });
  }
  // The connection has closed by now. The last close in write-ahead-log mode folds the log into
  // the file, so the bytes read here hold all the rows.
  std::string bytes = readAll(file);
  const std::string noise = randomBytes(4096);
  // With SQLite's default page size of 4096, page 1 covers bytes 0 to 4095 and page 2 begins at
  // 4096. The header in page 1 stays intact, so only a check that reads further finds the damage.
  // The file must be longer than one page, or the replacement throws.
  bytes.replace(4096, noise.size(), noise);
  writeBytes(file, bytes);
  return bytes;
}

TEST_F(LibraryOpenTest, RepeatedDamageNeverDeletesTheOnlyCopyOfALibrary) {
  // No backup: the first damage sets aside the library of 1,000 songs, and the next two the
  // half-written empty libraries that replaced it.
  const std::string library = makeDamagedLibrary(db_, 1000);
  const auto first = core::runUntilComplete(checkLibraryAtOpen(db_));
  ASSERT_EQ(first.outcome, DbRecoveryOutcome::resetToEmpty);
  std::optional<std::string> last;
  for (int i = 0; i < 2; ++i) {
    // Each round writes 15 + 1 + 500 = 516 bytes, too few to hold a row, so such a copy may be
    // pruned once a newer one exists.
    writeBytes(db_, std::string("SQLite format 3") + '\0' + randomBytes(500));
    last = core::runUntilComplete(checkLibraryAtOpen(db_)).quarantinePath;
  }
  EXPECT_EQ(readAll(*first.quarantinePath), library);
  ASSERT_TRUE(last);
  // Three copies were made and two remain: the full library, because it may hold data, and the
  // last one, because it is the newest. The copy of the first round is gone.
  EXPECT_EQ(namesIn(folder_, "tamberlo.db.corrupt-"),
            (std::vector<std::string>{fs::path(*first.quarantinePath).filename().string(),
                                      fs::path(*last).filename().string()}));
}

TEST_F(LibraryOpenTest, HealthChecksLeaveTheFileAndItsFolderAsTheyWere) {
  const std::string damaged = makeDamagedLibrary(db_, 1000);
  const auto before = namesIn(folder_, "");
  // A value here is the failure text, so true means that damage was found.
  EXPECT_TRUE(quickCheckLibrary(db_));
  EXPECT_NE(integrityCheckSummary(db_), "ok");
  EXPECT_TRUE(quarantinedCopyMayHoldData(db_));
  EXPECT_EQ(namesIn(folder_, ""), before);  // no "-wal", no "-shm"
  EXPECT_EQ(readAll(db_), damaged);

  // A file whose rows are only in its log, as a crash leaves it (without its "-shm" file): the
  // checks read the log too, and still make nothing beside the file.
  fs::remove(db_);
  {
    const fs::path source = home_->root() / "source.db";
    Connection writer = Connection::open(source.string());
    // Switching off automatic checkpoints keeps the table and its row in the log; otherwise SQLite
    // could fold them into the file during the writing.
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE marker (v TEXT);");
    writer.execute("INSERT INTO marker (v) VALUES ('in log')");
    // Copied while the writer is still open, because its close would fold the log into the file
    // and remove it. The "-shm" file is left out on purpose.
    fs::copy_file(source, db_);
    fs::copy_file(source.string() + "-wal", db_.string() + "-wal");
  }
  const std::string file = readAll(db_), log = readAll(db_.string() + "-wal");
  const auto withLog = namesIn(folder_, "");
  // No value means healthy.
  EXPECT_EQ(quickCheckLibrary(db_), std::nullopt);
  EXPECT_TRUE(quarantinedCopyMayHoldData(db_));  // its one row is in the log
  EXPECT_EQ(namesIn(folder_, ""), withLog);
  EXPECT_EQ(readAll(db_), file);
  EXPECT_EQ(readAll(db_.string() + "-wal"), log);
}

TEST_F(LibraryOpenTest, StagedRestoreReplacesTheLiveFileAndDropsItsLog) {
  LogCapture log;
  makeDatabase(db_, "old");
  writeBytes(db_.string() + "-wal", "");
  writeBytes(db_.string() + "-shm", "");
  makeDatabase(folder_ / kRestorePendingFileName, "restored");
  core::runUntilComplete(applyPendingSidecarRestore(folder_));
  // The staged database must be read without the old one's log, which would otherwise be paired
  // with a file it was not written for.
  EXPECT_EQ(markerOf(db_), "restored");
  EXPECT_FALSE(fs::exists(folder_ / kRestorePendingFileName));
  EXPECT_TRUE(log.has("backup_restore", "Sidecar restore applied at startup (pending → live)"));
  // Nothing staged: nothing happens.
  log.entries.clear();
  core::runUntilComplete(applyPendingSidecarRestore(folder_));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(LibraryOpenTest, StagedRestoreFoldsTheOldLogBeforeDroppingIt) {
  // The old database has committed pages only in its log; if the swap stopped after the log was
  // removed, the old file must still hold them.
  {
    // The writer stays open during the copying below, so its log is still there to copy.
    const fs::path source = folder_ / "source.db";
    Connection writer = Connection::open(source.string());
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE marker (v TEXT);");
    writer.execute("INSERT INTO marker (v) VALUES ('in log')");
    // A copy taken as a crash would leave it: the row is only in the log.
    fs::copy_file(source, db_);
    fs::copy_file(source.string() + "-wal", db_.string() + "-wal");
  }
  // A staged file that cannot be renamed into place (a folder) makes the swap fail after the log step.
  fs::create_directories(folder_ / kRestorePendingFileName / "x");
  LogCapture log;
  core::runUntilComplete(applyPendingSidecarRestore(folder_));
  EXPECT_TRUE(log.has("backup_restore", "Sidecar restore swap-in failed at startup"));
  // Checked before the marker is read: with the log gone, the row found next can only come from
  // the file itself, which proves that it was folded in first.
  EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
  EXPECT_EQ(markerOf(db_), "in log");
}

// A staged restore of the database and two folders, the live ones holding "old", the staged "new".
class StagedRestoreSwapTest : public LibraryOpenTest {
 protected:
  // The base set-up runs first, because both folders are derived from the home and library paths
  // it fills in. One folder lies inside the library folder and one outside, so the swap has to
  // work in two places.
  void SetUp() override {
    LibraryOpenTest::SetUp();
    a_ = home_->root() / "data/attachments";
    b_ = folder_ / "synced";
    stage();
  }
  // Builds everything from nothing, so it can be called again between runs; whatever an
  // interrupted swap left in the two parent folders is wiped.
  void stage() {
    for (const auto& dir : {folder_, a_.parent_path()}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    makeDatabase(db_, "old");
    writeBytes(db_.string() + "-wal", "");
    for (const auto& f : {a_, b_}) {
      fs::create_directories(f);
      writeBytes(f / "file", "old");
      fs::create_directories(stagedFolderFor(f));
      writeBytes(stagedFolderFor(f) / "file", "new");
    }
    makeDatabase(folder_ / kRestorePendingFileName, "new");
    // The list tells the swap which folders to exchange along with the database.
    writeRestoreFolderList(folder_, {a_, b_});
  }
  // "old" or "new" when the database and both folders agree; "mixed" otherwise.
  std::string libraryState() {
    // The database's marker row and the folders' files use the same words, so they can be compared
    // directly.
    const std::string db = markerOf(db_);
    for (const auto& f : {a_, b_})
      if (readAll(f / "file") != db) return "mixed";
    return db;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& dir : {folder_, a_.parent_path()})
      for (const auto& e : fs::directory_iterator(dir)) {
        const auto n = e.path().filename().string();
        // Looks only at the top level of the two parent folders, where staged items and
        // half-written parts would lie.
        if (n.find(".restore_") != std::string::npos || n.find(".part") != std::string::npos) out.push_back(n);
      }
    return out;
  }
  fs::path a_, b_;
};

TEST_F(StagedRestoreSwapTest, ProcessKilledAtEachStepLeavesTheLibraryOldOrNewAndNothingBehind) {
  for (const char* at : {"folder_aside", "folder_in", "db_aside", "db_commit", "cleanup"}) {
    // A step that happens once for each folder can be interrupted at its first or second
    // occurrence. Where a step comes up only once, the count never reaches 2 and the child
    // finishes the swap, which must pass the same checks.
    for (int nth = 1; nth <= 2; ++nth) {
      SCOPED_TRACE(std::string(at) + " #" + std::to_string(nth));
      stage();
      // The child works on the same files as the parent, in its own process. It leaves by a kill
      // or by _exit, so it does not run the rest of the test or the parent's exit handlers.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int seen = 0;
        completeStagedRestore(folder_, [&](std::string_view step) {
          // SIGKILL cannot be caught, so no destructor or rollback runs and the files stay exactly
          // as they were at that step. The count rises only when the step's name matches.
          if (step == at && ++seen == nth) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
      }
      // The status is collected but not examined, since the child may have been killed or may have
      // finished.
      int status = 0;
      ::waitpid(child, &status, 0);
      // The next start finishes (or clears) what the killed run left.
      core::runUntilComplete(applyPendingSidecarRestore(folder_));
      const auto state = libraryState();
      EXPECT_TRUE(state == "old" || state == "new") << state;
      // The commit marker existed: every interrupted swap rolls forward.
      EXPECT_EQ(state, "new");
      EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    }
  }
}

TEST_F(StagedRestoreSwapTest, FailedRenameMovesEverythingBackAndKeepsTheStagedRestore) {
  // The live database's name is held by a folder: the commit rename fails.
  fs::remove(db_);
  // A plain file cannot be renamed over a folder, so the swap fails only when it reaches the
  // database, after the folders have had their turn.
  fs::create_directories(db_ / "x");
  EXPECT_THROW(completeStagedRestore(folder_), fs::filesystem_error);
  // Both folders hold their old content again, so a failed commit does not leave new folders
  // beside an old database.
  EXPECT_EQ(readAll(a_ / "file"), "old");
  EXPECT_EQ(readAll(b_ / "file"), "old");
  // The staged database and folders are back in their places, so a later start can try the swap
  // again.
  EXPECT_TRUE(fs::exists(folder_ / kRestorePendingFileName));
  EXPECT_EQ(readAll(stagedFolderFor(a_) / "file"), "new");
  EXPECT_TRUE(fs::exists(db_.string() + "-wal"));
}

TEST_F(StagedRestoreSwapTest, AbandonedStagingIsClearedAndTheLibraryStaysOld) {
  // The staged database under its final name is what commits a restore. Without it the staged
  // folders and the ".part" file are only remains, and the swap must clear them instead of
  // applying them.
  fs::remove(folder_ / kRestorePendingFileName);
  makeDatabase(withSuffix(folder_ / kRestorePendingFileName, ".part"), "half");
  EXPECT_EQ(completeStagedRestore(folder_), StagedRestoreOutcome::leftoversCleared);
  EXPECT_EQ(libraryState(), "old");
  EXPECT_TRUE(leftovers().empty());
}

// The unreadable-file check, run by the test below as an unprivileged user.
TEST(LibraryOpenUnprivileged, UnreadableFileChild) {
  const char* path = std::getenv("QZV_UNREADABLE_DB");
  // In an ordinary run the variable is not set and the test skips itself; only the parent test
  // names a file for it.
  if (!path) GTEST_SKIP() << "run by UnreadableFileRaisesUnreachableAndChangesNothing";
  try {
    core::runUntilComplete(checkLibraryAtOpen(path));
    FAIL() << "no error";
  } catch (const LibraryUnreachableException& e) {
    // Error 13 is "permission denied": the failure came from the file system, before SQLite could
    // judge the content.
    EXPECT_EQ(e.record().detail, "filesystem_error os=13");
    EXPECT_EQ(e.record().path, path);
  }
}

TEST_F(LibraryOpenTest, UnreadableFileRaisesUnreachableAndChangesNothing) {
  // The content is damaged as well, so a check that took the failed read for damage would have set
  // the file aside.
  const std::string content = std::string("SQLite format 3") + '\0' + randomBytes(4000);
  writeBytes(db_, content);
  ::chmod(db_.c_str(), 0);
  // Permission bits do not stop root, so as root the same check would read the file and find it
  // damaged.
  if (::geteuid() != 0) {
    EXPECT_THROW(core::runUntilComplete(checkLibraryAtOpen(db_)), LibraryUnreachableException);
  } else {
    // Root reads every file: run the check again as nobody.
    openPathTo(db_);
    EXPECT_TRUE(passesAsNobody("LibraryOpenUnprivileged.UnreadableFileChild", "QZV_UNREADABLE_DB=" + db_.string()));
  }
  ::chmod(db_.c_str(), 0644);
  // Reading needs the permissions that were put back just above; without them the comparison would
  // see an empty string.
  EXPECT_EQ(readAll(db_), content);
  EXPECT_TRUE(namesIn(folder_, "tamberlo.db.corrupt-").empty());
  EXPECT_FALSE(fs::exists(recoveryNoticePath(db_)));
}

// The set-aside check, run by the test below as an unprivileged user in a folder it cannot write.
TEST(LibraryOpenUnprivileged, UnmovableDamagedFileChild) {
  const char* path = std::getenv("QZV_UNMOVABLE_DB");
  if (!path) GTEST_SKIP() << "run by ADamagedFileThatCannotBeSetAsideIsNeverOverwritten";
  // The damage is found, but the file cannot be moved away. The check has to fail here, since
  // putting anything in its place would destroy the only copy.
  EXPECT_THROW(core::runUntilComplete(checkLibraryAtOpen(path)), LibraryUnreachableException);
}

TEST_F(LibraryOpenTest, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
  // Only root can start the child as another user, and the test has no other way to make the
  // folder unwritable for the check.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another user";
  const std::string damaged = randomBytes(4096);
  writeBytes(db_, damaged);
  ::chmod(db_.c_str(), 0644);
  // Nobody may read the file but not rename it or write beside it.
  openPathTo(db_);
  EXPECT_TRUE(passesAsNobody("LibraryOpenUnprivileged.UnmovableDamagedFileChild", "QZV_UNMOVABLE_DB=" + db_.string()));
  // Compared as a plain truth value, so that a failure does not print 4,096 bytes of noise.
  EXPECT_TRUE(readAll(db_) == damaged) << "the damaged file changed";
  EXPECT_TRUE(namesIn(folder_, "tamberlo.db.corrupt-").empty());
}

TEST(LibraryOpenTimes, TextForms) {
  std::tm parts{};
  // Years count from 1900 and months from 0, so 125 and 0 stand for January 2025.
  parts.tm_year = 125;
  parts.tm_mon = 0;
  parts.tm_mday = 5;
  parts.tm_hour = 9;
  parts.tm_min = 30;
  parts.tm_sec = 7;
  // A negative value lets mktime work out daylight saving itself, so 09:30:07 is the local time in
  // whatever zone the test runs.
  parts.tm_isdst = -1;
  const WallTime t = WallTime(std::chrono::seconds(std::mktime(&parts)));
  EXPECT_EQ(compactTimestamp(t), "20250105T093007");
  // 120 milliseconds leave no odd microseconds, so three digits are enough; the 120,005
  // microseconds below need all six.
  EXPECT_EQ(isoLocalTime(t + std::chrono::milliseconds(120)), "2025-01-05T09:30:07.120");
  EXPECT_EQ(isoLocalTime(t + std::chrono::microseconds(120005)), "2025-01-05T09:30:07.120005");
}

}  // namespace
}  // namespace qzv::database
