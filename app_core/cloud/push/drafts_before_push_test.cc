// Tests of the work before a push: the bands of the songs with unsaved text are pulled once each,
// the open screen's edit is saved first, then every draft, and a failing draft does not stop the
// others.
#include "cloud/push/drafts_before_push.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cloud/engine/sync_engine.h"
#include "library/testing/sync_engine_links.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

struct RecordingDrafts final : DraftsBeforePush {
  std::vector<std::string> text, all, flushed;
  std::string_view draftTable() const override { return "songs"; }
  bool screenSaved = false;
  std::vector<std::string> unsavedTextSongIds() override { return text; }
  std::vector<std::string> unsavedSongIds() override { return all; }
  core::Task<bool> boundarySave() override {
    screenSaved = true;
    co_return true;
  }
  core::Task<void> flushDraft(std::string id) override {
    if (id == "broken") throw std::runtime_error("disk full");
    flushed.push_back(id);
    co_return;
  }
};

struct RecordingBands final : BandPullBeforeDrafts {
  std::map<std::string, std::string> bandOfSong;
  std::vector<std::string> asked, pulled;
  core::Task<std::set<std::string>> bandsOfSongs(std::vector<std::string> ids) override {
    std::set<std::string> out;
    for (const auto& id : ids) {
      asked.push_back(id);
      if (bandOfSong.count(id)) out.insert(bandOfSong[id]);
    }
    co_return out;
  }
  core::Task<void> pullBandImmediate(std::string id) override {
    pulled.push_back(id);
    co_return;
  }
};

class DraftsBeforePushTest : public database::TempLibraryTest {
 protected:
  SyncedTables tables_;  // no rows go up here
};

TEST_F(DraftsBeforePushTest, PullsEachBandOnceThenWritesTheDrafts) {
  // Signed out (no client): no song is read from the server.
  library::testing::SyncEngineLinks links;
  SyncEngine engine(*db_, tables_, [] { return std::shared_ptr<BackendClient>(); }, library::testing::noDataKey(), links.links());
  RecordingDrafts drafts;
  drafts.text = {"s1", "s2"};
  drafts.all = {"broken", "s1", "s2", "s4"};
  RecordingBands bands;
  bands.bandOfSong = {{"s1", "b1"}, {"s2", "b1"}, {"s3", "b2"}};
  core::runUntilComplete(engine.flushDraftsBeforePush(drafts, bands));
  EXPECT_EQ(bands.asked, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(bands.pulled, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(drafts.screenSaved);
  EXPECT_EQ(drafts.flushed, (std::vector<std::string>{"s1", "s2", "s4"}));
}

TEST_F(DraftsBeforePushTest, WithoutUnsavedTextNothingIsPulled) {
  library::testing::SyncEngineLinks links;
  SyncEngine engine(*db_, tables_, [] { return std::shared_ptr<BackendClient>(); }, library::testing::noDataKey(), links.links());
  RecordingDrafts drafts;
  drafts.all = {"s9"};  // display settings only
  RecordingBands bands;
  core::runUntilComplete(engine.flushDraftsBeforePush(drafts, bands));
  EXPECT_TRUE(bands.pulled.empty());
  EXPECT_EQ(drafts.flushed, (std::vector<std::string>{"s9"}));
}

}  // namespace
}  // namespace qzv::cloud
