// Tests of the rows of the songs table.
#include "library/song_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "database/test_library.h"

#include <nlohmann/json.hpp>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/schema_upgrade.h"
#include "library/artists_dao.h"
#include "library/song_watchers.h"

namespace qzv::library {
namespace {

using database::ArtistsCompanion;
using database::BandSong;
using database::BandSongPref;
using database::Connection;
using database::DateTime;
using database::FieldNames;
using database::SqlValue;

namespace fs = std::filesystem;

// Only id and title are filled in. Every other slot stays absent, which the code under test treats
// differently from a slot that is present and null.
SongsCompanion newSong(const std::string& id, const std::string& title) {
  SongsCompanion v;
  v.id = id;
  v.title = title;
  return v;
}

// Rows written here with raw SQL leave nothing in the outbox, so tests can seed tables and then
// count only the entries their DAO calls add.
class SongRowsTest : public database::TempLibraryTest {
 protected:
  // The lambda takes its own copy of the SQL, so it does not depend on this parameter while the
  // work runs on the database. The call returns once the statements are done.
  void exec(std::string sql) {
    core::runUntilComplete(db_->run([sql](Connection& c) { c.exec(sql); }));
  }
  // The DAO is a temporary. It lives until the end of the full expression, which includes the wait
  // in runUntilComplete, so the task started on it finishes first.
  SongsDao songs() { return SongsDao(*db_); }
};

TEST_F(SongRowsTest, InsertKeepsAnAbsentCapoNullAndStampsTheContentTime) {
  auto v = newSong("s1", "Song");
  // The content time is left absent on purpose. The insert is expected to fill it from this value.
  v.updatedAt = DateTime::fromUnixSeconds(1'700'000'000);
  core::runUntilComplete(songs().insertSongRow(v));
  auto row = core::runUntilComplete(songs().findById("s1"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->capo, std::nullopt);
  EXPECT_EQ(row->contentModifiedAt, DateTime::fromUnixSeconds(1'700'000'000));
  auto log = outbox();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].operation, "insert");
  EXPECT_EQ(log[0].recordId, "s1");
  const auto payload = nlohmann::json::parse(log[0].payload);
  // An absent slot leaves its key out of the payload altogether. A null there would read as a capo
  // that was cleared.
  EXPECT_FALSE(payload.contains("capo"));
  EXPECT_EQ(payload["title"], "Song");

  // A duplicate id is refused by SQLite itself, while a companion without an id, further down,
  // ends in a StateError.
  EXPECT_THROW(core::runUntilComplete(songs().insertSongRow(newSong("s1", "Again"))), database::SqliteException);
  EXPECT_EQ(outbox().size(), 1u);  // the failed write left no outbox row
  SongsCompanion noId;
  noId.title = std::string("x");
  EXPECT_THROW(core::runUntilComplete(songs().insertSongRow(noId)), core::StateError);
}

TEST_F(SongRowsTest, QueriesOfLiveRows) {
  // Three live rows differ only in their owner: the caller, nobody and someone else. The fourth
  // has a deletion time, which is what makes a row count as trashed.
  exec(
      "INSERT INTO songs (id, title, owner_id) VALUES ('mine', 'A', 'me'), ('nobody', 'B', NULL), ('theirs', 'C', "
      "'them');"
      "INSERT INTO songs (id, title, deleted_at) VALUES ('gone', 'Trashed', 5);");
  EXPECT_FALSE(core::runUntilComplete(songs().findById("gone")));
  // loadById also returns trashed rows, which findById hides. Callers use the pair to tell a
  // trashed song from one that was never there.
  EXPECT_TRUE(core::runUntilComplete(songs().loadById("gone")));
  // A trashed song still occupies its title, and the comparison is case-sensitive, as the
  // lower-case spelling on the next line shows.
  EXPECT_TRUE(core::runUntilComplete(songs().isSongTitleTaken("Trashed")));
  EXPECT_FALSE(core::runUntilComplete(songs().isSongTitleTaken("trashed")));
  // With an owner given, that owner's rows and rows without an owner pass. 'theirs' drops out for
  // its owner and 'gone' for its deletion.
  auto ids = core::runUntilComplete(songs().liveIdsOf({"mine", "nobody", "theirs", "gone"}, std::string("me")));
  // The result's order is not part of what is tested, so it is sorted before the comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"mine", "nobody"}));
  // Without an owner the ownership test falls away: 'mine' and 'theirs' remain, and only the
  // deleted row is dropped, which makes 2.
  EXPECT_EQ(core::runUntilComplete(songs().liveIdsOf({"mine", "theirs", "gone"}, std::nullopt)).size(), 2u);
}

TEST_F(SongRowsTest, SavingStampsOnlyContentChanges) {
  auto v = newSong("s1", "Song");
  v.capo = std::int64_t{2};
  v.chordproText = std::string("[C]old");
  // A time far in the past makes a later stamp taken from the clock easy to tell from the
  // original.
  v.updatedAt = DateTime::fromUnixSeconds(1000);
  core::runUntilComplete(songs().insertSongRow(v));

  // Rating only: no content change, no stamps.
  SongsCompanion rating;
  rating.id = std::string("s1");
  rating.rating = std::int64_t{5};
  auto r1 = core::runUntilComplete(songs().saveSong(rating));
  EXPECT_FALSE(r1.contentChanged);
  auto row = *core::runUntilComplete(songs().findById("s1"));
  EXPECT_EQ(row.updatedAt, DateTime::fromUnixSeconds(1000));
  // The sync status is checked apart from the stamps: the row is waiting to be synced although its
  // update time stood still.
  EXPECT_EQ(row.syncStatus, "pending");

  // The same capo again is no change either.
  SongsCompanion sameCapo;
  sameCapo.id = std::string("s1");
  sameCapo.capo = std::int64_t{2};
  // A present slot alone is not a change. The value is compared with the stored one, here 2
  // against 2.
  EXPECT_FALSE(core::runUntilComplete(songs().saveSong(sameCapo)).contentChanged);

  // New text: stamped, and the outbox row carries the text it replaced.
  SongsCompanion text;
  text.id = std::string("s1");
  text.chordproText = std::string("[G]new");
  auto r2 = core::runUntilComplete(songs().saveSong(text));
  EXPECT_TRUE(r2.contentChanged);
  // The row as it was before the write comes back with the result. The assertion guards the
  // dereference below.
  ASSERT_TRUE(r2.before);
  EXPECT_EQ(r2.before->chordproText, "[C]old");
  row = *core::runUntilComplete(songs().findById("s1"));
  // The exact time comes from the clock, so the test only asks that it moved past 1000 and that
  // both stamps got the same value.
  EXPECT_GT(row.updatedAt.unixSeconds(), 1000);
  EXPECT_EQ(row.contentModifiedAt, row.updatedAt);
  const auto last = outbox().back();
  EXPECT_EQ(last.operation, "update");
  const auto payload = nlohmann::json::parse(last.payload);
  EXPECT_EQ(payload["__text_base"], "[C]old");
  // The content stamp is listed with the field that caused it, while the id and the replaced text
  // travel in the payload without counting as changed fields.
  EXPECT_EQ(last.changedFields, R"(["chordpro_text","content_modified_at"])");

  // A new title without stamping.
  SongsCompanion title;
  title.id = std::string("s1");
  title.title = std::string("Renamed");
  const auto before = row.updatedAt;
  // The second argument turns off stamping only. The result still reports that the content
  // differs.
  EXPECT_TRUE(core::runUntilComplete(songs().saveSong(title, false)).contentChanged);
  EXPECT_EQ(core::runUntilComplete(songs().findById("s1"))->updatedAt, before);

  // A change made by the system says so.
  SongsCompanion playback;
  playback.id = std::string("s1");
  playback.playbackSettings = std::string("{}");
  // writeSongRow returns the number of rows changed, and its last argument ends up as the origin
  // of the outbox entry.
  EXPECT_EQ(core::runUntilComplete(songs().writeSongRow(playback, false, "system")), 1);
  EXPECT_EQ(outbox().back().origin, "system");
  // This write has no text slot, so there is no replaced text to send along.
  EXPECT_FALSE(nlohmann::json::parse(outbox().back().payload).contains("__text_base"));

  // No such song: nothing written, nothing queued.
  const auto queued = outbox().size();
  SongsCompanion ghost;
  ghost.id = std::string("ghost");
  ghost.title = std::string("x");
  auto r3 = core::runUntilComplete(songs().saveSong(ghost));
  EXPECT_FALSE(r3.contentChanged);
  EXPECT_EQ(r3.rowsChanged, 0);
  EXPECT_EQ(outbox().size(), queued);
}

// contentChanged looks only at the present slots that count as content. contentSlot reads one such
// slot by its column name.
TEST_F(SongRowsTest, ContentSlots) {
  Song row;
  row.title = "A";
  row.capo = 3;
  SongsCompanion v;
  v.capo = std::nullopt;  // a present null differs from 3
  EXPECT_TRUE(contentChanged(row, v));
  v.capo = std::int64_t{3};
  EXPECT_FALSE(contentChanged(row, v));
  // The row has no rating, so this value differs from it, yet a rating is not content and the
  // answer stays false.
  v.rating = std::int64_t{1};
  EXPECT_FALSE(contentChanged(row, v));
  EXPECT_EQ(contentSlot(v, "capo"), SqlValue(std::int64_t{3}));
  // A content column whose slot is absent gives no value, whereas a column outside the content
  // set, such as rating, is an error in the caller and throws.
  EXPECT_EQ(contentSlot(v, "title"), std::nullopt);
  EXPECT_THROW(contentSlot(v, "rating"), std::invalid_argument);
}

TEST_F(SongRowsTest, HardDeleteDiscardsQueuedChangesOfTheSongAndItsChildren) {
  core::runUntilComplete(songs().insertSongRow(newSong("s1", "Song")));
  // The seed covers each kind of queued work: two unsynced child changes, a synced change of the
  // song itself and a dead letter of a note. The insert above has queued one more unsynced change,
  // for the song.
  exec(
      "INSERT INTO song_tags (id, song_id, tag_id) VALUES ('st1', 's1', 't');"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'l', 's1', 0);"
      "INSERT INTO song_sticky_notes (id, song_id) VALUES ('n1', 's1');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES "
      "('song_tags', 'st1', 'insert', '{}'), ('setlist_songs', 'e1', 'insert', '{}');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, synced_at) VALUES "
      "('songs', 's1', 'update', '{}', 99);"
      "INSERT INTO sync_dead_letter (mutation_id, table_name, record_id, operation, payload, reason) VALUES "
      "('m', 'song_sticky_notes', 'n1', 'insert', '{}', 'r');");
  // The cascade works on a connection handed to it, so the caller's transaction decides that the
  // rows and their queued changes go together or not at all.
  const bool deleted = core::runUntilComplete(db_->transaction([](Connection& c) {
    return SongsDao::hardDeleteSongCascade(c, "s1");
  }));
  EXPECT_TRUE(deleted);
  // COUNT(*) yields exactly one value, so the result is dereferenced without a check.
  auto count = [&](const char* sql) {
    return core::runUntilComplete(db_->run([sql](Connection& c) { return c.queryValue(sql)->integer(); }));
  };
  // Three entries were unsynced before the delete: the song's insert, the tag's and the setlist
  // entry's. Left in place, they would describe rows that no longer exist.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_change_logs"), 1);  // the synced row stays
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_dead_letter"), 0);
  // Counts cannot be negative, so a sum of zero proves that each of the four tables is empty.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM song_tags) + (SELECT COUNT(*) FROM setlist_songs) + "
                  "(SELECT COUNT(*) FROM song_sticky_notes) + (SELECT COUNT(*) FROM songs)"),
            0);
  // A second delete finds no song and reports false instead of raising an error.
  EXPECT_FALSE(core::runUntilComplete(db_->transaction([](Connection& c) {
    return SongsDao::hardDeleteSongCascade(c, "s1");
  })));
}

TEST(SongPayload, PresentSlotsInTheOutboxOrder) {
  SongsCompanion v;
  v.id = std::string("s1");
  v.chordproText = std::string("[C]la");
  // The whole string is compared, not the parsed JSON, so the key order is tested too.
  EXPECT_EQ(songChangePayload(v), R"({"id":"s1","chordpro_text":"[C]la"})");  // no invented capo

  SongsCompanion w;
  w.title = std::nullopt;
  w.archivedAt = DateTime::fromMicros(1'700'000'000'120'000);
  // Five microseconds past a whole second show that the content time keeps all six decimals and is
  // written in UTC.
  w.contentModifiedAt = DateTime::fromMicros(1'700'000'000'000'005);
  w.updatedAt = DateTime::fromMicros(0);  // never in the payload
  auto j = nlohmann::json::parse(songChangePayload(w));
  EXPECT_TRUE(j["title"].is_null());
  EXPECT_FALSE(j.contains("updated_at"));
  EXPECT_EQ(j["content_modified_at"], "2023-11-14T22:13:20.000005Z");
  // The local time depends on the machine's time zone, so only the end of the text is compared:
  // 120'000 microseconds past the second are written as ".120".
  const std::string archived = j["archived_at"];
  EXPECT_EQ(archived.back(), '0');  // local time: no zone suffix
  EXPECT_EQ(archived.substr(archived.size() - 4), ".120");

  // Every slot present: the keys in the outbox's order, without the four that never go.
  SongsCompanion all;
  all.createdAt = all.updatedAt = all.deletedAt = all.contentModifiedAt = all.archivedAt = std::nullopt;
  all.ownerId = all.syncStatus = all.id = all.title = all.artist = all.album = all.genreId = all.songKey =
      all.chordproText = all.notes = all.displaySettings = all.playbackSettings = all.songContentKind =
          all.attachmentJson = std::nullopt;
  all.version = all.tempo = all.capo = all.playtime = all.rating = all.transposeSteps = all.workflowStatus =
      std::nullopt;
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them and
  // would hide a wrong order.
  const auto payload = nlohmann::ordered_json::parse(songChangePayload(all));
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // 26 slots were set and 22 keys are expected. The ones left out are created_at, updated_at,
  // deleted_at and genre_id.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "artist", "album", "song_key", "tempo", "capo", "rating",
                                            "playtime", "chordpro_text", "notes", "display_settings",
                                            "playback_settings", "archived_at", "transpose_steps",
                                            "content_modified_at", "song_content_kind", "attachment_json",
                                            "workflow_status", "owner_id", "sync_status", "version"}));

