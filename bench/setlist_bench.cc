// What set-list work costs: adding two songs at index 0 of 10, 100 and 1,000 entries through the
// controller (positions read and renumbered in one transaction), beside the same statements in one
// transaction on a plain connection; starting a run on 200 entries and a step across 1,000
// entries whose songs are mostly in the trash; writing and reading a set-list file of 500 entries
// with 50 MB of sheet files; importing a payload of 500 entries; and importing set-list files of
// 5,000 and 20,000 entries with matching of existing songs (the time per entry stays flat).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/uuid.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "library/song_selection.h"
#include "settings/preferences_notifier.h"
#include "setlists/setlist_bundle.h"
#include "setlists/setlist_controller.h"
#include "setlists/testing/setlist_fakes.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_run.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;
using namespace qzv::database;
using namespace qzv::setlists;

constexpr int kSongs = 2'000;

struct Library {
  core::ScopedContainer container;
  core::TempHome* home;
  fs::path file;
  std::shared_ptr<LibraryDatabase> db;
  core::Notifier<std::optional<std::string>> selected{std::nullopt}, active{std::nullopt}, filter{std::nullopt};
  std::unique_ptr<SetlistController> controller;
  Library() {
    home = &core::installTempHome();
    file = libraryDatabasePath();
    Connection c = Connection::open(file.string());
    runSchemaStep(c);
    inTransaction(c, [&] {
      for (int i = 0; i < kSongs; ++i) {
        SongsCompanion v;
        v.id = "song-" + std::to_string(i);
        v.title = "Song " + std::to_string(i);
        v.songKey = std::string("G");
        v.chordproText = std::string("[G]la la [D]la");
        if (i % 10 != 0) v.deletedAt = DateTime::now();  // most songs are in the trash
        insert(c, v);
      }
    });
    c.close();
    db = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
    fakes::SetlistFakes::install();
    controller = std::make_unique<SetlistController>(*db, core::seams(), selected, active);
  }
  ~Library() { core::runUntilComplete(db->close()); }
  // A set list of `n` entries of live songs (or of any songs with `anySong`).
  std::string setlistOf(int n, bool anySong = false) {
    const std::string id = core::newUuid();
    core::runUntilComplete(db->transaction([&](Connection& c) {
      SetlistsCompanion l;
      l.id = id;
      l.title = "Bench";
      insert(c, l);
      for (int i = 0; i < n; ++i) {
        SetlistSongsCompanion e;
        e.id = core::newUuid();
        e.setlistId = id;
        e.songId = "song-" + std::to_string(anySong ? i % kSongs : (i * 10) % kSongs);
        e.position = i;
        insert(c, e);
      }
    }));
    return id;
  }
};

void BM_AddSongsAtIndexZero(benchmark::State& state) {
  Library lib;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = lib.setlistOf(n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(core::runUntilComplete(lib.controller->addSongs(id, {"song-0", "song-10"}, 0)));
  }
}
BENCHMARK(BM_AddSongsAtIndexZero)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same statements on a plain connection in one transaction: two inserts with their outbox rows,
// then the renumbering of every entry and its outbox row.
void BM_AddSongsAtIndexZeroPlainSql(benchmark::State& state) {
  Library lib;
  const int n = static_cast<int>(state.range(0));
  core::runUntilComplete(lib.db->close());
  Connection c = Connection::open(lib.file.string());
  for (auto _ : state) {
    state.PauseTiming();
    const std::string list = core::newUuid();
    inTransaction(c, [&] {
      c.exec("INSERT INTO setlists (id, title) VALUES ('" + list + "', 'Plain')");
      for (int i = 0; i < n; ++i)
        c.query("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES (?, ?, 'song-0', ?)",
                {SqlValue(core::newUuid()), SqlValue(list), SqlValue(i)});
    });
    state.ResumeTiming();
    inTransaction(c, [&] {
      auto max = c.queryValue("SELECT MAX(position) FROM setlist_songs WHERE setlist_id = ? AND deleted_at IS NULL",
                              {SqlValue(list)});
      benchmark::DoNotOptimize(max);
      for (int k = 0; k < 2; ++k) {
        c.query("SELECT * FROM songs WHERE id = ? AND deleted_at IS NULL", {SqlValue("song-0")});
        c.query("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES (?, ?, 'song-0', ?)",
                {SqlValue(core::newUuid()), SqlValue(list), SqlValue(n + k)});
        c.query("INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES ('setlist_songs', ?, "
                "'insert', '{}')",
                {SqlValue(list)});
      }
      auto ids = c.query("SELECT id FROM setlist_songs WHERE setlist_id = ? AND deleted_at IS NULL ORDER BY position",
                         {SqlValue(list)});
      int i = 0;
      for (const auto& row : ids)
        c.query("UPDATE setlist_songs SET position = ?, updated_at = 0, sync_status = 'pending' WHERE id = ?",
                {SqlValue(i++), SqlValue(row.find("id")->text())});
      c.query("INSERT INTO sync_change_logs (table_name, record_id, operation, payload) VALUES ('setlist_songs', ?, "
              "'reorder', '{}')",
              {SqlValue(list)});
    });
  }
  c.close();
  lib.db->reopenOnNextUse();
}
BENCHMARK(BM_AddSongsAtIndexZeroPlainSql)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

struct Run {
  library::SongSelection songs;
  settings::PreferencesNotifier preferences;
  core::Notifier<bool> theater{false};
  SetlistEntries entries;
  SetlistRun run;
  explicit Run(Library& lib)
      : entries(*lib.db), run(entries, lib.selected, lib.active, lib.filter, songs, preferences, theater, {}) {}
};

