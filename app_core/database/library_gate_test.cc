// Tests of start-up steps that prepare the library folder before anything opens the database.
#include "database/library_gate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <fstream>

#include "core/completer.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/sqlite.h"
#include "database/storage_log.h"
#include "database/test_library.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

void writeFileBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Events {
  std::vector<storage_log::Entry> entries;
  storage_log::Observer previous;
  Events() {
    previous = storage_log::setObserver([this](const storage_log::Entry& e) { entries.push_back(e); });
  }
  ~Events() { storage_log::setObserver(previous); }
  std::vector<std::string> on(const std::string& channel) const {
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.channel == channel) out.push_back(e.message + (e.data.empty() ? "" : ":" + e.data.front().second.toString()));
    return out;
  }
};

class LibraryGateTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    documents_ = home_->root() / "Documents";
    library_ = documents_ / kLibraryFolderName;
    prefs_ = core::runUntilComplete(core::PreferenceStore::obtain());
  }
  core::TempHome* home_ = nullptr;
  fs::path documents_, library_;
  std::shared_ptr<core::PreferenceStore> prefs_;
};

TEST_F(LibraryGateTest, AReadableLibraryPassesWithoutANotice) {
  Events events;
  fs::create_directories(library_);
  writeFileBytes(library_ / "tamberlo.db", "");  // empty: passes without being read
  bool shown = false;
  core::runUntilComplete(awaitReachableLibrary("Tamberlo Korvel", [&](auto&&...) { shown = true; }));
  EXPECT_FALSE(shown);
  EXPECT_TRUE(events.on("db").empty());
}

TEST_F(LibraryGateTest, AnUnreadableLogHoldsTheStartUntilARetrySucceeds) {
  Events events;
  fs::create_directories(library_ / "tamberlo.db-wal");  // cannot be read as a file
  writeFileBytes(library_ / "tamberlo.db", "SQLite format 3");

  std::optional<LibraryUnreachable> shown;
  std::function<void()> onReachable;
  LibraryProbe probe;
  bool passed = false;
  core::Completer<void> shownSignal, passedSignal;
  auto gate = [](UnreachableNoticePresenter presenter, bool* done, core::Completer<void> signal) -> core::Task<void> {
    co_await awaitReachableLibrary("Tamberlo Korvel", std::move(presenter));
    *done = true;
    signal.complete();
  };
  core::spawn(gate(
      [&](const std::string&, const LibraryUnreachable& record, LibraryProbe p, std::function<void()> done) {
        shown = record;
        probe = std::move(p);
        onReachable = std::move(done);
        shownSignal.complete();
      },
      &passed, passedSignal));
  core::runUntilComplete(shownSignal.future());
  EXPECT_EQ(shown->path, (library_ / "tamberlo.db-wal").string());
  EXPECT_EQ(shown->detail, "filesystem_error os=21");
  EXPECT_EQ(events.on("db"), (std::vector<std::string>{"library unreachable — startup notice:other"}));

  // A retry that still fails keeps waiting; one that passes lets the start go on.
  EXPECT_TRUE(core::runUntilComplete(probe()));
  core::drainMainLoop();
  EXPECT_FALSE(passed);
  fs::remove(library_ / "tamberlo.db-wal");
  EXPECT_FALSE(core::runUntilComplete(probe()));
  onReachable();
  onReachable();  // later calls are ignored
  core::runUntilComplete(passedSignal.future());
  EXPECT_TRUE(passed);
  EXPECT_EQ(events.on("db").back(), "library reachable again — starting");
}

TEST_F(LibraryGateTest, AFolderThatCannotBeObtainedIsReportedWithTheErrorsPath) {
  // The documents folder is gone (a drive that is not mounted): nothing is created.
  fs::remove_all(documents_);
  auto record = core::runUntilComplete(probeLibraryReachable());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, library_.string());
  EXPECT_FALSE(fs::exists(library_));
}

TEST_F(LibraryGateTest, MoveSkipsWhatTheLibraryAlreadyHasAndMovesTheRest) {
  Events events;
  fs::create_directories(library_);
  writeFileBytes(documents_ / "tamberlo.db", "old copy");
  writeFileBytes(documents_ / "tamberlo.db-wal", "old log");
  writeFileBytes(library_ / "tamberlo.db", "current");
  fs::create_directories(documents_ / "downloaded_fonts" / "family");
  writeFileBytes(documents_ / "downloaded_fonts" / "family" / "a.ttf", "font");

  core::runUntilComplete(migrateLibraryToDocuments(*prefs_));
  // The library's own database stays, and the old log never lands beside it.
  EXPECT_EQ(std::ifstream(library_ / "tamberlo.db").rdbuf() ? true : false, true);
  EXPECT_TRUE(fs::exists(documents_ / "tamberlo.db"));
  EXPECT_TRUE(fs::exists(documents_ / "tamberlo.db-wal"));
  EXPECT_FALSE(fs::exists(library_ / "tamberlo.db-wal"));
  EXPECT_TRUE(fs::exists(library_ / "downloaded_fonts" / "family" / "a.ttf"));
  EXPECT_FALSE(fs::exists(documents_ / "downloaded_fonts"));
  EXPECT_EQ(prefs_->getBool(kDocumentsMigrationDoneKey), true);
  EXPECT_EQ(events.on("docs_migration"),
            (std::vector<std::string>{"skip_dst_exists:tamberlo.db", "moved_dir:downloaded_fonts", "done"}));

  // Done once: a second run does nothing.
  events.entries.clear();
  writeFileBytes(documents_ / "tamberlo.db-shm", "");
  core::runUntilComplete(migrateLibraryToDocuments(*prefs_));
  EXPECT_TRUE(events.entries.empty());
}