  // The id, the sync bookkeeping and the replaced text are no changes of the song's fields, so of
  // five keys only title and capo remain.
  EXPECT_EQ(database::changedFieldNames(R"({"id":1,"sync_status":"p","__text_base":null,"title":"t","capo":2})"),
            (FieldNames{"capo", "title"}));
}

TEST_F(SongRowsTest, ArtistUpdateIsLoggedWithItsChangedFields) {
  // Inserted past the DAO, so the one outbox entry counted below can only come from the update.
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO artists (id, name, user_id) VALUES ('a1', 'Ann', 'u1')");
  }));
  ArtistsCompanion v;
  v.id = std::string("a1");
  v.name = std::string("Anna");
  ArtistsDao artists(*db_);
  EXPECT_EQ(core::runUntilComplete(artists.updateArtist(v)), 1);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].payload, R"({"id":"a1","name":"Anna"})");
  // The id identifies the row in the payload but is not listed as changed.
  EXPECT_EQ(rows[0].changedFields, R"(["name"])");
}

TEST_F(SongRowsTest, MatchingSongNeedsTheSameTitleArtistAndText) {
  core::runUntilComplete(db_->run([](database::Connection& c) {
    // The doubled quote is SQL's way to write one quote, and the \n is turned into a real newline
    // by C++ before SQLite sees it.
    c.exec(
        "INSERT INTO songs (id, title, artist, chordpro_text, archived_at, deleted_at) VALUES "
        "('live', 'O''Hara', 'Band', 'la\n', NULL, NULL), ('archived', 'Plain', '', NULL, 5, NULL), "
        "('gone', 'Gone', 'Band', 'x', NULL, 9);");
  }));
  // Text is optional because a missing text and an empty one are different here: 'Plain' has a
  // NULL text, so the case with "" finds nothing. The last case would match rows if the values
  // were pasted into the SQL instead of being bound.
  struct Case {
    std::string artist;
    std::optional<std::string> text;
    std::string title;
    std::optional<std::string> expected;
  } cases[] = {
      {"Band", "la\n", "O'Hara", "live"},  // a quote in the title stays a value
      {"Band", "la", "O'Hara", std::nullopt},  // one newline less
      {"band", "la\n", "O'Hara", std::nullopt},
      {"", std::nullopt, "Plain", "archived"},  // no text matches no text; archived songs count
      {"", "", "Plain", std::nullopt},
      {"Band", "x", "Gone", std::nullopt},  // deleted songs do not
      {"Band", "x' OR '1'='1", "Gone' OR '1'='1", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::runUntilComplete(songs().findMatchingSong(c.artist, c.text, c.title)), c.expected) << c.title;
}

// ---- watchers

TEST_F(SongRowsTest, LiveSongsAndIdsFollowWrites) {
  SongWatchers watchers(*db_);
  std::vector<std::size_t> idSets;
  watchers.liveSongIds().watch([&](const auto& ids) { idSets.push_back(ids.size()); });
  // Waiting for the first result makes sure the songs query is running before the writes that
  // should trigger it again.
  core::runUntilComplete(watchers.liveSongs().first());
  core::runUntilComplete(songs().insertSongRow(newSong("s1", "One")));
  auto v = newSong("s2", "Two");
  // A time near the epoch puts s2 behind s1, although s2 is inserted later.
  v.updatedAt = DateTime::fromUnixSeconds(5);
  core::runUntilComplete(songs().insertSongRow(v));
  core::runUntilComplete(songs().findById("s1"));  // behind the re-runs
  auto list = watchers.liveSongs().current();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "s1");  // newest updated first
  // The id set follows the writes (the first, empty set equals the initial one; a write goes before
  // the re-runs queued when it comes, so one re-run may see both inserts).
  ASSERT_FALSE(idSets.empty());
  EXPECT_EQ(idSets.back(), 2u);
  // Sizes such as 0, 1, 2 or just 2 all pass, since re-runs may merge. A set that shrank in
  // between would not.
  EXPECT_TRUE(std::is_sorted(idSets.begin(), idSets.end()));
  const std::size_t setsBeforeRating = idSets.size();
  // A change of a song's rating re-runs the songs query, but the id set stays the same object.
  SongsCompanion rating;
  rating.id = std::string("s2");
  rating.rating = std::int64_t{4};
  core::runUntilComplete(songs().saveSong(rating));
  // Used as a barrier once more: when this query returns, the re-run caused by the rating has been
  // handled.
  core::runUntilComplete(songs().findById("s1"));
  EXPECT_EQ(idSets.size(), setsBeforeRating);
  // There are no band copies here, so the combined list holds just the two own songs.
  const auto library = watchers.libraryWithBandCopies().state();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->size(), 2u);
}

