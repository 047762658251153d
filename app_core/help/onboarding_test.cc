// The getting-started checklist's stored state, and the demo songs against a web site on loopback:
// digests, duplicates (archived ones count, deleted ones do not), one download at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/container.h"
#include "core/preference_store.h"
#include "database/test_library.h"
#include "help/demo_songs.h"
#include "help/getting_started.h"
#include "help/test_web_site.h"
#include "help/tours.h"

namespace qzv::help {
namespace {

using M = GettingStartedMilestone;

// Tests the checklist notifier against the real preference store, and the demo song import against
// a temporary library and a local web site. The checklist tests change the state through one
// notifier, drain the main loop so that pending writes land, then look at the stored values or
// load a second notifier. The import tests put answers into the site by path, run a download to
// its end and compare the result's counts with the rows in the database. Several tests build on
// the state left by their earlier steps, so the order of calls within a test matters.
std::shared_ptr<core::PreferenceStore> prefs() { return core::runUntilComplete(core::PreferenceStore::obtain()); }

class ChecklistTest : public database::TempLibraryTest {};

TEST_F(ChecklistTest, MilestonesMarkedBeforeTheLoadSurviveItAndDismissalIsStored) {
  // "unknown" matches no milestone. It must not show up in the loaded state, yet it has to survive
  // the next write of the list.
  core::runUntilComplete(prefs()->setStringList("getting_started_done", {"openHelp", "unknown"}));
  GettingStartedNotifier n;
  // Marked before load has read the store, so load has to merge the stored names with what is
  // already in memory instead of replacing it.
  n.markGettingStartedMilestone(M::transposeSong);
  core::runUntilComplete(n.load());
  EXPECT_EQ(n.state().done, (std::set<M>{M::openHelp, M::transposeSong}));
  EXPECT_TRUE(n.state().loaded);
  // Marking returns before its write is finished; the loop has to run before the store can be
  // compared.
  core::drainMainLoop();
  EXPECT_EQ(prefs()->read<std::vector<std::string>>("getting_started_done"),
            (std::vector<std::string>{"openHelp", "unknown", "transposeSong"}));
  // Marking again does nothing.
  n.markGettingStartedMilestone(M::transposeSong);
  n.dismiss();
  core::drainMainLoop();
  EXPECT_EQ(prefs()->read<bool>("getting_started_dismissed"), true);
  // A fresh notifier shares no memory with the first, so what it knows after load came from the
  // store.
  GettingStartedNotifier restarted;
  core::runUntilComplete(restarted.load());
  EXPECT_TRUE(restarted.state().dismissed);
  EXPECT_FALSE(checklistShown(restarted.state(), false, false));
  restarted.showAgain();
  EXPECT_TRUE(checklistShown(restarted.state(), false, false));
  restarted.resetGettingStarted();
  core::drainMainLoop();
  EXPECT_TRUE(restarted.state().done.empty());
  // A reset removes the keys; it does not store an empty list or false.
  EXPECT_FALSE(prefs()->containsKey("getting_started_done"));
  EXPECT_FALSE(prefs()->containsKey("getting_started_dismissed"));
}

TEST(Checklist, ItemsCountAsDoneByMilestoneOrByWhatTheLibraryHolds) {
  GettingStartedState s{{}, false, true};
  EXPECT_FALSE(checklistShown(GettingStartedState{}, false, false)) << "not loaded";
  EXPECT_TRUE(checklistShown(s, false, false));
  // The first flag stands for songs in the library and counts for addSong; the second stands for
  // setlists and counts for createSetlist.
  EXPECT_TRUE(checklistItemDone(s, M::addSong, true, false));
  EXPECT_FALSE(checklistItemDone(s, M::addSong, false, false));
  EXPECT_TRUE(checklistItemDone(s, M::createSetlist, false, true));
  // Three recorded milestones plus the two met by the flags below make five.
  s.done = {M::transposeSong, M::openHelp, M::downloadDemos};
  EXPECT_FALSE(checklistShown(s, true, true)) << "all five done: hidden though not dismissed";
  s.done.insert(M::addSong);
  EXPECT_TRUE(checklistItemDone(s, M::addSong, false, false)) << "a recorded milestone stays done";
  EXPECT_TRUE(countGrew(0, 3));
  EXPECT_FALSE(countGrew(3, 2));
  EXPECT_FALSE(countGrew(0, 0));
}

const std::string kShenandoah = "{title: Shenandoah}\n{artist: Traditional}\n[D]Oh Shenandoah, I [G]long to [D]see you\n";
const std::string kNoTitle = "[C]Row, row, row your [G]boat\n";

class DemoSongsTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    database::TempLibraryTest::SetUp();
    // The notifier is given just the site's address, so the test database is placed in the global
    // container before it is created.
    core::Container::global().override<database::LibraryDatabase>(db_);
    demos = std::make_shared<DemoSongsNotifier>(site.base);
    site.answers["/files/demo/songs/shenandoah.cho"] = {200, kShenandoah};
    site.answers["/files/demo/songs/row_your_boat.cho"] = {200, kNoTitle};
  }
  void manifest(const std::string& songs) { site.answers[kDemoManifestPath] = {200, R"({"songs": )" + songs + "}"}; }
  // An empty optional means that the download failed or was refused; a run that found nothing new
  // still returns a result.
  std::optional<DemoImportResult> download() { return core::runUntilComplete(demos->download()); }
  std::vector<std::pair<std::string, std::string>> titles() {
    return core::runUntilComplete(db_->run([](database::Connection& c) {
      std::vector<std::pair<std::string, std::string>> out;
      // Leaves out deleted songs but keeps archived ones. The expected lists rely on capitals
      // sorting first, so Shenandoah comes before row_your_boat.
      for (const auto& row : c.query("SELECT title, artist FROM songs WHERE deleted_at IS NULL ORDER BY title"))
        out.emplace_back(row.entries()[0].second.text(), row.entries()[1].second.text());
      return out;
    }));
  }
  HelpHost site;
  std::shared_ptr<DemoSongsNotifier> demos;
};

