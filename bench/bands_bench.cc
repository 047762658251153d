// Band copies: sealing, opening and hashing a 16 KB field map; opening a copy that is cached (the
// awaited `decryptRow` and the song list's synchronous look-up); and the library's song list with
// band copies over 10,000 songs (written through the program's insert of corpus songs) and 1,000
// band copies, rebuilt warm (every copy already open), as a band key tick rebuilds it.
//
// Against the stand-in (backend/start, started only for these figures and stopped at exit): the
// publish of a band's set list of 200 corpus songs (written through the program's inserts) by its
// owner, whose band key is minted and wrapped for a member, first to a band without copies, then
// again after three of the songs were edited; counters: the requests the gateway served for the
// band's copies (reads, writes) and the copies written.
#include <benchmark/benchmark.h>

#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bands/band_copies.h"
#include "bands/band_payload.h"
#include "bands/band_publish.h"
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
#include "encrypted_device.h"
#include "library/song_watchers.h"
#include "setlists/setlist_dao.h"
#include "stand_in.h"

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

// ---- publishing a band's set list, against the stand-in

constexpr const char* kPublishBand = "bench-band";
constexpr const char* kAliceEmail = "alice-bench@example.com";
constexpr const char* kBobEmail = "bob-bench@example.com";
constexpr const char* kBenchPassword = "Secret-1a band bench";
constexpr int kPublishedSongs = 200;

// The gateway's REST requests so far by method and path; `clear` starts the count again.
core::Json gatewayRequests(bool clear) {
  SoupSession* session = soup_session_new();
  const auto url = backend::testing::ClusterAddress::gatewayUrl + "/_requests";
  SoupMessage* message = soup_message_new(clear ? "DELETE" : "GET", url.c_str());
  GBytes* answer = soup_session_send_and_read(session, message, nullptr, nullptr);
  core::Json counts = core::Json::object();
  if (answer && !clear) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    counts = core::Json::parse(std::string(data, size), nullptr, false);
  }
  if (answer) g_bytes_unref(answer);
  g_object_unref(message);
  g_object_unref(session);
  return counts;
}

int requestsOf(const core::Json& counts, const char* method) {
  const auto key = std::string(method) + " /rest/v1/band_songs";
  return counts.contains(key) ? counts[key].get<int>() : 0;
}

// Alice's device signed in, her band minted and wrapped for Bob, its set list of 200 corpus songs
// written through the program's inserts; once for the process.
struct PublishBench {
  core::ScopedContainer scoped;
  std::unique_ptr<backend::testing::Db> admin;
  backend::testing::EncryptedDevice device;
  backend::testing::OwnedBand band;
  std::unique_ptr<bands::BandSongSync> copies;
  std::unique_ptr<bands::BandPublisher> publisher;
  std::vector<std::string> songIds;

  PublishBench() {
    backend::testing::addressStandIn(
        backend::testing::processStandIn(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, /*allowFaults=*/true));
    admin = std::make_unique<backend::testing::Db>("postgres");
    for (const auto& [id, email] :
         {std::pair{backend::testing::kAlice, kAliceEmail}, {backend::testing::kBob, kBobEmail}})
      admin->must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
                  "($1, $2, crypt($3, gen_salt('bf')), now())",
                  {id, email, kBenchPassword});
    device = backend::testing::openEncryptedDevice();
    band = backend::testing::ownedBand(*admin, device, kPublishBand, kAliceEmail, kBobEmail, kBenchPassword);
    if (!band.owner) throw std::runtime_error("the band key was not minted");
    auto& container = core::Container::global();
    copies = std::make_unique<bands::BandSongSync>(*band.owner, bands::BandSongSync::Environment::of(container));
    publisher = std::make_unique<bands::BandPublisher>(*copies, bands::BandPublisher::Environment::of(container));
    const auto corpus = bench::libraryCorpus(kPublishedSongs, bench::kCorpusSeed + 2);
    core::runUntilComplete(bench::insertCorpusSongs(*device.database, corpus));
    for (const auto& song : corpus) songIds.push_back(song.id);
    core::runUntilComplete(device.database->transaction([this](database::Connection& db) {
      const auto now = database::DateTime::now();
      database::SetlistsCompanion list;
      list.id = std::string("bench-gig");
      list.title = std::string("Big night");
      list.bandId = std::string(kPublishBand);
      list.createdAt = now;
      list.updatedAt = now;
      setlists::insertSetlistRowOn(db, list);
      for (std::size_t i = 0; i < songIds.size(); ++i) {
        database::SetlistSongsCompanion entry;
        entry.id = "bench-gig-" + std::to_string(i);
        entry.setlistId = std::string("bench-gig");
        entry.songId = songIds[i];
        entry.position = static_cast<std::int64_t>(i);
        entry.createdAt = now;
        entry.updatedAt = now;
        setlists::insertSetlistSongRowOn(db, entry);
      }
    }));
  }
  std::string liveServerCopies() {
    return admin->must("select count(*) from public.band_songs where band_id = $1 and deleted_at is null",
                       {std::string(kPublishBand)}).rows.at(0).at(0);
  }
  // No copy of the band anywhere: the server's and this device's mirror removed.
  void forgetCopies() {
    admin->must("delete from public.band_songs where band_id = $1", {std::string(kPublishBand)});
    core::runUntilComplete(
        device.database->run([](database::Connection& db) { db.execute("DELETE FROM band_songs"); }));
  }
  // Three songs edited after their copies were written (their content a minute later).
  void editThreeSongs(int round) {
    core::runUntilComplete(device.database->run([this, round](database::Connection& db) {
      for (const int i : {3, 70, 199})
        db.execute("UPDATE songs SET title = ?, content_modified_at = CAST(strftime('%s', 'now') AS INTEGER) + 60"
                   " WHERE id = ?",
                   {database::SqlValue("Edited " + std::to_string(round) + " " + std::to_string(i)),
                    database::SqlValue(songIds[static_cast<std::size_t>(i)])});
    }));
  }
};

PublishBench& publishBench() {
  static auto* bench = new PublishBench();
  return *bench;
}

// Argument 0: the first publish, to a band without copies (200 written). Argument 1: again after
// three songs were edited (one batch read, three written).
void BM_PublishBandSetList200Songs(benchmark::State& state) {
  const bool cold = state.range(0) == 0;
  PublishBench* bench = nullptr;
  try {
    bench = &publishBench();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (!cold) {
    bench->forgetCopies();
    core::runUntilComplete(bench->publisher->publishSongsForBand(kPublishBand, "sync_reconcile_my_bands", true));
  }
  int reads = 0, writes = 0, round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) bench->forgetCopies();
    else bench->editThreeSongs(++round);
    gatewayRequests(true);
    state.ResumeTiming();
    core::runUntilComplete(bench->publisher->publishSongsForBand(kPublishBand, "sync_reconcile_my_bands", true));
    state.PauseTiming();
    const auto counts = gatewayRequests(false);
    reads += requestsOf(counts, "GET");
    writes += requestsOf(counts, "POST") + requestsOf(counts, "PATCH");
    if (bench->liveServerCopies() != std::to_string(kPublishedSongs))
      state.SkipWithError("the band does not hold 200 copies");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["songs"] = kPublishedSongs;
  state.counters["copy_reads"] = reads / n;
  state.counters["copy_writes"] = writes / n;
}
BENCHMARK(BM_PublishBandSetList200Songs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
