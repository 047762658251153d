// What the bulk song actions cost: trash, archive, rating and layout over 1,000 and 10,000 ids
// through the song actions' change-logged bulk writes, beside the same UPDATE and outbox INSERT in
// one transaction on a plain connection; how long the main loop waits for one of them; and the
// instrument switch over 10,000 songs in one commit; and one song's transposition through
// `setTransposeForSong` (its directive and column in one write) in a library of 2,000 corpus songs.
//
// The main loop is watched by a 1 ms timer. Two figures per run: main_loop_gap_ms, the longest
// wall time between two ticks, and main_loop_busy_ms, the longest main-thread CPU time between two
// ticks (the work of ours that held the loop). The wall gap also holds how late the system wakes a
// sleeping thread: BM_MainLoopGapFloor measures that alone, an idle loop while a worker sleeps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/worker.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "library/external_edits.h"
#include "library/song_actions.h"
#include "library/song_rows.h"
#include "library/song_selection.h"
#include "library/testing/song_action_fakes.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "main_loop_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;
using namespace qzv::database;
using library::SongsDao;

constexpr int kLibrarySongs = 10'000;

std::string songId(int i) { return "song-" + std::to_string(i); }

struct Library {
  core::ScopedContainer container;
  core::TempHome* home;
  fs::path file;
  std::shared_ptr<LibraryDatabase> db;
  Library() {
    home = &core::installTempHome();
    file = libraryDatabasePath();
    Connection c = Connection::open(file.string());
    runSchemaStep(c);
    inTransaction(c, [&] {
      for (int i = 0; i < kLibrarySongs; ++i) {
        SongsCompanion v;
        v.id = songId(i);
        v.title = "Song " + std::to_string(i);
        v.displaySettings = std::string("{\"instrument\":\"guitar\"}");
        insert(c, v);
      }
    });
    c.close();
    db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  }
  ~Library() { core::runUntilComplete(db->close()); }
  void reset() {
    core::runUntilComplete(db->run([](Connection& c) {
      c.exec("UPDATE songs SET deleted_at = NULL, archived_at = NULL, rating = NULL; DELETE FROM sync_change_logs;");
    }));
  }
};

std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(songId(i));
  return out;
}

enum Action { trash, archive, rating, layout };

core::Task<std::int64_t> runAction(SongsDao songs, Action action, std::vector<std::string> list) {
  switch (action) {
    case trash:
      co_return co_await songs.softDeleteByIds(std::move(list));
    case archive:
      co_return co_await songs.archiveByIds(std::move(list));
    case rating:
      co_return co_await songs.setRatingByIds(std::move(list), 4);
    case layout:
      co_return co_await songs.applyDisplaySettingsByIds(
          std::move(list), [](const Song&) { return std::optional<std::string>("{\"instrument\":\"ukulele\"}"); });
  }
  co_return 0;
}

// The longest main-loop turn in wall time and in main-thread work over several runs.
struct LoopWatch {
  double gapMs = 0;
  double busyMs = 0;
  void add(const LoopWatch& other) {
    gapMs = std::max(gapMs, other.gapMs);
    busyMs = std::max(busyMs, other.busyMs);
  }
  void report(benchmark::State& state) const {
    state.counters["main_loop_gap_ms"] = gapMs;
    state.counters["main_loop_busy_ms"] = busyMs;
  }
};

// The main loop's turns from the start of `task` to its end (the last stretch, from the last tick
// to the end, included).
template <class T>
LoopWatch runWatchingMainLoop(core::Task<T> task) {
  bench::MainLoopWatch watch;
  core::runUntilComplete(std::move(task));
  watch.stop(true);
  return {watch.longestTurnMs(), watch.longestWorkMs()};
}

void BM_BulkLogged(benchmark::State& state) {
  Library library;
  const auto action = static_cast<Action>(state.range(0));
  const auto list = ids(static_cast<int>(state.range(1)));
  LoopWatch watch;
  for (auto _ : state) {
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
    watch.add(runWatchingMainLoop(runAction(SongsDao(*library.db), action, list)));
  }
  watch.report(state);
}
BENCHMARK(BM_BulkLogged)
    ->ArgsProduct({{trash, archive, rating, layout}, {1'000, 10'000}})
    ->ArgNames({"action", "ids"})
    ->Unit(benchmark::kMillisecond);

