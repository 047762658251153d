// Tests of the song lists over a real library: shared and separate filters, the trash, the
// set-list and tag filters, and the list object kept while nothing a row shows changed.
#include "library/library_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app_state.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/test_library.h"
#include "settings/persisted_flag.h"

namespace qzv::library {
namespace {

using database::Connection;
using settings::TagFilterMode;

class LibraryListTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    exec(
        "INSERT INTO songs (id, title, artist, chordpro_text, song_content_kind, archived_at, deleted_at) VALUES "
        "('a', 'Amazing Grace', 'Trad', '[G]Amazing grace', 'chordpro', NULL, NULL),"
        "('b', 'Blackbird', 'Beatles', '[G]Blackbird singing', 'sheet', NULL, NULL),"
        "('c', 'Crazy', 'Cline', 'crazy [Am]for feeling', 'chordpro', 100, NULL),"
        "('d', 'Danny Boy', 'Trad', 'oh danny', 'chordpro', NULL, 200),"
        "('e', 'Eleanor Rigby', 'Beatles', 'all the lonely', 'chordpro', 100, "
        "300);"
        "INSERT INTO tags (id, name) VALUES ('t1', 'Rock'), ('t2', 'Slow');"
        "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('l1', 'a', 't1'), ('l2', 'a', 't2'), ('l3', 'b', 't1');"
        "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES "
        "('x1', 'sl', 'b', 0), ('x2', 'sl', 'a', 1);");
    watchers_ = std::make_unique<SongWatchers>(*db_);
    index_ = std::make_unique<LibrarySearchIndex>(*watchers_);
  }
  void TearDown() override {
    lists_.clear();
    index_.reset();
    watchers_.reset();
    TempLibraryTest::TearDown();
  }
  void exec(const std::string& sql) {
    core::runUntilComplete(db_->run([sql](Connection& c) { c.exec(sql); }));
  }
  // Lets the watched queries run after a write or a new filter: their results come back to the
  // main loop from the database thread.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      core::runUntilComplete(db_->run([](Connection&) {}));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      core::drainMainLoop();
    }
  }
  LibraryList& list(LibraryFilters& filters, SongListScope scope) {
    lists_.push_back(std::make_unique<LibraryList>(scope, filters, *watchers_, *index_, *db_));
    settle();
    // Its first rows (or its failure), however long the database thread takes (bounded).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         lists_.back()->state().state().status == LibraryListState::Status::loading &&
         std::chrono::steady_clock::now() < until;)
      settle();
    return *lists_.back();
  }
  static std::vector<std::string> ids(const LibraryList& list) {
    std::vector<std::string> out;
    if (auto songs = list.songs())
      for (const Song* s : songs->songs) out.push_back(s->id);
    return out;
  }
  using Ids = std::vector<std::string>;

  std::unique_ptr<SongWatchers> watchers_;
  std::unique_ptr<LibrarySearchIndex> index_;
  std::vector<std::unique_ptr<LibraryList>> lists_;
};

TEST_F(LibraryListTest, ScopesShareFiltersUntilKeptPerTab) {
  auto& flag = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kSeparateFiltersPerTab);
  core::runUntilComplete(flag.loaded());
  LibraryFilters filters(&flag, core::Container::global().get<core::SongListSetlistFilter>());
  auto& main = list(filters, SongListScope::library);
  auto& picker = list(filters, SongListScope::picker);
  EXPECT_EQ(ids(main), (Ids{"a", "b"}));  // live, not archived, by title

  // Typing in the picker's box filters the main list too; the archived view is shared.
  filters.filters(SongListScope::picker).searchText.set("  BLACK ");
  settle();
  EXPECT_EQ(ids(main), (Ids{"b"}));
  filters.filters(SongListScope::library).searchText.set("");
  filters.setArchivedView(true);
  settle();
  EXPECT_EQ(ids(picker), (Ids{"c"}));

  // The trash, band and set-list filters never reach the picker.
  filters.setTrashView(true);
  EXPECT_FALSE(filters.filters(SongListScope::library).archivedView.state());
  settle();
  EXPECT_EQ(ids(main), (Ids{"d", "e"}));  // deleted, archived or not
  EXPECT_EQ(ids(picker), (Ids{"a", "b"}));
  filters.filters(SongListScope::library).searchText.set("eleanor");
  settle();
  EXPECT_EQ(ids(main), (Ids{"e"}));  // the search applies in the trash

  // Kept per tab: the picker gets fresh filters of its own.
  core::runUntilComplete(flag.set(true));
  settle();
  EXPECT_EQ(ids(picker), (Ids{"a", "b"}));
  filters.filters(SongListScope::picker).searchText.set("amaz");
  settle();
  EXPECT_EQ(ids(picker), (Ids{"a"}));
  EXPECT_EQ(ids(main), (Ids{"e"}));
  core::runUntilComplete(flag.set(false));
}

