// What the home screen's start-up and keyboard cost: the key router's decision for one event (the
// chain and the shortcut table), the timestamp normalisation of a 10,000-song library with nothing
// to convert (it runs at every start), the version-change backup of that library (a checked copy
// through SQLite's online backup), and the whole chain after the first frame on it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "database/writes.h"
#include "shell/key_router.h"
#include "shell/startup_tasks.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;

constexpr int kSongs = 10'000;

// A library of `songs` songs with numeric timestamps, in a temporary home.
struct Library {
  core::ScopedContainer container;
  core::TempHome* home;
  fs::path file;
  std::shared_ptr<database::LibraryDatabase> db;
  explicit Library(int songs) {
    home = &core::installTempHome();
    file = database::libraryDatabasePath();
    {
      auto c = database::Connection::open(file.string());
      database::runSchemaStep(c);
      c.exec("PRAGMA journal_mode = WAL");
      database::inTransaction(c, [&] {
        auto& insert = c.cached(
            "INSERT INTO songs (id, title, artist, chordpro_text, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < songs; ++i) {
          insert.reset();
          insert.bindAll(std::vector<database::SqlValue>{
              database::SqlValue("song-" + std::to_string(i)), database::SqlValue("Song number " + std::to_string(i)),
              database::SqlValue("Artist " + std::to_string(i % 100)),
              database::SqlValue("{title: Song}\n[Am]Some words [C]over the [G]chords of a verse\n"),
              database::SqlValue(std::int64_t{1'700'000'000} + i), database::SqlValue(std::int64_t{1'700'000'000} + i)});
          insert.run();
        }
      });
    }
    db = std::make_shared<database::LibraryDatabase>(
        [f = file] { return database::openDatabaseFile(f, &database::runSchemaStep); });
  }
  ~Library() { core::runUntilComplete(db->close()); }
};

void BM_KeyRouterDecision(benchmark::State& state) {
  shell::KeyRouterContext c;
  c.songOnScreen = c.songSelected = c.songHasContent = true;
  c.chordNames = {"G", "D", "Em", "C"};
  const shell::KeyEvent events[] = {
      {' ', shell::KeyPhase::down, {}, " "},
      {'l', shell::KeyPhase::down, {.ctrl = true}, "l"},
      {shell::keys::kRight, shell::KeyPhase::down, {.ctrl = true}, ""},
      {'x', shell::KeyPhase::down, {}, "x"},
  };
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& e = events[i++ % std::size(events)];
    auto d = shell::routeKeyEvent(e, c, false);
    if (!d.handled) benchmark::DoNotOptimize(shell::bindingFor(e));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_KeyRouterDecision);

void BM_NormalizeTimestampsNothingToConvert(benchmark::State& state) {
  Library library(kSongs);
  core::runUntilComplete(library.db->run([](database::Connection&) {}));  // opened before timing
  for (auto _ : state) benchmark::DoNotOptimize(core::runUntilComplete(shell::normalizeTextTimestamps(*library.db)));
}
BENCHMARK(BM_NormalizeTimestampsNothingToConvert)->Unit(benchmark::kMillisecond);

void BM_VersionChangeBackupOf10000Songs(benchmark::State& state) {
  Library library(kSongs);
  int version = 0;
  shell::AutoBackupSources sources;
  sources.databaseFile = library.file;
  sources.backupsDirectory = library.home->root() / "backups";
  sources.now = [] { return database::DateTime::now(); };
  for (auto _ : state) {
    sources.runningVersion = [v = ++version]() -> core::Task<std::optional<std::string>> {
      co_return "1." + std::to_string(v);
    };
    core::runUntilComplete(shell::autoBackupOnVersionChange(*library.db, sources));
    state.PauseTiming();
    fs::remove_all(sources.backupsDirectory);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(library.file)) / 1e6;
}
BENCHMARK(BM_VersionChangeBackupOf10000Songs)->Unit(benchmark::kMillisecond);

// The chain after the first frame on a library of 10,000 songs (the version already recorded, so
// no copy): keyboard, preferences, set-list sort, main tab, services, the version check.
void BM_AfterFirstFrameChain(benchmark::State& state) {
  Library library(kSongs);
  core::installFakeClock();
  const auto assets = library.home->root() / "assets";
  fs::create_directories(assets);
  std::ofstream(assets / "build_manifest.yaml") << "version: 9.9.9\n";
  core::runUntilComplete(shell::runAfterFirstFrame([] { return true; }, assets.string()));  // first: the copy
  for (auto _ : state) core::runUntilComplete(shell::runAfterFirstFrame([] { return true; }, assets.string()));
}
BENCHMARK(BM_AfterFirstFrameChain)->Unit(benchmark::kMillisecond);

}  // namespace