TEST_F(DemoSongsTest, ImportsOnceChecksDigestsExactlyAndLogsTheInserts) {
  std::string upper = sha256Of(kShenandoah);
  // std::toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  manifest(R"([{"file": "shenandoah.cho", "sha256": ")" + sha256Of(kShenandoah) + R"("},
               {"file": "row_your_boat.cho"}, {"file": "shenandoah.cho", "sha256": ")" + upper + R"("},
               {"file": "missing.cho"}, 7, {"file": 3}])");
  auto first = download();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->imported, 2);
  // The upper-case digest is turned down as a mismatch. Had it been accepted, the repeated song
  // would count as skipped and this would be 1. The missing file and the malformed entries are in
  // neither count.
  EXPECT_EQ(first->skipped, 0);
  EXPECT_TRUE(first->firstNewSongId);
  EXPECT_EQ(demos->state(), DemoDownloadState::finished);
  // The file without a title takes its name; without an artist, the empty text.
  EXPECT_EQ(titles(), (std::vector<std::pair<std::string, std::string>>{{"Shenandoah", "Traditional"},
                                                                        {"row_your_boat", ""}}));
  // One outbox entry for each of the two inserted songs.
  EXPECT_EQ(outbox().size(), 2u);
  // A second run inserts nothing and reports the songs as present.
  auto second = download();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->imported, 0);
  EXPECT_EQ(second->skipped, 2);
  EXPECT_FALSE(second->firstNewSongId);
  // Archived still counts as present; deleted does not.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.execute("UPDATE songs SET archived_at = 1 WHERE title = 'Shenandoah'");
    c.execute("UPDATE songs SET deleted_at = 1 WHERE title = 'row_your_boat'");
    return 0;
  }));
  auto third = download();
  ASSERT_TRUE(third);
  // The deleted row_your_boat is inserted anew, while the archived Shenandoah is skipped.
  EXPECT_EQ(third->imported, 1);
  EXPECT_EQ(third->skipped, 1);
}

TEST_F(DemoSongsTest, ManifestFailuresFailAndOneDownloadRunsAtATime) {
  site.answers[kDemoManifestPath] = {404, "gone"};
  EXPECT_FALSE(download());
  EXPECT_EQ(demos->state(), DemoDownloadState::failed);
  site.answers[kDemoManifestPath] = {200, R"({"songs": "no list"})"};
  EXPECT_FALSE(download());
  // Valid JSON, but a list where an object is expected.
  site.answers[kDemoManifestPath] = {200, "[1, 2]"};
  EXPECT_FALSE(download());
  // No songs: finished with nothing imported.
  site.answers[kDemoManifestPath] = {200, "{}"};
  auto none = download();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, DemoImportResult{});
  // While one runs, a second returns none at once; the first goes on.
  manifest(R"([{"file": "shenandoah.cho"}])");
  // The outer optional is empty until the coroutine ends; the inner one is the download's own
  // answer.
  std::optional<std::optional<DemoImportResult>> firstResult;
  core::spawn([](DemoSongsNotifier& n, std::optional<std::optional<DemoImportResult>>& out) -> core::Task<void> {
    out = co_await n.download();
  }(*demos, firstResult));
  // Holds without a turn of the main loop: the spawned coroutine has already run up to its first
  // wait.
  EXPECT_TRUE(demos->downloading());
  EXPECT_FALSE(download());
  while (!firstResult) g_main_context_iteration(nullptr, true);
  ASSERT_TRUE(*firstResult);
  EXPECT_EQ((*firstResult)->imported, 1);
  // Four single runs above and the spawned one make five. The refused download sent no request.
  EXPECT_EQ(site.requests[kDemoManifestPath], 5);
}

TEST_F(DemoSongsTest, ThePublishedDemoSongsMatchTheirManifest) {
  const std::filesystem::path demo = std::filesystem::path(QZV_SOURCE_DIR) / "assets" / "demo";
  // Binary mode keeps the bytes as they are on disk, which the digests depend on.
  const auto read = [](const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  site.answers[kDemoManifestPath] = {200, read(demo / "demo_songs_manifest.json"), false, "application/json; charset=utf-8"};
  for (const auto& entry : std::filesystem::directory_iterator(demo / "songs"))
    site.answers[std::string(kDemoSongsPath) + entry.path().filename().string()] = {200, read(entry.path())};
  auto result = download();
  ASSERT_TRUE(result);
  // Fails when a listed file is absent from the folder or its digest no longer fits. The number
  // has to change along with the published songs.
  EXPECT_EQ(result->imported, 4);
  EXPECT_EQ(titles().size(), 4u);
}

}  // namespace
}  // namespace qzv::help
