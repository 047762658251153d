// What backups cost on a large library: 10,000 songs, 2,000 sheet attachments and audio files
// (1 GB by default; QZV_BENCH_AUDIO_MB sets another size). The bundle writer beside `zip -r -6`
// over the same files (the RSS growth of the writer as a counter), the restore of that bundle and
// the time the library is closed for its swap, the check of a 10,000-entry bundle's directory, the
// duplicate scan over 50,000 songs and the display-settings reset of 10,000 songs in one
// transaction.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/container.h"
#include "core/paths.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/zip_archive.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/online_backup.h"
#include "database/restore_swap.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "database/writes.h"
#include "diagnostics/log_settings.h"
#include "library/maintenance_actions.h"
#include "library/testing/song_action_fakes.h"
#include "maintenance/backup_bundle.h"
#include "maintenance/backup_restore.h"
#include "maintenance/bundle_reader.h"
#include "maintenance/library_maintenance.h"
#include "maintenance/testing/no_purge_head.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;
using database::Connection;

// ru_maxrss is the peak of the whole process, in kilobytes on Linux, and it never falls. A
// difference of two readings therefore shows only growth beyond the earlier peak: work that stays
// below it counts as 0.
long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Fills a 64 KB chunk from the generator and writes it until the byte count is used up; a
// 20,000-byte file takes the front of one chunk. Random bytes hardly compress, so the files cost a
// compressor about what real audio would. The generator comes by reference, so its state moves on
// and the files differ from each other.
void writeRandom(const fs::path& file, std::size_t bytes, std::mt19937& gen) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::string chunk(1 << 16, '\0');
  while (bytes > 0) {
    for (auto& c : chunk) c = static_cast<char>(gen());
    const auto n = std::min(bytes, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

// The library in a temporary home, made once for the program.
struct Fixture {
  core::ScopedContainer container;
  core::TempHome* home;
  fs::path library, data, copy;
  Fixture() {
    // The temporary home is installed before the paths below are asked for, so that they are
    // resolved with it in place.
    home = &core::installTempHome();
    library = database::libraryDirectory();
    data = core::paths().applicationSupportDirectory();
    {
      Connection c = Connection::open(database::libraryDatabasePath().string());
      database::runSchemaStep(c);
      // One transaction for the 10,000 inserts, which spares a commit for each row. The schema
      // step comes first because the inserts need its tables.
      database::inTransaction(c, [&] {
        for (int i = 0; i < 10'000; ++i) {
          database::SongsCompanion v;
          v.id = "song-" + std::to_string(i);
          v.title = "Song " + std::to_string(i);
          v.chordproText = std::string("{title: Song}\n[G]Amazing [C]grace how [D]sweet the sound ") + std::to_string(i);
          v.displaySettings = std::string("{\"instrument\":\"ukulele\",\"scale\":1.7}");
          database::insert(c, v);
        }
      });
    }
    // The fixed seed gives the same file contents on every run, so figures from different runs
    // compare.
    std::mt19937 gen(7);
    // The names spread over 100 folders of 20 files each: s0 holds a0, a100 and so on up to a1900.
    // Together they come to 40 MB.
    for (int i = 0; i < 2'000; ++i)
      writeRandom(data / "song_attachments" / ("s" + std::to_string(i % 100)) / ("a" + std::to_string(i) + ".pdf"), 20'000, gen);
    const char* mb = std::getenv("QZV_BENCH_AUDIO_MB");
    // The shift turns megabytes into bytes, so the default 1024 is 1 GiB, or 16 MiB for each of
    // the 64 files. Text that is not a number reads as 0 and leaves the files empty.
    const std::size_t audio = static_cast<std::size_t>(mb ? std::atoll(mb) : 1024) << 20;
    const int files = 64;
    for (int i = 0; i < files; ++i) writeRandom(data / "audio_imports" / ("take" + std::to_string(i) + ".mp3"), audio / files, gen);
    copy = home->root() / "copy.db";
    Connection c = Connection::open(database::libraryDatabasePath().string());
    // The bundle writers, zip and the staging of the swap read this copy, not the live database
    // file.
    database::copyDatabaseOnline(c, copy);
  }
};

// Built on the first call. The benchmarks that need it call it ahead of their timed loop, so the
// set-up is not measured, and a run filtered to the duplicate scans never pays for it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriteBundle(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.home->root() / "bench.qzvk";
  // Read after the fixture is built, so the memory its set-up took is already part of the starting
  // peak.
  const long before = maxRssKb();
  for (auto _ : state) {
    maintenance::writeBackupBundle("1.0", f.copy, out, true, {}, "{}");
  }
  state.counters["rss_growth_mb"] = static_cast<double>(maxRssKb() - before) / 1024.0;
  state.counters["bundle_mb"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
}
BENCHMARK(BM_WriteBundle)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same files through Info-ZIP's zip at level 6.
void BM_ZipCli(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.home->root() / "cli.zip";
  for (auto _ : state) {
    // zip adds to an archive that already exists, so the last round's file has to go first.
    fs::remove(out);
    // The cd keeps the entry names relative to the data folder. The second call adds the database
    // copy to the same archive, with -j dropping its folder path.
    const std::string command = "cd '" + f.data.string() + "' && zip -q -r -6 '" + out.string() +
                                "' song_attachments audio_imports && zip -q -6 -j '" + out.string() + "' '" +
                                f.copy.string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
  }
}
// Wall-clock time matters here: the compression runs in a child process, whose CPU time is not
// counted as this one's.
BENCHMARK(BM_ZipCli)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A whole restore of the bundle written above (1 GB of audio): the check of its directory, the
// staging of every file beside the library, and the swap; closed_ms is how long the library was
// closed (from the close to the reopen).
void BM_RestoreBundle(benchmark::State& state) {
  auto& f = fixture();
  const fs::path bundle = f.home->root() / "restore.qzvk";
  if (!fs::exists(bundle)) maintenance::writeBackupBundle("1.0", f.copy, bundle, true, {}, "{}");
  core::seams().provide<maintenance::RestorePurgeHead>(std::make_shared<maintenance::fakes::NoSyncEnginePurgeHead>());
  library::fakes::SongActionFakes fakes;
  if (std::getenv("QZV_BENCH_LOG")) diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  auto& controller = core::Container::global().get<maintenance::BackupRestoreController>();
  double closedMs = 0;
  std::chrono::steady_clock::time_point closedAt;
  controller.swapStepHook = [&](std::string_view step) {
    // An empty time point means that no swap has begun. Only the first folder_aside step sets it,
    // so a second folder moved aside does not shorten the figure, which ends when the restore
    // returns.
    if (step == "folder_aside" && closedAt == std::chrono::steady_clock::time_point{}) closedAt = std::chrono::steady_clock::now();
  };
  for (auto _ : state) {
    // Cleared each round, or the second restore would be measured from the first one's swap. The
    // counter keeps the last round's value.
    closedAt = {};
    controller.reset();
    core::runUntilComplete(controller.restoreBackup(true, false, bundle));
    if (closedAt != std::chrono::steady_clock::time_point{})
      closedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closedAt).count();
    if (controller.state().kind != maintenance::BackupRestoreState::Kind::succeeded)
      state.SkipWithError(controller.state().message.c_str());
  }
  state.counters["swap_to_done_ms"] = closedMs;
}
BENCHMARK(BM_RestoreBundle)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The directory check of a bundle with 10,000 entries.
void BM_InspectBundle(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.home->root() / "many.qzvk";
  // The library may call this function several times while it looks for an iteration count, so the
  // bundle is built once and kept. With the manifest and the database it holds 10,002 entries.
  if (!fs::exists(out)) {
    core::ZipWriter writer(out);
    writer.add(maintenance::kManifestEntry, maintenance::backupManifestJson("1", false, std::chrono::system_clock::now()));
    writer.addFile(maintenance::kDatabaseEntry, f.copy);
    for (int i = 0; i < 10'000; ++i) writer.add("song_attachments/x/" + std::to_string(i) + ".pdf", "%PDF");
    writer.close();
  }
  for (auto _ : state) {
    auto archive = maintenance::openBackupBundle(out);
    benchmark::DoNotOptimize(maintenance::inspectBackupBundle(*archive));
  }
}
BENCHMARK(BM_InspectBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The swap while the library is closed, once the restore is staged: the database and the two
// folders (attachments and audio) by renames.
void BM_ClosedSwap(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Each round needs a fresh stage, built with the clock stopped: folders, pending database,
    // then the folder list.
    state.PauseTiming();
    for (const char* name : {"song_attachments", "audio_imports"}) {
      const fs::path live = f.data / name;
      fs::create_directories(database::stagedFolderFor(live));
      // One small file is enough, since renaming a folder does not depend on its contents. The
      // swap puts these folders in place of the full ones, so benchmarks that read the full
      // folders have to be registered above.
      fs::copy_file(f.copy, database::stagedFolderFor(live) / "one", fs::copy_options::overwrite_existing);
    }
    fs::copy_file(f.copy, f.library / database::kRestorePendingFileName, fs::copy_options::overwrite_existing);
    database::writeRestoreFolderList(f.library, {f.data / "song_attachments", f.data / "audio_imports"});
    state.ResumeTiming();
    database::completeStagedRestore(f.library);
  }
}
BENCHMARK(BM_ClosedSwap)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Title and text repeat every n / 3 rows, so n must be at least 3. For 50,000 the period is
// 16,666: most groups have three songs, and rows 49,998 and 49,999 make groups 0 and 1 four
// strong.
std::vector<database::Song> duplicateRows(int n, bool distinctSettings = false) {
  std::vector<database::Song> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    database::Song s;
    s.id = "s" + std::to_string(i);
    s.title = "Song " + std::to_string(i % (n / 3));
    s.artist = "Band";
    s.chordproText = "[G]text " + std::to_string(i % (n / 3));
    // Without distinct settings, odd rows have a text and even rows none. As 16,666 is even, the
    // rows of one group share parity and so agree in their settings.
    s.displaySettings = distinctSettings ? std::optional<std::string>("{\"scale\":1." + std::to_string(i) + "}")
                        : i % 2             ? std::optional<std::string>("{\"scale\":1.2}")
                                            : std::nullopt;
    // Each row is one second newer than the row before, so no two tie on time.
    s.updatedAt = database::DateTime::fromUnixSeconds(1'700'000'000 + i);
    rows.push_back(std::move(s));
  }
  return rows;
}

void BM_FindDuplicates50k(benchmark::State& state) {
  const auto rows = duplicateRows(50'000);
  for (auto _ : state) benchmark::DoNotOptimize(maintenance::groupDuplicateSongs(rows));
}
BENCHMARK(BM_FindDuplicates50k)->Unit(benchmark::kMillisecond);

// The worst case: every song's display settings a text of its own.
void BM_FindDuplicates50kDistinctSettings(benchmark::State& state) {
  const auto rows = duplicateRows(50'000, true);
  for (auto _ : state) benchmark::DoNotOptimize(maintenance::groupDuplicateSongs(rows));
}
BENCHMARK(BM_FindDuplicates50kDistinctSettings)->Unit(benchmark::kMillisecond);

void BM_ResetDisplaySettings10k(benchmark::State& state) {
  // Called only for its effect: the temporary home and the library of 10,000 songs must exist
  // before the database is fetched from the container.
  auto& f = fixture();
  (void)f;
  library::fakes::SongActionFakes fakes;
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  library::MaintenanceController controller(db);
  for (auto _ : state) {
    core::runUntilComplete(maintenance::resetDisplaySettings(controller, db));
    if (controller.state().kind != library::MaintenanceState::Kind::done) state.SkipWithError("reset failed");
    controller.resetMaintenanceState();
  }
  core::runUntilComplete(db.close());
}
BENCHMARK(BM_ResetDisplaySettings10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
