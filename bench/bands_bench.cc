// Band copies: sealing, opening and hashing a 16 KB field map; opening a copy that is cached (the
// awaited `decryptRow` and the song list's synchronous look-up); and the library's song list with
// band copies over 10,000 songs (written through the program's insert of corpus songs) and 1,000
// band copies, rebuilt warm (every copy already open), as a band key tick rebuilds it; and the
// resolution of a 50-entry band set list, 40 of whose songs exist only as band copies, warm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bands/band_keys.h"
#include "bands/band_payload.h"
#include "bands/band_recovery.h"
#include "bands/setlist_resolution.h"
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

// The band copies' service as the resolution reaches it: copies opened through the decryption's cache.
class CachedCopyAccess final : public bands::BandCopyAccess {
 public:
  explicit CachedCopyAccess(cloud::BandCopyDecryption& decryption) : decryption_(decryption) {}
  core::Task<std::map<std::string, nlohmann::json>> openBandCopies(std::string,
                                                                  std::vector<database::BandSong> copies) override {
    std::map<std::string, nlohmann::json> out;
    for (auto& row : copies)
      if (auto open = co_await decryption_.decryptRow(row)) out[row.id] = nlohmann::json::parse(open->fields->dump());
    co_return out;
  }
  core::Task<bool> hasDeferredPublish(std::string) override { co_return false; }
  core::Task<int> retryDeferredPublishes() override { co_return 0; }
  core::Task<void> unpublishFromBand(std::string, std::string, std::string) override { co_return; }

 private:
  cloud::BandCopyDecryption& decryption_;
};

// A 50-entry set list of a band on a member's device over a library of 1,000 corpus songs: 10
// entries the library holds, 40 only band copies (opened before), the member's preference on each.
void BM_BandSetlist50EntriesWarm(benchmark::State& state) {
  core::ScopedContainer scoped;
  core::installTempHome();
  auto library = std::make_shared<database::LibraryDatabase>(
      [file = database::libraryDatabasePath()] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::Container::global().override<database::LibraryDatabase>(library);
  core::runUntilComplete(bench::insertCorpusSongs(*library, bench::libraryCorpus(1'000)));
  const auto corpus = bench::libraryCorpus(40, bench::kCorpusSeed + 2);
  std::vector<database::BandSong> copies;
  for (int i = 0; i < 40; ++i) {
    core::Json fields{{"title", corpus[i].title}, {"artist", corpus[i].artist}, {"album", nullptr},
                      {"chordpro_text", corpus[i].chordPro}, {"tempo", nullptr}, {"song_key", corpus[i].key}, {"capo", nullptr}};
    auto row = copyOf(i, bands::sealBandPayload(fields, kKey));
    row.bandId = "band-0";
    copies.push_back(row);
  }
  core::runUntilComplete(library->transaction([copies](database::Connection& db) {
    db.execute("INSERT INTO bands (id, name, owner_id, created_at, updated_at, sync_status, version) "
               "VALUES ('band-0', 'Band', 'owner', 0, 0, 'synced', 1)");
    db.execute("INSERT INTO setlists (id, title, band_id, sync_status, created_at, updated_at) "
               "VALUES ('gig', 'Gig', 'band-0', 'synced', 0, 0)");
    std::vector<std::string> own;
    for (const auto& row : db.query("SELECT id FROM songs LIMIT 10")) own.push_back(row.find("id")->text());
    int position = 0;
    auto entry = [&](const std::string& song) {
      db.execute("INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status, created_at, updated_at) "
                 "VALUES (?, 'gig', ?, ?, 'synced', 0, 0)",
                 {database::SqlValue("e-" + std::to_string(position)), database::SqlValue(song), database::SqlValue(position)});
      db.execute("INSERT INTO band_song_prefs (id, band_id, song_id, owner_id, transpose_steps, sync_status, created_at,"
                 " updated_at) VALUES (?, 'band-0', ?, 'member', 2, 'synced', 0, 0)",
                 {database::SqlValue("p-" + std::to_string(position)), database::SqlValue(song)});
      ++position;
    };
    for (const auto& id : own) entry(id);
    for (const auto& row : copies) {
      database::BandSongsCompanion values;
      values.id = row.id;
      values.bandId = row.bandId;
      values.songId = row.songId;
      values.payload = row.payload;
      values.createdAt = row.updatedAt;
      values.updatedAt = row.updatedAt;
      database::insert(db, values);
      entry(row.songId);
    }
  }));
  CachedKeys keys;
  cloud::BandCopyDecryption decryption(keys);
  for (const auto& row : copies) core::runUntilComplete(decryption.decryptRow(row));
  CachedCopyAccess access(decryption);
  bands::BandKeyEnvironment env;
  env.userId = [] { return std::optional<std::string>(); };
  env.client = [] { return std::shared_ptr<cloud::BackendClient>(); };
  env.database = [library]() -> database::LibraryDatabase& { return *library; };
  env.identity = []() -> cloud::e2ee::IdentityKeys& { return cloud::e2ee::identityKeys(); };
  env.now = [] { return std::chrono::system_clock::now(); };
  bands::BandKeyService bandKeys(env);
  cloud::BandStateMaps book;
  bands::BandRecovery recovery(bandKeys, book, [](cloud::SyncTrigger) -> core::Task<void> { co_return; });
  core::Notifier<std::int64_t> tick{0};
  {
    bands::ResolvedSetlistEntries entries(*library, access, recovery, tick, "gig", std::string("member"));
    const auto first = core::runUntilComplete(entries.resolveOnce());
    int songs = 0;
    for (const auto& e : first) songs += e.song ? 1 : 0;
    if (first.size() != 50 || songs != 50) state.SkipWithError("the set list does not show 50 songs");
    for (auto _ : state) benchmark::DoNotOptimize(core::runUntilComplete(entries.resolveOnce()));
  }
  core::runUntilComplete(library->close());
}
BENCHMARK(BM_BandSetlist50EntriesWarm)->Unit(benchmark::kMillisecond);

}  // namespace