TEST_F(LibraryListTest, ListObjectStaysWhileRowsLookTheSame) {
  LibraryFilters filters(nullptr, core::Container::global().get<core::SongListSetlistFilter>());
  auto& main = list(filters, SongListScope::library);
  int published = 0;
  main.watch([&](const LibraryListState&) { ++published; });
  const auto before = main.songs();
  ASSERT_TRUE(before);

  exec("UPDATE songs SET chordpro_text = '[C]new words', display_settings = '{}' WHERE id = 'a'");
  settle();
  EXPECT_EQ(main.songs(), before);  // the text is not shown in the list
  EXPECT_EQ(published, 0);

  exec("UPDATE songs SET title = 'Zebra' WHERE id = 'a'");
  settle();
  EXPECT_NE(main.songs(), before);
  EXPECT_EQ(ids(main), (Ids{"b", "a"}));
  EXPECT_EQ((*main.songs())[1].title, "Zebra");
}

// The live songs follow writes to a few rows by reading those rows, and still equal a whole read;
// the song list then names the songs of those rows as the only ones that may differ, and the
// search index that follows it with them finds what a fresh one finds. The reader, the query's
// result and the library's list hold one list object, and the list a result held before stays as
// it was.
TEST_F(LibraryListTest, AWriteToAFewSongsReadsThoseRowsAndTheListStaysAsAWholeReadGivesIt) {
  settle();
  const LiveSongsReader& reader = watchers_->liveSongsReader();
  struct Case {
    const char* what;
    std::string sql;
    bool whole;  // the whole table is read again
    std::set<std::string> named = {};  // the songs that may differ, when the rows were read alone
  };
  std::string many = "INSERT INTO songs (id, title, updated_at) VALUES ";
  for (int i = 0; i < 300; ++i) many += (i ? ", " : "") + ("('m" + std::to_string(i) + "', 'Many', 50)");
  const Case cases[] = {
      {"one column of the current song", "UPDATE songs SET rating = 5 WHERE id = 'b'", false, {"b"}},
      {"a newer time moves the song first", "UPDATE songs SET updated_at = 9999999999, title = 'Zed' WHERE id = 'a'", false, {"a"}},
      {"a new song", "INSERT INTO songs (id, title, updated_at) VALUES ('n', 'New', 1)", false, {"n"}},
      {"into the trash", "UPDATE songs SET deleted_at = 400 WHERE id = 'n'", false, {"n"}},
      {"out of the trash", "UPDATE songs SET deleted_at = NULL WHERE id = 'd'", false, {"d"}},
      {"removed for good", "DELETE FROM songs WHERE id = 'd'", false, {"d"}},
      {"replaced under the same id", "INSERT OR REPLACE INTO songs (id, title) VALUES ('b', 'Blackbird again')", false, {"b"}},
      {"more rows than are read alone", many, true},
      {"a write after that", "UPDATE songs SET artist = 'Anyone', chordpro_text = 'river' WHERE id = 'm7'", false, {"m7"}},
      {"two songs in one write", "UPDATE songs SET title = 'Twice' WHERE id IN ('m8', 'c')", false, {"m8", "c"}},
  };
  for (const Case& c : cases) {
    const int whole = reader.wholeReads(), rows = reader.rowReads();
    const auto earlier = watchers_->liveSongs().current();
    ASSERT_TRUE(earlier) << c.what;
    const std::vector<Song> earlierSongs = *earlier->songs;
    exec(c.sql);
    settle();
    const auto shown = watchers_->liveSongs().current();
    ASSERT_TRUE(shown) << c.what;
    EXPECT_EQ(reader.lastList(), shown->songs) << c.what;
    EXPECT_EQ(watchers_->libraryWithBandCopies().state(), shown->songs) << c.what;
    EXPECT_NE(earlier->songs, shown->songs) << c.what;
    EXPECT_TRUE(songListsShowSame(*earlier->songs, earlierSongs)) << c.what;
    for (std::size_t i = 0; i < earlierSongs.size(); ++i)
      EXPECT_EQ((*earlier->songs)[i].updatedAt, earlierSongs[i].updatedAt) << c.what << " at " << i;
    const auto expected = core::runUntilComplete(db_->run([](Connection& db) { return songsByRecency(db); }));
    ASSERT_EQ(shown->size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*shown)[i].id, expected[i].id) << c.what << " at " << i;
      EXPECT_EQ((*shown)[i].title, expected[i].title) << c.what << " at " << i;
      EXPECT_EQ((*shown)[i].rating, expected[i].rating) << c.what << " at " << i;
    }
    EXPECT_EQ(reader.wholeReads() - whole, c.whole ? 1 : 0) << c.what;
    if (!c.whole) EXPECT_GT(reader.rowReads(), rows) << c.what;
    const auto& change = watchers_->lastChange();
    ASSERT_EQ(change.after, watchers_->libraryWithBandCopies().state()) << c.what;
    if (c.whole) {
      EXPECT_FALSE(change.edit) << c.what;
    } else {
      ASSERT_TRUE(change.edit) << c.what;
      std::set<std::string> named;
      for (std::uint32_t j : change.edit->removedAt) named.insert((*change.before)[j].id);
      for (std::uint32_t i : change.edit->insertedAt) named.insert((*change.after)[i].id);
      EXPECT_EQ(named, c.named) << c.what;
    }
    // The index takes a whole read in on its worker: on a slow machine (two cores, a sanitizer
    // build) that can outlast the settling above.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         index_->building() && std::chrono::steady_clock::now() < until;)
      settle();
    const auto followed = index_->index().state();
    ASSERT_TRUE(followed) << c.what;
    ASSERT_EQ(followed->shared(), change.after) << c.what;
    const SongSearchIndex fresh(change.after);
    for (const char* query : {"", "zed", "river", "twice", "blackbird", "new", "many"}) {
      SongFilterInput input;
      input.query = query;
      const auto a = filterAndSortSongs(*followed, input), b = filterAndSortSongs(fresh, input);
      EXPECT_EQ(a.songs.size(), b.songs.size()) << c.what << " " << query;
      for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) EXPECT_EQ(a[i].id, b[i].id) << c.what << " " << query;
    }
  }
}

