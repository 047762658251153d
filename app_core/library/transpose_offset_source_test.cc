// Tests of the transposition source of the song on screen over a real library: the rule's cases,
// and the source following writes and changes of the song, the set list and its active entry.
#include "library/transpose_offset_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/task.h"
#include "database/test_library.h"
#include "library/current_song.h"

namespace qzv::library {
namespace {

using database::Connection;
using Source = TransposeOffsetSource;

class TransposeOffsetSourceTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    exec(
        "INSERT INTO songs (id, title, song_key, chordpro_text) VALUES ('keyed', 'Keyed', 'G', '[G]a'),"
        " ('plain', 'Plain', NULL, '[C]b');"
        "INSERT INTO setlists (id, title, band_id) VALUES ('own', 'Own list', NULL), ('gig', 'Band gig', 'band1');");
    source_ = std::make_unique<TransposeOffsetSourceNotifier>(song_, setlist_, entry_, *db_);
  }
  void TearDown() override {
    source_.reset();
    TempLibraryTest::TearDown();
  }
  void exec(const std::string& sql) {
    core::runUntilComplete(db_->run([sql](Connection& c) { c.exec(sql); }));
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      core::runUntilComplete(db_->run([](Connection&) {}));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      core::drainMainLoop();
    }
  }
  void show(const std::string& songId, std::optional<std::string> setlistId) {
    Song song;
    song.id = songId;
    if (songId == "keyed") song.songKey = "G";
    song_.set(song);
    setlist_.set(std::move(setlistId));
    settle();
  }
  Source source() const { return source_->state(); }

  core::Notifier<std::optional<Song>> song_{std::nullopt};
  core::Notifier<std::optional<std::string>> setlist_{std::nullopt};
  core::Notifier<std::optional<std::string>> entry_{std::nullopt};
  std::unique_ptr<TransposeOffsetSourceNotifier> source_;
};

TEST_F(TransposeOffsetSourceTest, EachStepOfTheRule) {
  exec(
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position, transpose_steps, key_override) VALUES"
      " ('e1', 'own', 'keyed', 0, 2, NULL), ('e2', 'gig', 'keyed', 0, 3, NULL),"
      " ('e3', 'own', 'plain', 1, NULL, 'D'), ('e4', 'gig', 'plain', 1, 0, 'D');"
      "INSERT INTO band_song_prefs (id, band_id, song_id, transpose_steps) VALUES ('p1', 'band1', 'keyed', -1),"
      " ('p2', 'band1', 'plain', 0), ('p3', 'other', 'plain', 4);");
  struct Case {
    std::string song;
    std::optional<std::string> setlist;
    Source expected;
    int steps;  // in effect (the songs' own are 0 here)
  };
  const Case cases[] = {
      {"keyed", std::nullopt, Source::song, 0},     // no set list selected
      {"keyed", "own", Source::setlistEntry, 2},    // the entry transposes
      {"keyed", "gig", Source::bandOverlay, -1},    // the band preference wins over the entry
      {"plain", "own", Source::song, 0},            // a key override, but the song has no key
      {"plain", "gig", Source::song, 0},            // 0 steps and another band's row transpose nothing
  };
  for (const auto& c : cases) {
    show(c.song, c.setlist);
    EXPECT_EQ(source(), c.expected) << c.song << " in " << c.setlist.value_or("no set list");
    EXPECT_EQ(source_->effective().state().steps, c.steps) << c.song << " in " << c.setlist.value_or("no set list");
    EXPECT_EQ(source_->effective().state().source, c.expected);
  }
  EXPECT_EQ(source_->effective().state().entryId, std::nullopt);
  show("keyed", "own");
  EXPECT_EQ(source_->effective().state().entryId, std::optional<std::string>("e1"));  // where a change is stored
  song_.set(std::nullopt);
  EXPECT_EQ(source(), Source::song);  // no song on screen: at once, no query
}

TEST_F(TransposeOffsetSourceTest, FollowsWritesAndTheActiveEntry) {
  exec(
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position, transpose_steps, key_override) VALUES"
      " ('first', 'own', 'keyed', 0, NULL, NULL), ('again', 'own', 'keyed', 5, NULL, 'A');");
  show("keyed", "own");
  EXPECT_EQ(source(), Source::song);  // the first entry by position says nothing
  entry_.set("again");
  settle();
  EXPECT_EQ(source(), Source::setlistEntry);  // the active entry's key override, the song has a key
  // An entry with only a key override keeps the song's own steps.
  EXPECT_EQ(source_->effective().state(), (EffectiveTranspose{0, Source::setlistEntry, "again"}));
  exec("UPDATE setlist_songs SET key_override = '' WHERE id = 'again'");
  settle();
  EXPECT_EQ(source(), Source::song);
  exec("UPDATE setlist_songs SET transpose_steps = -2 WHERE id = 'first'");
  entry_.set(std::nullopt);
  settle();
  EXPECT_EQ(source(), Source::setlistEntry);
  exec("UPDATE setlists SET band_id = 'band1' WHERE id = 'own';"
       "INSERT INTO band_song_prefs (id, band_id, song_id, transpose_steps) VALUES ('p', 'band1', 'keyed', 1)");
  settle();
  EXPECT_EQ(source(), Source::bandOverlay);
  exec("UPDATE band_song_prefs SET deleted_at = 1 WHERE id = 'p'");
  settle();
  EXPECT_EQ(source(), Source::setlistEntry);
}

// The capo just applied shows over the row's until the row has it too; another song on screen
// drops it.
TEST(DisplayedCapoOverrideTest, HoldsUntilTheRowCatchesUpOrTheSongChanges) {
  auto row = [](std::string id, std::optional<std::int64_t> capo) {
    Song s;
    s.id = std::move(id);
    s.capo = capo;
    return std::optional<Song>(s);
  };
  core::Notifier<std::optional<Song>> onScreen(row("a", 1));
  DisplayedCapoOverride shown(onScreen);
  EXPECT_FALSE(shown.state());
  shown.set(3);
  onScreen.set(row("a", 1));  // another write of the row, not yet the capo
  EXPECT_EQ(shown.state(), 3);
  onScreen.set(row("a", 3));
  EXPECT_FALSE(shown.state());
  shown.set(2);
  onScreen.set(row("b", 0));
  EXPECT_FALSE(shown.state());
  shown.set(0);
  onScreen.set(row("b", std::nullopt));  // no capo column is capo 0
  EXPECT_FALSE(shown.state());
}

}  // namespace
}  // namespace qzv::library
