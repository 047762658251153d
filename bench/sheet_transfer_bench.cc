// A 25 MiB sheet file through the stand-in's storage: the sheet transfer's upload (seal, send,
// record) and download (fetch, check, open, write) against curl sending the same object from a
// file and fetching it into a file through the same gateway, and the transfer's peak memory beside the file's size
// (counter "peak_per_file": the rise of the process's peak resident size during one transfer,
// divided by the file's size). Starts one stand-in for the program and stops it at exit.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cloud/sheets/attachment_store.h"
#include "cloud/backend/backend_client.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::StandIn;
namespace cloud = qzv::cloud;
namespace core = qzv::core;
namespace database = qzv::database;
namespace fs = std::filesystem;

// One id ties three things together: the seeded account, the song row's owner_id and the folder in
// both curl object paths. Changing it in one place only would part the curl downloads from the
// object the sheet upload stores.
const std::string kUser = "55555555-5555-4555-8555-555555555555";
// Taken from the program's own limit, so the file is exactly as large as an upload may be; it is
// also the divisor of peak_per_file.
constexpr std::int64_t kFileBytes = cloud::kSheetUploadLimitBytes;

// Started on the first call and kept on the heap without a delete, so the object still exists when
// the exit handler calls back in here to stop it.
StandIn& standIn() {
  static StandIn* s = [] {
    auto* started = new StandIn(StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, false));
    std::atexit([] { standIn().stop(QZV_BACKEND_DIR); });
    // std::terminate does not run atexit handlers, so an uncaught exception needs its own stop.
    // The handler must not return, hence the abort.
    std::set_terminate([] {
      standIn().stop(QZV_BACKEND_DIR);
      std::abort();
    });
    return started;
  }();
  return *s;
}

// Writes the account straight into the auth table, already confirmed and with a bcrypt hash, so
// that the fixture's password sign-in can succeed. The email and password here must match the ones
// used there.
void seedAccount() {
  const auto& s = standIn();
  const std::string info = "host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=postgres";
  PGconn* c = PQconnectdb(info.c_str());
  const char* params[] = {kUser.c_str()};
  PGresult* r = PQexecParams(c,
                             "insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, "
                             "'sheets@example.com', crypt('Secret-1a', gen_salt('bf')), now())",
                             1, nullptr, params, nullptr, nullptr, 0);
  PQclear(r);
  PQfinish(c);
}

// The peak resident size (kB); writing "5" to clear_refs starts a new peak from the present size.
long residentKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The field is passed with its colon; atol then skips the padding and stops before the unit, so
  // "VmRSS:   51200 kB" gives 51200. A field that is not found gives 0.
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::string_view(field).size());
  return 0;
}
// The temporary stream is closed at the end of the statement, so the reset has reached the kernel
// before the measured work starts.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
  core::ScopedContainer container;
  core::TempHome& home = core::installTempHome();
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<cloud::SheetAttachment> sheets;
  std::string json;  // the song's pointer without remote part
  fs::path file, sealed;

  Fixture() {
    static bool seeded = false;
    if (!seeded) seedAccount();
    seeded = true;
    prefs = core::PreferenceStore::open(home.root() / "prefs.json");
    client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
                                                    std::make_shared<cloud::TimeoutHttpClient>(), prefs);
    core::runUntilComplete(client->auth().signInWithPassword("sheets@example.com", "Secret-1a"));
    const auto dbFile = home.root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>(
        [dbFile] { return database::openDatabaseFile(dbFile, &database::runSchemaStep); });
    // A fresh key per fixture, used both by the transfer through links.dataKey and for the sealed
    // file that curl sends.
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    cloud::SheetAttachment::Links links;
    links.database = db.get();
    links.client = [this] { return client; };
    links.dataKey = [this] { return key; };
    links.dataFolder = home.root() / "data";
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // stored link must outlive a write in progress. The id and text are parameters by value and
    // are copied again into the database job.
    links.writePointer = [this](std::string id, std::string text) -> core::Task<void> {
      co_await db->run([id, text](database::Connection& c) {
        c.execute("UPDATE songs SET attachment_json = ? WHERE id = ?", {text, id});
      });
    };
    sheets = std::make_unique<cloud::SheetAttachment>(std::move(links));

    std::string bytes(kFileBytes, '\0');
    // A fixed pattern, so the hash is the same in every run: bits 13 to 20 of the product become
    // the byte, giving 0, 187 and 119 for the first three.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    cloud::SheetPointer p;
    p.v = 2;
    p.mime = "application/pdf";
    p.originalName = "big.pdf";
    p.sha256 = cloud::sha256Hex(bytes);
    p.bytes = kFileBytes;
    p.localRelativePath = "song_attachments/big/original.pdf";
    p.previewKind = "pdf";
    json = p.toJsonText();
    // Must name the same path that writeFileAtomically fills, since the download benchmark deletes
    // this file to force a fetch.
    file = home.root() / "data" / p.localRelativePath;
    cloud::writeFileAtomically(home.root() / "data", p, bytes);
    sealed = home.root() / "sealed.bin";
    // Sealed ahead of time, so curl's figure holds only the sending, while the sheet upload's also
    // holds the encryption.
    std::ofstream(sealed, std::ios::binary) << cloud::encryptWithDataKey(key->key().bytes(), bytes);
    core::runUntilComplete(db->run([this](database::Connection& c) {
      c.execute("INSERT INTO songs (id, title, artist, song_content_kind, attachment_json, sync_status, owner_id) "
                "VALUES ('big', 'Big', 'Me', 'sheet', ?, 'synced', ?)",
                {json, kUser});
    }));
  }
  // The transfer goes first because it holds a bare pointer to the database, which is closed only
  // after that.
  ~Fixture() {
    sheets.reset();
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  // curl with the session's headers; its answer goes to `output`.
  std::string curl(const std::string& args, const std::string& output = "/dev/null") const {
    const std::string url = standIn().gatewayUrl + "/storage/v1/object/";
    const std::string headers = " -H 'Authorization: Bearer " + client->auth().currentSession()->accessToken +
                                "' -H 'apikey: " + standIn().publishableKey + "' ";
    // The URL comes last and ends in a slash, so callers append the rest of the object path
    // directly. With -f an HTTP error gives a non-zero exit status, which the benchmarks check.
    return "curl -sf -o " + output + headers + args + " " + url;
  }
  void setPointer(const std::string& text) {
    core::runUntilComplete(db->run([text](database::Connection& c) {
      c.execute("UPDATE songs SET attachment_json = ? WHERE id = 'big'", {text});
    }));
  }
};