// Band copies of songs the library lacks are listed after the own songs once they open; a band key
// tick lists them again: the list stays the same object while nothing shows differently, a copy
// that opens differently is shown anew, and a copy that no longer opens leaves the list.
TEST_F(SongRowsTest, BandCopiesAreListedAsTheyOpenAndAKeyTickChangesOnlyWhatShowsDifferently) {
  core::runUntilComplete(songs().insertSongRow(newSong("s1", "One")));
  core::runUntilComplete(songs().insertSongRow(newSong("s2", "Two")));
  core::runUntilComplete(db_->run([](database::Connection& db) {
    // c1 is a copy of a song the library lacks. c2 copies s1, which the library holds, so it must
    // never be listed or opened.
    for (const auto& [id, song] : {std::pair{"c1", "copy-song"}, std::pair{"c2", "s1"}}) {
      database::BandSongsCompanion v;
      v.id = id;
      v.bandId = "b1";
      v.songId = song;
      v.payload = "sealed";
      v.createdAt = DateTime::fromUnixSeconds(1);
      v.updatedAt = DateTime::fromUnixSeconds(1);
      database::insert(db, v);
    }
  }));
  SongWatchers watchers(*db_);
  // The three sources are loaded before the reader is set, so later changes of the list come from
  // the key ticks alone.
  core::runUntilComplete(watchers.liveSongs().first());
  core::runUntilComplete(watchers.liveBandSongs().first());
  core::runUntilComplete(watchers.livePreferences().first());
  std::optional<std::string> opensAs;  // the title the copy opens to; none: it does not open
  // The reader sees opensAs by reference. Assigning it and then calling noteBandKeyRotation plays
  // the part of a new key that opens the copy differently.
  watchers.setBandCopyReader([&](const database::BandSong& row) -> std::optional<Song> {
    EXPECT_EQ(row.id, "c1") << "a copy of a song the library holds is never opened for the list";
    if (!opensAs) return std::nullopt;
    Song song;
    song.id = row.songId;
    song.title = *opensAs;
    return song;
  });
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& song : *watchers.libraryWithBandCopies().state()) out.push_back(song.title);
    return out;
  };
  // Only the own songs show: c1 does not open yet, and c2 duplicates s1.
  EXPECT_EQ(titles().size(), 2u);
  ASSERT_EQ(watchers.liveBandSongs().current()->size(), 2u);
  opensAs = "Shared";
  watchers.noteBandKeyRotation();
  ASSERT_EQ(titles().size(), 3u);
  EXPECT_EQ(titles().back(), "Shared");
  // Holding the old list keeps it alive, so a new list cannot land at the same address and make
  // the pointer comparison pass by chance.
  const auto listed = watchers.libraryWithBandCopies().state();
  watchers.noteBandKeyRotation();
  EXPECT_EQ(watchers.libraryWithBandCopies().state().get(), listed.get()) << "nothing shows differently";
  opensAs = "Shared, rewritten";
  watchers.noteBandKeyRotation();
  EXPECT_EQ(titles().back(), "Shared, rewritten");
  EXPECT_EQ((*watchers.libraryWithBandCopies().state())[0].id, (*listed)[0].id) << "the own songs stay in place";
  // The copy stops opening, so it leaves the list although its row is still in the database.
  opensAs.reset();
  watchers.noteBandKeyRotation();
  EXPECT_EQ(titles().size(), 2u);
}

