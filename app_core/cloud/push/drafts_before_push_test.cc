// Tests of the work before a push: the bands of the songs with unsaved text are pulled once each,
// the open screen's edit is saved first, then every draft, and a failing draft does not stop the
// others.
#include "cloud/push/drafts_before_push.h"

#include <gtest/gtest.h>

#include "cloud/engine/sync_engine.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

struct RecordingDrafts final : DraftsBeforePush {
  std::vector<std::string> text, all, flushed;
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
  std::vector<std::string> pulled;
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
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("INSERT INTO band_songs (id, band_id, song_id, payload) VALUES ('c1', 'b1', 's1', '{}'), "
           "('c2', 'b1', 's2', '{}'), ('c3', 'b2', 's3', '{}');"
           "INSERT INTO band_songs (id, band_id, song_id, payload, deleted_at) VALUES ('c4', 'b3', 's1', '{}', 5);");
  }));
  // Signed out (no client): no song is read from the server.
  SyncEngine engine(*db_, tables_, [] { return std::shared_ptr<BackendClient>(); }, {});
  RecordingDrafts drafts;
  drafts.text = {"s1", "s2"};
  drafts.all = {"broken", "s1", "s2", "s4"};
  RecordingBands bands;
  core::runUntilComplete(engine.flushDraftsBeforePush(drafts, bands));
  EXPECT_EQ(bands.pulled, (std::vector<std::string>{"b1"}));
  EXPECT_TRUE(drafts.screenSaved);
  EXPECT_EQ(drafts.flushed, (std::vector<std::string>{"s1", "s2", "s4"}));
}

TEST_F(DraftsBeforePushTest, WithoutUnsavedTextNothingIsPulled) {
  SyncEngine engine(*db_, tables_, [] { return std::shared_ptr<BackendClient>(); }, {});
  RecordingDrafts drafts;
  drafts.all = {"s9"};  // display settings only
  RecordingBands bands;
  core::runUntilComplete(engine.flushDraftsBeforePush(drafts, bands));
  EXPECT_TRUE(bands.pulled.empty());
  EXPECT_EQ(drafts.flushed, (std::vector<std::string>{"s9"}));
}

}  // namespace
}  // namespace qzv::cloud