void BM_StartSetlist200(benchmark::State& state) {
  Library lib;
  const auto id = lib.setlistOf(200);
  for (auto _ : state) {
    state.PauseTiming();
    Run r(lib);
    state.ResumeTiming();
    benchmark::DoNotOptimize(core::runUntilComplete(r.run.startSetlist(id)));
  }
}
BENCHMARK(BM_StartSetlist200)->Unit(benchmark::kMillisecond);

void BM_StepOverMostlyTrashed1000(benchmark::State& state) {
  Library lib;
  const auto id = lib.setlistOf(1000, true);  // nine entries in ten have songs in the trash
  Run r(lib);
  core::runUntilComplete(r.run.startSetlist(id));
  for (auto _ : state) benchmark::DoNotOptimize(core::runUntilComplete(r.run.stepSetlistEntry(1)));
}
BENCHMARK(BM_StepOverMostlyTrashed1000)->Unit(benchmark::kMicrosecond);

// 500 entries, every tenth a sheet song whose 1 MiB sheet (partly compressible like scanned pages)
// is a file in `folder`, as an export finds them.
SharePayload bigPayload(const fs::path& folder) {
  SharePayload p{"setlist", core::Json::object(), {}};
  core::Json entries = core::Json::array();
  std::mt19937 random(7);
  std::string sheet(1 << 20, '\0');
  for (int i = 0; i < 500; ++i) {
    core::Json song{{"title", "Song " + std::to_string(i)}, {"artist", "A"}, {"transposeSteps", 0},
                    {"contentKind", i % 10 == 0 ? "sheet" : "chordpro"}, {"chordproText", "[G]la la [D]la\n"}};
    if (i % 10 == 0) {
      PayloadAttachment a;
      a.storageIndex = static_cast<int>(p.attachments.size());
      for (std::size_t k = 0; k < sheet.size(); ++k) sheet[k] = static_cast<char>(k % 3 ? random() : 0);
      a.file = folder / ("sheet-" + std::to_string(a.storageIndex) + ".pdf");
      std::ofstream(*a.file, std::ios::binary) << sheet;
      a.size = sheet.size();
      a.sha256 = sha256Hex(sheet);
      a.mime = "application/pdf";
      song["attachment"] = {{"mime", a.mime}, {"originalName", "s.pdf"}, {"sha256", a.sha256},
                            {"bytes", a.size}, {"previewKind", "pdf"}, {"storageIndex", a.storageIndex}};
      p.attachments.push_back(std::move(a));
    }
    entries.push_back({{"position", i}, {"song", song}});
  }
  p.payload = {{"version", 2}, {"kind", "setlist"}, {"setlist", {{"title", "Big"}, {"entries", entries}}}};
  return p;
}

// A folder of its own for the sheets and the file, removed afterwards.
struct BenchFolder {
  fs::path path = fs::temp_directory_path() / ("qzv-setlist-bench-" + core::newUuid());
  BenchFolder() { fs::create_directories(path); }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The file is written from the sheet files straight into the archive (peak memory stays far below
// the 50 MB of sheets).
void BM_WriteSetlistFile500(benchmark::State& state) {
  BenchFolder folder;
  const auto payload = bigPayload(folder.path);
  for (auto _ : state) writeSetlistBundleFile(folder.path / "big.qzvl", "1", payload, "2025-01-01T00:00:00.000Z");
}
BENCHMARK(BM_WriteSetlistFile500)->Unit(benchmark::kMillisecond);

// Read member by member from the file: the sheets are inflated once, the archive is not held.
void BM_ReadSetlistFile500(benchmark::State& state) {
  BenchFolder folder;
  writeSetlistBundleFile(folder.path / "big.qzvl", "1", bigPayload(folder.path), "2025-01-01T00:00:00.000Z");
  for (auto _ : state) benchmark::DoNotOptimize(readSetlistBundleFile(folder.path / "big.qzvl"));
}
BENCHMARK(BM_ReadSetlistFile500)->Unit(benchmark::kMillisecond);

void BM_ImportSharePayload500(benchmark::State& state) {
  Library lib;
  BenchFolder folder;
  auto payload = bigPayload(folder.path);
  for (auto _ : state) {
    ReceivedShare share{"bench", "", "setlist", payload.payload, {}};
    benchmark::DoNotOptimize(core::runUntilComplete(importSharePayload(*lib.db, std::move(share))));
  }
}
BENCHMARK(BM_ImportSharePayload500)->Unit(benchmark::kMillisecond);

// A file of `n` distinct songs imported as the import command does (each entry looked up among
// the live songs first), into a fresh library each time.
void BM_ImportSetlistFile(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  BenchFolder folder;
  SharePayload p{"setlist", core::Json::object(), {}};
  core::Json entries = core::Json::array();
  for (int i = 0; i < n; ++i) {
    core::Json song{{"title", "Imported " + std::to_string(i)}, {"artist", "A"}, {"chordproText", "[G]la la [D]la\n"}};
    entries.push_back({{"position", i}, {"song", std::move(song)}});
  }
  p.payload = {{"version", 2}, {"kind", "setlist"}, {"setlist", {{"title", "Book"}, {"entries", std::move(entries)}}}};
  const fs::path file = folder.path / "book.qzvl";
  writeSetlistBundleFile(file, "1", p, "2025-01-01T00:00:00.000Z");
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(core::runUntilComplete(importSetlistBundle(*lib->db, file)));
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ImportSetlistFile)->Arg(5'000)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
