// What the bulk song actions cost: trash, archive, rating and layout over 1,000 and 10,000 ids
// through the song actions' change-logged bulk writes, beside the same UPDATE and outbox INSERT in
// one transaction on a plain connection; the longest the main loop waits for one of them; and the
// instrument switch over 10,000 songs in one commit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "library/song_rows.h"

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

// The longest gap between ticks of a 1 ms main-loop timer while `task` runs.
template <class T>
std::chrono::microseconds runWatchingMainLoop(core::Task<T> task) {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  std::chrono::microseconds longest{0};
  core::Timer ticker;
  ticker.startPeriodic(std::chrono::milliseconds(1), [&] {
    const auto now = clock::now();
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(now - last));
    last = now;
  });
  core::runUntilComplete(std::move(task));
  return longest;
}

void BM_BulkLogged(benchmark::State& state) {
  Library library;
  const auto action = static_cast<Action>(state.range(0));
  const auto list = ids(static_cast<int>(state.range(1)));
  std::chrono::microseconds longest{0};
  for (auto _ : state) {
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
    longest = std::max(longest, runWatchingMainLoop(runAction(SongsDao(*library.db), action, list)));
  }
  state.counters["main_loop_gap_ms"] = static_cast<double>(longest.count()) / 1000.0;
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
  std::chrono::microseconds longest{0};
  int flip = 0;
  for (auto _ : state) {
    const std::string next = (flip++ % 2) ? "{\"instrument\":\"guitar\"}" : "{\"instrument\":\"ukulele\"}";
    longest = std::max(longest, runWatchingMainLoop(SongsDao(*library.db).applyInstrumentByFilter(
                                    {}, std::nullopt, [next](const Song& row) -> std::optional<std::string> {
                                      if (row.displaySettings == next) return std::nullopt;
                                      return next;
                                    })));
  }
  state.counters["main_loop_gap_ms"] = static_cast<double>(longest.count()) / 1000.0;
}
BENCHMARK(BM_ApplyInstrumentTo10000Songs)->Unit(benchmark::kMillisecond);

}  // namespace


