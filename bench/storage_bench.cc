// What the library storage costs: opening a library of 10,000 songs with the start-up checks,
// inserting 10,000 songs through the change-logged write beside the same rows inserted directly
// (each form alone, and the two round by round in one process), and the time from a song write to
// the re-run of the watched song list over 10,000 songs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
// the main loop: what the song library does. `timed(work)` runs and times the writes alone, not the
// library's open and close around them.
template <class Timed>
void insertLogged(Timed&& timed) {
  auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  core::runUntilComplete(firstRead(*db));
  core::runUntilComplete(db->run([](Connection& c) { c.exec("DELETE FROM songs; DELETE FROM sync_change_logs;"); }));
  timed([&] { core::runUntilComplete(insertAll(SongsDao(*db), kSongs)); });
  core::runUntilComplete(db->close());
}

// The same 10,000 songs and outbox rows (the same payloads and row contents) written directly on
// one connection of this thread, each song in a transaction of its own, with the library's own
// journal settings (write-ahead log, its sync level and how often the log is folded into the
// file): the floor that the change-logged write is measured against.
template <class Timed>
void insertDirect(const fs::path& file, Timed&& timed) {
  Connection db = Connection::open(file.string());
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  db.exec("PRAGMA wal_autocheckpoint = " + std::to_string(DatabaseThread::kLogCheckpointPages));
  db.exec("DELETE FROM songs; DELETE FROM sync_change_logs;");
  timed([&] {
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
  });
  db.close();
}

// Times only the work of each iteration, as the insert functions hand it over.
auto timedIn(benchmark::State& state) {
  return [&state](auto&& work) {
    state.ResumeTiming();
    work();
    state.PauseTiming();
  };
}

void BM_Insert10000SongsLogged(benchmark::State& state) {
  Library library(0);
  for (auto _ : state) {
    state.PauseTiming();
    insertLogged(timedIn(state));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_Insert10000SongsLogged)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Insert10000SongsDirect(benchmark::State& state) {
  Library library(0);
  for (auto _ : state) {
    state.PauseTiming();
    insertDirect(library.file, timedIn(state));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_Insert10000SongsDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The two forms above on the same file, round by round in one process (which goes first
// alternates), so that both meet the disk at nearly the same moments and one stalled sync does not
// decide the comparison: `ratio` is the logged form's median time over the direct form's,
// `ratio_NN` each round's, `logged_ms` and `direct_ms` the medians. The argument is the number of
// rounds.
void BM_Insert10000SongsInterleaved(benchmark::State& state) {
  Library library(0);
  const int rounds = static_cast<int>(state.range(0));
  std::vector<double> logged, direct;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const auto timeInto = [](std::vector<double>& into) {
        return [&into](auto&& work) {
          const auto start = std::chrono::steady_clock::now();
          work();
          into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        };
      };
      if (round % 2 == 0) insertLogged(timeInto(logged));
      insertDirect(library.file, timeInto(direct));
      if (round % 2 == 1) insertLogged(timeInto(logged));
    }
  }
  for (std::size_t i = 0; i < logged.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ratio_%02zu", i + 1);
    state.counters[name] = logged[i] / direct[i];
  }
  state.counters["logged_ms"] = median(logged);
  state.counters["direct_ms"] = median(direct);
  state.counters["ratio"] = median(logged) / median(direct);
  state.SetItemsProcessed(state.iterations() * rounds * kSongs * 2);
}
BENCHMARK(BM_Insert10000SongsInterleaved)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1);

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