TEST_F(LibraryGateTest, MoveCarriesTheDatabaseWithItsCommittedLog) {
  {
    Connection c = Connection::open((documents_ / "tamberlo.db").string());
    c.exec("PRAGMA journal_mode = WAL; CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('kept');");
    core::runUntilComplete(migrateLibraryToDocuments(*prefs_));
  }
  EXPECT_FALSE(fs::exists(documents_ / "tamberlo.db"));
  Connection moved = Connection::open((library_ / "tamberlo.db").string());
  EXPECT_EQ(moved.queryValue("SELECT v FROM marker")->text(), "kept");
}

TEST_F(LibraryGateTest, AFirstStartSetsThePreferenceWithoutDone) {
  Events events;
  core::runUntilComplete(migrateLibraryToDocuments(*prefs_));
  EXPECT_EQ(prefs_->getBool(kDocumentsMigrationDoneKey), true);
  EXPECT_TRUE(events.on("docs_migration").empty());
}

TEST_F(LibraryGateTest, CopyingATreeSkipsLinks) {
  const fs::path from = home_->root() / "from";
  fs::create_directories(from / "sub");
  writeFileBytes(from / "sub" / "b.otf", "b");
  writeFileBytes(from / "a.ttf", "a");
  fs::create_symlink(from / "a.ttf", from / "link.ttf");
  copyTree(from, home_->root() / "to");
  EXPECT_TRUE(fs::exists(home_->root() / "to" / "a.ttf"));
  EXPECT_TRUE(fs::exists(home_->root() / "to" / "sub" / "b.otf"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_->root() / "to" / "link.ttf")));
}

std::string readFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LibraryGateTest, ALibraryFromANewerBuildHoldsTheStartAndStaysUntouched) {
  fs::create_directories(library_);
  const fs::path file = library_ / "tamberlo.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = 45;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = readFileBytes(file);
  EXPECT_EQ(headerSchemaVersion(file), 45);

  Events events;
  auto record = core::runUntilComplete(probeLibraryReachable());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->cause, LibraryUnreachableCause::newerVersion);
  EXPECT_EQ(record->path, file.string());
  EXPECT_EQ(record->detail, "version 45, supported 38");
  EXPECT_EQ(readFileBytes(file), before);
  EXPECT_FALSE(fs::exists(library_ / "tamberlo.db-wal"));
  EXPECT_FALSE(fs::exists(library_ / "tamberlo.db-shm"));

  // An empty file and a file that is not a database pass (the open deals with them).
  for (const std::string& bytes : {std::string(), std::string("not a database")}) {
    writeBytes(file, bytes);
    EXPECT_EQ(headerSchemaVersion(file), std::nullopt);
    EXPECT_FALSE(core::runUntilComplete(probeLibraryReachable()));
  }
}

// The probe of a library that cannot be written, run by the test below as an unprivileged user.
TEST(LibraryGateUnprivileged, ReadOnlyLibraryChild) {
  // "<library folder>|<the path the probe should name>"
  const char* given = std::getenv("QZV_READONLY_LIBRARY");
  if (!given) GTEST_SKIP() << "run by ALibraryThatCannotBeWrittenHoldsTheStartWithItsPath";
  const std::string text(given);
  const auto bar = text.find('|');
  const auto record = probeLibraryFiles(text.substr(0, bar));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->cause, LibraryUnreachableCause::readOnly) << record->detail;
  EXPECT_EQ(record->path, text.substr(bar + 1));
  EXPECT_EQ(record->detail, "filesystem_error os=13");
}

// A library that can be read but not written is told on the notice screen with the path that
// cannot be written, and nothing in it changes. The probe runs as an unprivileged user: file
// permissions do not stop root.
TEST_F(LibraryGateTest, ALibraryThatCannotBeWrittenHoldsTheStartWithItsPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another user";
  fs::create_directories(library_);
  const fs::path file = library_ / "tamberlo.db";
  {
    Connection c = Connection::open(file.string());
    c.exec("CREATE TABLE songs(id); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
           "INSERT INTO songs SELECT i FROM n");
  }
  const std::string before = readFileBytes(file);
  openPathTo(file);
  struct Case {
    const char* name;
    mode_t folder, database;
    fs::path reported;
  };
  for (const Case& c : {Case{"read-only folder", 0555, 0666, library_}, Case{"read-only file", 0777, 0444, file}}) {
    SCOPED_TRACE(c.name);
    ::chmod(library_.c_str(), c.folder);
    ::chmod(file.c_str(), c.database);
    EXPECT_TRUE(passesAsNobody("LibraryGateUnprivileged.ReadOnlyLibraryChild",
                               "QZV_READONLY_LIBRARY=" + library_.string() + "|" + c.reported.string()));
    ::chmod(library_.c_str(), 0755);
    EXPECT_EQ(readFileBytes(file), before);
    // Nothing was made beside the library.
    EXPECT_EQ(std::distance(fs::directory_iterator(library_), fs::directory_iterator()), 1);
  }
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(core::runUntilComplete(probeLibraryReachable()));
}

}  // namespace
}  // namespace qzv::database
