// What the table layer costs over SQLite: writing songs from value sets, reading them back into
// row records (from the statement, and from result rows by name), and building column maps.
#include <benchmark/benchmark.h>

#include <string>

#include "database/rows.h"
#include "database/sqlite.h"
#include "database/writes.h"

namespace {

using namespace qzv::database;

SongsCompanion songValues(int i) {
  return SongsCompanion{
      .updatedAt = DateTime::fromUnixSeconds(1'700'000'000 + i),
      .id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i),
      .title = "Song number " + std::to_string(i),
      .artist = "Artist " + std::to_string(i % 100),
      .songKey = "Am",
      .tempo = 120,
      .capo = 0,
      .chordproText = "{title: Song}\n[Am]Some [C]words [G]here\n[F]and [E]more words\n",
      .displaySettings = R"({"fontScale":1.2,"showChords":true})",
  };
}

Connection libraryOf(int songs) {
  auto db = Connection::openInMemory();
  createAllTables(db);
  inTransaction(db, [&] {
    for (int i = 0; i < songs; ++i) insert(db, songValues(i));
  });
  return db;
}

// Inserting 10,000 songs from value sets (value check, column map, bound statement) in one
// transaction.
void BM_InsertSongs(benchmark::State& state) {
  for (auto _ : state) {
    auto db = libraryOf(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(db.lastInsertRowId());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertSongs)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading all songs into Song records straight from the statement.
void BM_SelectSongs(benchmark::State& state) {
  auto db = libraryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(select<Song>(db));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectSongs)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading all songs as result rows and mapping them by column name (the aliased path).
void BM_MapSongRows(benchmark::State& state) {
  auto db = libraryOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<Song> songs;
    for (const auto& row : db.query(selectSql(Song::table(), Where::all()))) songs.push_back(mapSongsRow(row));
    benchmark::DoNotOptimize(songs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapSongRows)->Arg(10000)->Unit(benchmark::kMillisecond);

// The column map of one whole Song record.
void BM_SongColumnMap(benchmark::State& state) {
  auto db = libraryOf(1);
  const Song song = select<Song>(db).at(0);
  for (auto _ : state) benchmark::DoNotOptimize(columnMap(song));
}
BENCHMARK(BM_SongColumnMap);

}  // namespace
