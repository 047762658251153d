// What the library storage costs: opening a library of 10,000 songs with the start-up checks,
// inserting 10,000 songs through the change-logged write beside the same rows inserted directly,
// and the time from a song write to the re-run of the watched song list over 10,000 songs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/database_thread.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "library/song_rows.h"
#include "library/song_watchers.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;
using namespace qzv::database;
using library::SongsDao;
using library::SongWatchers;

constexpr int kSongs = 10'000;

SongsCompanion songValues(int i) {
  SongsCompanion v;
  v.updatedAt = DateTime::fromUnixSeconds(1'700'000'000 + i);
  v.id = core::newUuid();
  v.title = "Song number " + std::to_string(i);
  v.artist = "Artist " + std::to_string(i % 100);
  v.songKey = std::string("Am");
  v.tempo = std::int64_t{120};
  v.chordproText = std::string(
      "{title: Song}\n{key: Am}\n[Am]Some words [C]over the [G]chords of a verse\n[F]and more [E]words in "
      "line two\n\n{soc}\n[C]Chorus [G]line [Am]here [F]now\n{eoc}\n");
  return v;
}

// A library folder in a temporary home with `songs` songs written in one transaction.
struct Library {
  core::ScopedContainer container;
  core::TempHome* home;
  fs::path file;
  explicit Library(int songs) {
    home = &core::installTempHome();
    file = libraryDatabasePath();
    Connection db = Connection::open(file.string());
    runSchemaStep(db);
    db.exec("PRAGMA journal_mode = WAL");
    inTransaction(db, [&] {
      for (int i = 0; i < songs; ++i) insert(db, songValues(i));
    });
  }
};

core::Task<std::int64_t> firstRead(LibraryDatabase& db) {
  co_return co_await db.run([](Connection& c) { return c.queryValue("SELECT COUNT(*) FROM songs")->integer(); });
}

// A new database object on an existing library: folder, staged-restore check, header and quick
// check, the background connection, the schema step, and one statement.
void BM_OpenLibraryOf10000Songs(benchmark::State& state) {
  Library library(kSongs);
  for (auto _ : state) {
    auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
    benchmark::DoNotOptimize(core::runUntilComplete(firstRead(*db)));
    core::runUntilComplete(db->close());
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(library.file)) / 1e6;
}
BENCHMARK(BM_OpenLibraryOf10000Songs)->Unit(benchmark::kMillisecond);

core::Task<void> insertAll(SongsDao songs, int count) {
  for (int i = 0; i < count; ++i) co_await songs.insertSongRow(songValues(i));
}

// 10,000 songs, each its own change-logged insert (row and outbox row in one transaction) from
// the main loop: what the song library does.
void BM_Insert10000SongsLogged(benchmark::State& state) {
  Library library(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
    core::runUntilComplete(firstRead(*db));
    core::runUntilComplete(db->run([](Connection& c) { c.exec("DELETE FROM songs; DELETE FROM sync_change_logs;"); }));
    state.ResumeTiming();
    core::runUntilComplete(insertAll(SongsDao(*db), kSongs));
    state.PauseTiming();
    core::runUntilComplete(db->close());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_Insert10000SongsLogged)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same 10,000 songs and outbox rows (the same payloads and row contents) written directly on
// one connection of this thread, each song in a transaction of its own, with the library's own
// journal settings (write-ahead log, its sync level and how often the log is folded into the
// file): the floor that the change-logged write is measured against.
void BM_Insert10000SongsDirect(benchmark::State& state) {
  Library library(0);
  for (auto _ : state) {
    state.PauseTiming();
    Connection db = Connection::open(library.file.string());
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    db.exec("PRAGMA wal_autocheckpoint = " + std::to_string(DatabaseThread::kLogCheckpointPages));
    db.exec("DELETE FROM songs; DELETE FROM sync_change_logs;");
    state.ResumeTiming();
    for (int i = 0; i < kSongs; ++i) {
      SongsCompanion values = songValues(i);
      values.contentModifiedAt = *values.updatedAt.value();
      const std::string id = *values.id.value();
      const OutboxEntry entry{"songs", id, "insert", library::songChangePayload(values), std::nullopt, "user"};
      inTransaction(db, [&] {
        insert(db, values);
        ChangeLogDao::recordChangeOn(db, entry);
      });
    }
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_Insert10000SongsDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

core::Task<void> writeAndAwaitRerun(SongsDao& songs, SongWatchers& watchers, std::string id, std::int64_t rating) {
  core::Completer<void> seen;
  auto connection = watchers.liveSongs().notifier().watch([seen](const auto&) mutable {
    if (!seen.isCompleted()) seen.complete();
  });
  SongsCompanion v;
  v.id = id;
  v.rating = rating;
  co_await songs.saveSong(v);
  co_await seen.future();
  connection.disconnect();
}

// From a song write (a rating) to the watched list of live songs having re-run over 10,000 songs.
void BM_WriteToWatchedSongListRerun(benchmark::State& state) {
  Library library(kSongs);
  auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  SongWatchers watchers(*db);
  core::runUntilComplete(watchers.liveSongs().first());
  const std::string id = watchers.liveSongs().current()->front().id;
  std::int64_t rating = 0;
  SongsDao songs(*db);
  for (auto _ : state) core::runUntilComplete(writeAndAwaitRerun(songs, watchers, id, ++rating % 5 + 1));
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_WriteToWatchedSongListRerun)->Unit(benchmark::kMillisecond);

core::Task<void> writeAndAwaitQuery(SongsDao& songs, WatchedQuery<std::vector<Song>>& query, std::string id,
                                    std::int64_t rating) {
  core::Completer<void> seen;
  auto connection = query.notifier().watch([seen](const auto&) mutable {
    if (!seen.isCompleted()) seen.complete();
  });
  SongsCompanion v;
  v.id = id;
  v.rating = rating;
  co_await songs.writeSongRow(v, false);
  co_await seen.future();
  connection.disconnect();
}

// The same for one watched query alone: the row update, then the query over 10,000 live songs
// re-run and its rows read into records.
void BM_WriteToWatchedQueryRerun(benchmark::State& state) {
  Library library(kSongs);
  auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  auto query = db->watch<std::vector<Song>>({"songs"}, &library::songsByRecency);
  core::runUntilComplete(query->first());
  const std::string id = query->current()->front().id;
  std::int64_t rating = 0;
  SongsDao songs(*db);
  for (auto _ : state) core::runUntilComplete(writeAndAwaitQuery(songs, *query, id, ++rating % 5 + 1));
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_WriteToWatchedQueryRerun)->Unit(benchmark::kMillisecond);

}  // namespace