TEST_F(LibraryListTest, SetlistAndTagFilters) {
  LibraryFilters filters(nullptr, core::Container::global().get<core::SongListSetlistFilter>());
  auto& main = list(filters, SongListScope::library);
  auto& tags = filters.filters(SongListScope::library).tagFilter;
  struct Case {
    std::map<std::string, TagFilterMode> filter;
    Ids expected;
  } cases[] = {
      {{{"t1", TagFilterMode::include}}, {"a", "b"}},
      {{{"t1", TagFilterMode::include}, {"t2", TagFilterMode::include}}, {"a"}},
      {{{"t2", TagFilterMode::exclude}}, {"b"}},
      {{{"nobody", TagFilterMode::include}}, {}},
      {{{"__sheet__", TagFilterMode::include}}, {"b"}},
      {{{"__sheet__", TagFilterMode::exclude}, {"t1", TagFilterMode::include}}, {"a"}},
  };
  for (const Case& c : cases) {
    tags.set(c.filter);
    settle();
      EXPECT_EQ(ids(main), c.expected) << c.filter.size() << " " << c.filter.begin()->first;
  }
  // The resolved filter follows new links (and is not resolved again for other changes).
  tags.set({{"t2", TagFilterMode::include}});
  settle();
  EXPECT_EQ(ids(main), (Ids{"a"}));
  exec("INSERT INTO song_tags (id, song_id, tag_id) VALUES ('l4', 'b', 't2')");
  settle();
  EXPECT_EQ(ids(main), (Ids{"a", "b"}));
  filters.filters(SongListScope::library).searchText.set("black");
  settle();
  EXPECT_EQ(ids(main), (Ids{"b"}));
  filters.filters(SongListScope::library).searchText.set("");
  tags.clear();

  // A set list orders by its positions.
  filters.sort(SongListScope::library).chooseField(SongSortField::setlistOrder);
  filters.setlistFilter().set("sl");
  settle();
  EXPECT_EQ(ids(main), (Ids{"b", "a"}));
  exec("UPDATE setlist_songs SET position = 5 WHERE id = 'x1'");
  settle();
  EXPECT_EQ(ids(main), (Ids{"a", "b"}));
  filters.setlistFilter().set(std::nullopt);
  settle();
  EXPECT_EQ(ids(main), (Ids{"a", "b"}));  // set-list order without a set list: by title
}