// Built on first use and shared by the four benchmarks. Each calls it before its loop, so the
// setup stays out of the timings.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_SheetUpload(benchmark::State& state) {
  auto& f = fixture();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.setPointer(f.json);  // no remote part: uploaded again
    // The baseline is the resident size just before the peak is reset, so memory already held does
    // not count. A rise of 51200 kB over a 25 MiB file gives 2.0; the largest of the iterations is
    // reported.
    const long before = residentKb("VmRSS:");
    resetPeak();
    state.ResumeTiming();
    const auto outcome = core::runUntilComplete(f.sheets->upload(f.json, std::string("sheet"), "big"));
    if (outcome != cloud::AttachmentUploadOutcome::uploaded) state.SkipWithError("not uploaded");
    peak = std::max(peak, double(residentKb("VmHWM:") - before) * 1024.0 / double(kFileBytes));
  }
  state.counters["peak_per_file"] = peak;
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
// Real time, because waiting on the gateway or on a child process hardly shows in this thread's
// CPU time.
BENCHMARK(BM_SheetUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlUpload(benchmark::State& state) {
  auto& f = fixture();
  // The upsert header lets later iterations replace the object the first one made; the "curl"
  // folder keeps it apart from the song's own object.
  const std::string command = f.curl("-X POST -H 'x-upsert: true' -H 'Content-Type: application/octet-stream' "
                                     "--data-binary @" + f.sealed.string()) +
                              "song-attachments/" + kUser + "/curl/original.bin";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl upload failed");
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SheetDownload(benchmark::State& state) {
  auto& f = fixture();
  f.setPointer(f.json);
  // An untimed upload first, so that the object exists and the row's pointer has the remote part
  // the download reads. If it fails, the loop body does not run.
  if (core::runUntilComplete(f.sheets->upload(f.json, std::string("sheet"), "big")) !=
      cloud::AttachmentUploadOutcome::uploaded)
    state.SkipWithError("not uploaded");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // With the local copy gone, each iteration has to fetch the file again.
    fs::remove(f.file);
    const long before = residentKb("VmRSS:");
    resetPeak();
    state.ResumeTiming();
    const auto outcome = core::runUntilComplete(f.sheets->readPointerRow("big"));
    if (outcome != cloud::AttachmentDownloadOutcome::downloaded) state.SkipWithError("not downloaded");
    peak = std::max(peak, double(residentKb("VmHWM:") - before) * 1024.0 / double(kFileBytes));
  }
  state.counters["peak_per_file"] = peak;
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_SheetDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Reads the object of song "big", so an upload from one of the sheet benchmarks must have come
// before; registration order sees to that in a full run. The bytes stay sealed, whereas the sheet
// download also decrypts them.
void BM_CurlDownload(benchmark::State& state) {
  auto& f = fixture();
  // Into a file, as the sheet download writes one.
  const std::string command =
      f.curl("", (f.home.root() / "curl.bin").string()) + "authenticated/song-attachments/" + kUser + "/big/original.bin";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl download failed");
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