TEST(SongLists, IdentityIgnoresSyncBookkeeping) {
  Song a;
  a.id = "s";
  a.title = "T";
  Song b = a;
  // Only the sync status and version differ from a, and neither changes what a list shows.
  b.syncStatus = "synced";
  b.version = 7;
  SongListIdentity identity;
  auto first = identity.keep(std::make_shared<const std::vector<Song>>(std::vector<Song>{a}));
  // keep returns the earlier object when the new list shows the same, so callers can compare
  // pointers to see whether to redraw.
  auto second = identity.keep(std::make_shared<const std::vector<Song>>(std::vector<Song>{b}));
  EXPECT_EQ(first.get(), second.get());
  b.capo = 1;
  auto third = identity.keep(std::make_shared<const std::vector<Song>>(std::vector<Song>{b}));
  EXPECT_NE(first.get(), third.get());
}

TEST(SongLists, MemberPreferencesAndBandOfSong) {
  Song song;
  song.rating = 3;
  song.transposeSteps = 2;
  BandSongPref p;
  // A member rating of 0 is a choice of its own: it hides the song's 3 and shows no rating. The
  // transpose steps are not set in the preference, so the song's 2 stays.
  p.rating = 0;
  Song shown = songWithMemberPrefs(song, p);
  EXPECT_EQ(shown.rating, std::nullopt);
  EXPECT_EQ(shown.transposeSteps, 2);

  BandSong x, y;
  x.songId = y.songId = "s";
  x.bandId = "b2";
  y.bandId = "b1";
  x.updatedAt = y.updatedAt = DateTime::fromUnixSeconds(10);
  // Both copies have the time 10 and b1 is expected, although it stands second in the input. Once
  // x has 11, the newer copy decides and b2 wins.
  EXPECT_EQ(latestByKey({x, y}).at("s"), "b1");
  x.updatedAt = DateTime::fromUnixSeconds(11);
  EXPECT_EQ(latestByKey({x, y}).at("s"), "b2");
}

TEST_F(SongRowsTest, SetlistEntriesKeepADeletedSongsPlace) {
  // The entries are inserted in the order 1, 0, 2, so the result shows that they are sorted by
  // position. The third points to a song id that has no row at all.
  exec(
      "INSERT INTO songs (id, title) VALUES ('s1', 'Here');"
      "INSERT INTO songs (id, title, deleted_at) VALUES ('s2', 'Trashed', 5);"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e2', 'l', 's2', 1), ('e1', 'l', 's1', 0),"
      " ('e3', 'l', 'missing', 2);");
  auto entries = core::runUntilComplete(setlistEntriesWithSongs(*db_, "l"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].song->title, "Here");
  // Neither of the last two entries has a song to show. songDeleted tells the trashed one, whose
  // row still exists, from the one with no row.
  EXPECT_FALSE(entries[1].song);
  EXPECT_TRUE(entries[1].songDeleted);
  EXPECT_FALSE(entries[2].song);
  EXPECT_FALSE(entries[2].songDeleted);
}

}  // namespace
}  // namespace qzv::library