TEST_F(LibraryListTest, AFailedSourceIsPassedOnWithTheLastSongsUntilItsNextGoodRun) {
  using Status = LibraryListState::Status;
  LibraryFilters filters(nullptr, core::Container::global().get<core::SongListSetlistFilter>());
  auto& main = list(filters, SongListScope::library);
  ASSERT_EQ(main.state().state().status, Status::data);
  // The set list filtering the list cannot be read: the error, beside the songs shown before.
  exec("ALTER TABLE setlist_songs RENAME TO kept_entries");
  filters.setlistFilter().set("sl");
  settle();
  EXPECT_EQ(main.state().state().status, Status::failed);
  EXPECT_TRUE(main.state().state().error);
  EXPECT_EQ(ids(main), (Ids{"a", "b"}));
  exec("ALTER TABLE kept_entries RENAME TO setlist_songs; UPDATE setlist_songs SET position = position");
  settle();
  EXPECT_EQ(main.state().state().status, Status::data);
  EXPECT_FALSE(main.state().state().error);
  filters.setlistFilter().set(std::nullopt);

  // Songs that never loaded: failed, with no songs at all.
  lists_.clear();
  index_.reset();
  watchers_.reset();
  exec("ALTER TABLE songs RENAME TO kept_songs");
  watchers_ = std::make_unique<SongWatchers>(*db_);
  index_ = std::make_unique<LibrarySearchIndex>(*watchers_);
  auto& fresh = list(filters, SongListScope::picker);
  EXPECT_EQ(fresh.state().state().status, Status::failed);
  EXPECT_TRUE(fresh.state().state().error);
  EXPECT_FALSE(fresh.songs());
}

// The set-list filter's sort: set-list order from the first set list on, the sort before it
// back when cleared unless the user chose another meanwhile; `set` keeps a chosen field as it is.
TEST_F(LibraryListTest, TheSetlistFilterSwitchesToSetlistOrderAndBack) {
  LibraryFilters filters(nullptr, core::Container::global().get<core::SongListSetlistFilter>());
  auto& sort = filters.sort(SongListScope::library);
  auto& filter = filters.setlistSelection();
  sort.chooseField(SongSortField::artist);
  filter.select(std::string("A"));
  EXPECT_EQ(sort.state().field, SongSortField::setlistOrder);
  filter.select(std::string("B"));
  EXPECT_EQ(filter.rememberedSort(), SongSortField::artist);
  filter.clear();
  EXPECT_EQ(filters.setlistFilter().state(), std::nullopt);
  EXPECT_EQ(sort.state(), (SongSortState{SongSortField::artist, true}));
  filter.select(std::string("A"));
  sort.chooseField(SongSortField::title);
  filter.clear();
  EXPECT_EQ(sort.state().field, SongSortField::title);
  // Nothing remembered: title.
  filters.setlistFilter().set(std::string("C"));
  sort.chooseField(SongSortField::setlistOrder);
  filter.clear();
  EXPECT_EQ(sort.state().field, SongSortField::title);

  LibrarySortController controller(SongListScope::library);
  controller.restore(SongSortField::title, true, {});
  EXPECT_EQ(controller.set(SongSortField::lastModified), (LibrarySortController::State{SongSortField::lastModified, false}));
  EXPECT_EQ(controller.set(SongSortField::lastModified), (LibrarySortController::State{SongSortField::lastModified, false}));
  EXPECT_EQ(controller.set(SongSortField::artist).ascending, true);
}

