// Band copies: sealing, opening and hashing a 16 KB field map; opening a copy that is cached (the
// awaited `decryptRow` and the song list's synchronous look-up); and the library's song list with
// band copies over 10,000 songs (written through the program's insert of corpus songs) and 1,000
// band copies, rebuilt warm (every copy already open), as a band key tick rebuilds it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bands/band_payload.h"
#include "cloud/engine/row_decryption.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "library/song_watchers.h"

namespace {

using namespace qzv;
using cloud::e2ee::Bytes;

const Bytes kKey(32, 42);

// A field map of about 16 KB: a generated song's fields with its text repeated to that size.
core::Json fieldsOf16Kb() {
  const auto songs = bench::libraryCorpus(8);
  std::string text;
  for (const auto& song : songs) text += song.chordPro;
  while (text.size() < 16 * 1024) text += songs[0].chordPro;
  text.resize(16 * 1024);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return core::Json{{"title", songs[0].title}, {"artist", songs[0].artist}, {"album", nullptr}, {"chordpro_text", text},
                    {"tempo", songs[0].tempo ? core::Json(*songs[0].tempo) : core::Json()}, {"song_key", songs[0].key},
                    {"capo", nullptr}};
}

void BM_SealBandPayload16Kb(benchmark::State& state) {
  const auto fields = fieldsOf16Kb();
  for (auto _ : state) benchmark::DoNotOptimize(bands::sealBandPayload(fields, kKey));
}
BENCHMARK(BM_SealBandPayload16Kb)->Unit(benchmark::kMicrosecond);

void BM_OpenBandPayload16Kb(benchmark::State& state) {
  const auto payload = bands::sealBandPayload(fieldsOf16Kb(), kKey);
  for (auto _ : state) benchmark::DoNotOptimize(bands::openBandPayload(kKey, payload));
}
BENCHMARK(BM_OpenBandPayload16Kb)->Unit(benchmark::kMicrosecond);

void BM_PayloadHash16Kb(benchmark::State& state) {
  const auto fields = fieldsOf16Kb();
  for (auto _ : state) benchmark::DoNotOptimize(bands::payloadHash(fields, kKey));
}
BENCHMARK(BM_PayloadHash16Kb)->Unit(benchmark::kMicrosecond);

// The band key service as far as a warm open needs it: the key is cached.
class CachedKeys final : public cloud::BandCopyKeys {
 public:
  core::Task<std::optional<Bytes>> bandKeyFor(std::string) override { co_return kKey; }
  void forgetBand(const std::string&, bool) override {}
  core::Task<std::optional<Bytes>> forceBandKeyRefresh(std::string, std::string) override { co_return kKey; }
  std::optional<core::Json> openPayload(cloud::e2ee::ByteView key, std::string_view payload) override {
    return bands::openBandPayload(key, payload);
  }
  core::Task<std::optional<cloud::RemoteBandCopy>> fetchNewestRemoteBandCopy(std::string, std::string) override {
    co_return std::nullopt;
  }
  core::Task<void> mirrorRemoteCopy(cloud::RemoteBandCopy, std::string, std::string) override { co_return; }
};

database::BandSong copyOf(int i, const std::string& payload) {
  database::BandSong row;
  row.id = "copy-" + std::to_string(i);
  row.bandId = "band-" + std::to_string(i % 3);
  row.songId = "band-song-" + std::to_string(i);
  row.payload = payload;
  row.updatedAt = database::DateTime::fromUnixSeconds(1'700'000'000 + i);
  return row;
}

// 1,000 awaited opens of a cached copy in one task (the time of one open is a thousandth).
void BM_DecryptRowCached1000Opens(benchmark::State& state) {
  core::ScopedContainer scoped;
  CachedKeys keys;
  cloud::BandCopyDecryption decryption(keys);
  const auto row = copyOf(1, bands::sealBandPayload(fieldsOf16Kb(), kKey));
  core::runUntilComplete(decryption.decryptRow(row));
  constexpr int kOpens = 1000;
  for (auto _ : state) {
    core::runUntilComplete([](cloud::BandCopyDecryption& d, const database::BandSong& r) -> core::Task<void> {
      for (int i = 0; i < kOpens; ++i) benchmark::DoNotOptimize(co_await d.decryptRow(r));
    }(decryption, row));
  }
}
BENCHMARK(BM_DecryptRowCached1000Opens)->Unit(benchmark::kMicrosecond);

void BM_CachedCopyLookup(benchmark::State& state) {
  core::ScopedContainer scoped;
  CachedKeys keys;
  cloud::BandCopyDecryption decryption(keys);
  const auto row = copyOf(1, bands::sealBandPayload(fieldsOf16Kb(), kKey));
  core::runUntilComplete(decryption.decryptRow(row));
  for (auto _ : state) benchmark::DoNotOptimize(decryption.cachedCopy(row));
}
BENCHMARK(BM_CachedCopyLookup)->Unit(benchmark::kMicrosecond);

// The song list with band copies: 10,000 own songs, 1,000 copies (every copy of a song the library
// does not hold), every copy open; one rebuild as a band key tick asks for it.
void BM_LibraryWithBandCopies10000Songs1000Copies(benchmark::State& state) {
  core::ScopedContainer scoped;
  core::installTempHome();
  auto library = std::make_shared<database::LibraryDatabase>(
      [file = database::libraryDatabasePath()] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::Container::global().override<database::LibraryDatabase>(library);
  core::runUntilComplete(bench::insertCorpusSongs(*library, bench::libraryCorpus(10'000)));
  const auto corpus = bench::libraryCorpus(1'000, bench::kCorpusSeed + 1);
  std::vector<database::BandSong> copies;
  for (int i = 0; i < 1'000; ++i) {
    core::Json fields{{"title", corpus[i].title}, {"artist", corpus[i].artist}, {"album", nullptr},
                      {"chordpro_text", corpus[i].chordPro}, {"tempo", nullptr}, {"song_key", corpus[i].key}, {"capo", nullptr}};
    copies.push_back(copyOf(i, bands::sealBandPayload(fields, kKey)));
  }
  core::runUntilComplete(library->transaction([copies](database::Connection& db) {
    for (const auto& row : copies) {
      database::BandSongsCompanion values;
      values.id = row.id;
      values.bandId = row.bandId;
      values.songId = row.songId;
      values.payload = row.payload;
      values.createdAt = row.updatedAt;
      values.updatedAt = row.updatedAt;
      database::insert(db, values);
    }
  }));
  CachedKeys keys;
  cloud::BandCopyDecryption decryption(keys);
  for (const auto& row : copies) core::runUntilComplete(decryption.decryptRow(row));
  auto watchers = std::make_shared<library::SongWatchers>(*library);
  core::runUntilComplete(watchers->liveSongs().first());
  core::runUntilComplete(watchers->liveBandSongs().first());
  core::runUntilComplete(watchers->livePreferences().first());
  watchers->setBandCopyReader([&decryption](const database::BandSong& row) -> std::optional<database::Song> {
    const auto open = decryption.cachedCopy(row);
    if (!open) return std::nullopt;
    return bands::songRowFromBandPayload(row.songId, *open->fields, open->updatedAt);
  });
  const auto listed = watchers->libraryWithBandCopies().state();
  if (!listed || listed->size() != 11'000) state.SkipWithError("the list does not hold 11,000 songs");
  for (auto _ : state) {
    watchers->noteBandKeyRotation();
    benchmark::DoNotOptimize(watchers->libraryWithBandCopies().state());
  }
  state.counters["songs"] = static_cast<double>(watchers->libraryWithBandCopies().state()->size());
  watchers.reset();
  core::runUntilComplete(library->close());
}
BENCHMARK(BM_LibraryWithBandCopies10000Songs1000Copies)->Unit(benchmark::kMillisecond);

}  // namespace