// The floor: the same UPDATE over the id list and one outbox INSERT in one transaction on a plain
// connection of this thread.
void BM_BulkDirect(benchmark::State& state) {
  Library library;
  const auto n = static_cast<int>(state.range(0));
  nlohmann::json list = ids(n);
  Connection c = Connection::open(library.file.string());
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("UPDATE songs SET deleted_at = NULL; DELETE FROM sync_change_logs;");
    state.ResumeTiming();
    inTransaction(c, [&] {
      c.execute("UPDATE songs SET deleted_at = 1700000000, updated_at = 1700000000, sync_status = 'pending' "
                "WHERE id IN (SELECT value FROM json_each(?)) AND deleted_at IS NULL",
                {SqlValue(list.dump())});
      nlohmann::json payload{{"ids", list}, {"count", n}};
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at, origin) "
                "VALUES ('songs', '__bulk__', 'bulk_soft_delete_by_ids', ?, 1700000000, 'user')",
                {SqlValue(payload.dump())});
    });
  }
}
BENCHMARK(BM_BulkDirect)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The floor of the layout, which writes each row's own settings: the rows of the id list read, one
// prepared UPDATE per row and one outbox INSERT, in one transaction on a plain connection.
void BM_LayoutDirect(benchmark::State& state) {
  Library library;
  const auto n = static_cast<int>(state.range(0));
  nlohmann::json list = ids(n);
  Connection c = Connection::open(library.file.string());
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("UPDATE songs SET display_settings = '{\"instrument\":\"guitar\"}'; DELETE FROM sync_change_logs;");
    state.ResumeTiming();
    inTransaction(c, [&] {
      std::vector<std::string> written;
      Statement read = c.prepare(
          "SELECT id, capo, display_settings FROM songs WHERE id IN (SELECT value FROM json_each(?)) AND deleted_at IS NULL");
      read.bind(1, std::string_view(list.dump()));
      Statement write = c.prepare("UPDATE songs SET display_settings = ?, updated_at = 1700000000, sync_status = 'pending' WHERE id = ?");
      while (read.step()) {
        const std::string id = read.columnText(0);
        write.bind(1, std::string_view("{\"instrument\":\"ukulele\"}")).bind(2, std::string_view(id));
        write.step();
        write.reset();
        written.push_back(id);
      }
      nlohmann::json payload{{"ids", written}, {"count", written.size()}};
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at, origin) "
                "VALUES ('songs', '__bulk__', 'bulk_apply_display_settings_by_ids', ?, 1700000000, 'user')",
                {SqlValue(payload.dump())});
    });
  }
}
BENCHMARK(BM_LayoutDirect)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The instrument switch over every song: read, rewrite and one commit with its outbox entry.
void BM_ApplyInstrumentTo10000Songs(benchmark::State& state) {
  Library library;
  LoopWatch watch;
  int flip = 0;
  for (auto _ : state) {
    const std::string next = (flip++ % 2) ? "{\"instrument\":\"guitar\"}" : "{\"instrument\":\"ukulele\"}";
    watch.add(runWatchingMainLoop(SongsDao(*library.db).applyInstrumentByFilter(
        {}, std::nullopt, [next](const Song& row) -> std::optional<std::string> {
          if (row.displaySettings == next) return std::nullopt;
          return next;
        })));
  }
  watch.report(state);
}
BENCHMARK(BM_ApplyInstrumentTo10000Songs)->Unit(benchmark::kMillisecond);

// A follower applying the leader's transposition to an own song: the text's "transpose" directive
// and the column, one change-logged write, in a library of 2,000 corpus songs written through the
// program's own write path. Steps alternate so that every call writes.
void BM_SetTransposeForSong(benchmark::State& state) {
  core::ScopedContainer container;
  core::installTempHome();
  auto db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  const auto songs = bench::libraryCorpus(2'000);
  core::runUntilComplete(bench::insertCorpusSongs(*db, songs));
  library::fakes::SongActionFakes fakes;
  library::SongSelection selection;
  library::ExternalEditJournal journal;
  library::SongActionsController actions(*db, selection, journal, [] { return false; });
  int i = 0;
  for (auto _ : state) {
    const auto& song = songs[static_cast<std::size_t>(i) % songs.size()];
    core::runUntilComplete(actions.setTransposeForSong(song.id, (i % 2) ? 2 : -3));
    ++i;
  }
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_SetTransposeForSong)->Iterations(400)->Unit(benchmark::kMillisecond);

// The floor of the wall gap: the same watch over an idle main loop while a worker sleeps 10 ms.
// Whatever it shows is the system's lateness in waking the loop, not work of ours.
void BM_MainLoopGapFloor(benchmark::State& state) {
  core::ScopedContainer container;
  LoopWatch watch;
  for (auto _ : state)
    watch.add(runWatchingMainLoop(core::onWorker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return 0;
    })));
  watch.report(state);
}
BENCHMARK(BM_MainLoopGapFloor)->Iterations(700)->Unit(benchmark::kMillisecond);

}  // namespace