// Many new songs are indexed on a worker thread while the lists keep the index before; an edit of
// one song is indexed at once.
TEST_F(LibraryListTest, ManySongsAreIndexedBesideTheListsOneAtOnce) {
  LibraryFilters filters(nullptr, core::Container::global().get<core::SongListSetlistFilter>());
  auto& main = list(filters, SongListScope::library);
  ASSERT_EQ(ids(main), (Ids{"a", "b"}));
  ASSERT_TRUE(index_->index().state());
  struct Seen {
    bool building, current;  // the list indexed already
    std::size_t indexed, listed;
  };
  std::vector<Seen> seen;
  // Watched after the index: it has taken each list in when this sees it.
  auto watch = watchers_->libraryWithBandCopies().watch([&](const SongList& songs) {
    const auto& index = index_->index().state();
    seen.push_back({index_->building(), index->shared() == songs, index->size(), songs->size()});
  });
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO songs (id, title, artist, chordpro_text, song_content_kind) "
      "SELECT 'n' || i, 'New ' || i, 'Band', 'zebra line ' || i, 'chordpro' FROM n");
  settle();
  // The index takes the new songs in on its worker: on a slow machine (two cores, a sanitizer
  // build) that can outlast the settling above.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       index_->building() && std::chrono::steady_clock::now() < until;)
    settle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].building);
  EXPECT_FALSE(seen[0].current);
  EXPECT_EQ(seen[0].indexed, 3u);  // the live songs before
  EXPECT_EQ(seen[0].listed, 103u);
  EXPECT_FALSE(index_->building());
  EXPECT_EQ(index_->index().state()->size(), 103u);
  EXPECT_EQ(ids(main).size(), 102u);
  filters.filters(SongListScope::library).searchText.set("zebra line 42");
  settle();
  EXPECT_EQ(ids(main), (Ids{"n42"}));

  exec("UPDATE songs SET chordpro_text = 'quokka line' WHERE id = 'n42'");
  filters.filters(SongListScope::library).searchText.set("quokka");
  settle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].building);
  EXPECT_TRUE(seen[1].current);
  EXPECT_EQ(ids(main), (Ids{"n42"}));
  watch.disconnect();
}

TEST(SongSortRestoreTest, StoredFieldTakesItsOwnDirectionThenTheOlderSingleOne) {
  auto& home = core::installTempHome();
  struct Case {
    std::vector<std::pair<std::string, core::PreferenceValue>> stored;
    SongSortField field;
    bool ascending;
  };
  const std::vector<Case> cases{
      // Nothing stored: the list keeps what it shows.
      {{}, SongSortField::artist, false},
      // The older single direction when the field has none of its own.
      {{{"song_list_sort_field", std::string("title")}, {"song_list_sort_ascending", false}}, SongSortField::title, false},
      // The field's own direction wins over the older one.
      {{{"song_list_sort_field", std::string("title")},
        {"song_list_sort_ascending", false},
        {"song_list_sort_ascending_title", true}},
       SongSortField::title,
       true},
      // A field without any stored direction takes its default.
      {{{"song_list_sort_field", std::string("lastModified")}}, SongSortField::lastModified, false},
      // A name of no field keeps the current field.
      {{{"song_list_sort_field", std::string("colour")}, {"song_list_sort_ascending_title", true}},
       SongSortField::artist,
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto store = core::PreferenceStore::open(home.root() / ("prefs" + std::to_string(++n) + ".json"));
    for (const auto& [key, value] : c.stored) core::runUntilComplete(store->set(key, value));
    const auto restored = restoredSongSort(*store, SongListScope::library, SongSortField::artist, false);
    EXPECT_EQ(restored.field, c.field) << n;
    EXPECT_EQ(restored.ascending, c.ascending) << n;
  }
  // Directions of other fields are kept for when they are chosen.
  auto store = core::PreferenceStore::open(home.root() / "prefs-other.json");
  core::runUntilComplete(store->setBool("song_picker_sort_ascending_artist", true));
  LibrarySortController sort(SongListScope::picker);
  auto restored = restoredSongSort(*store, SongListScope::picker, SongSortField::title, true);
  sort.restore(restored.field, restored.ascending, restored.remembered);
  sort.chooseField(SongSortField::artist);
  EXPECT_TRUE(sort.ascending());
}

}  // namespace
}  // namespace qzv::library
