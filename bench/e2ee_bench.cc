// The account's key work: the password's key (PBKDF2-HMAC-SHA-256, 100,000 iterations with its
// pauses) beside `openssl kdf` on the same input, with the main loop's longest turn meanwhile; and
// sealing and opening eight fields of 10,000 songs beside bare EVP AES-256-GCM calls; and the
// re-key's push of 5,000 songs, whole and sealed one request a row, against the backend stand-in
// (started for that benchmark only), in rows a second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <filesystem>

#include "cloud/backend/backend_config.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/keys/data_key.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "main_loop_watch.h"
#include "stand_in.h"

namespace {

using namespace qzv;

// Both derivation benchmarks take these two constants, so they work on the same input. The openssl
// benchmark joins them unquoted into a shell command, so neither may hold a space or a character
// the shell treats specially.
constexpr const char* kEmail = "ann@example.com";
constexpr const char* kPassword = "bench-password-1";
constexpr int kSongs = 10'000;
constexpr int kFields = 8;

// A new watch is made for each derivation and stopped before its figure is read, so one run's
// longest turn can't leak into the next. The counter holds the worst turn of the five runs, not
// their mean.
void BM_DeriveKeyFromPassword(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    bench::MainLoopWatch watch;
    auto key = core::runUntilComplete(cloud::e2ee::deriveKeyFromPassword(kEmail, kPassword));
    watch.stop(true);
    longest = std::max(longest, watch.longestWorkMs());
    benchmark::DoNotOptimize(key);
  }
  state.counters["longest_loop_work_ms"] = longest;
}
// Wall time is the figure that counts here: the derivation pauses on the main loop, and a pause
// uses no processor time.
BENCHMARK(BM_DeriveKeyFromPassword)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same derivation by the openssl program (the process start included, a few ms).
void BM_OpensslKdf(benchmark::State& state) {
  // The key goes to /dev/null, so the exit status is the only sign that the command worked. A key
  // length of 32 bytes matches AES-256.
  const std::string command = std::string("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:") + kPassword +
                              " -kdfopt salt:" + kEmail + " -kdfopt iter:100000 PBKDF2 >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl kdf failed");
  }
}
// The work happens in a child process, whose processor time isn't counted for this thread. Without
// real time the report would rest on little more than the wait.
BENCHMARK(BM_OpensslKdf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Gives 10,000 x 8 = 80,000 short texts, the same for the sealed and the bare benchmark so that
// their times compare. The number in each makes them differ: the first is 34 bytes long, the last
// 38.
std::vector<std::string> fieldTexts() {
  std::vector<std::string> texts;
  texts.reserve(kSongs * kFields);
  for (int i = 0; i < kSongs * kFields; ++i) texts.push_back("Field " + std::to_string(i) + " of a song, some words long");
  return texts;
}

void BM_SealAndOpenEightFieldsOfSongs(benchmark::State& state) {
  const cloud::e2ee::SecretKey key(cloud::e2ee::randomBytes(32));
  const auto texts = fieldTexts();
  for (auto _ : state) {
    std::size_t opened = 0;
    for (const auto& text : texts) {
      const auto sealed = cloud::sealFieldValue(key, text);
      // Summing the opened sizes gives the loop a result to hand to DoNotOptimize, so the
      // decryption can't be dropped as unused work.
      opened += cloud::decryptFieldOrNull(key, sealed)->size();
    }
    benchmark::DoNotOptimize(opened);
  }
  state.counters["fields"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_SealAndOpenEightFieldsOfSongs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: one EVP context per operation, seal and open with a random nonce, Base64 both ways.
void BM_BareEvpEightFieldsOfSongs(benchmark::State& state) {
  const auto key = cloud::e2ee::randomBytes(32);
  const auto texts = fieldTexts();
  for (auto _ : state) {
    std::size_t opened = 0;
    for (const auto& text : texts) {
      unsigned char nonce[12], tag[16];
      const auto nonceBytes = cloud::e2ee::randomBytes(12);
      std::copy(nonceBytes.begin(), nonceBytes.end(), nonce);
      // The layout is nonce (12 bytes), ciphertext, tag (16). GCM ciphertext is as long as its
      // text, so a 34-byte text makes a box of 62 bytes, which Base64 turns into 84 characters.
      std::vector<unsigned char> box(12 + text.size() + 16);
      int n = 0;
      EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
      EVP_EncryptUpdate(c, box.data() + 12, &n, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
      EVP_EncryptFinal_ex(c, box.data() + 12 + n, &n);
      // The tag exists only once EncryptFinal has run, so it is fetched after that call and before
      // the context is freed.
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
      EVP_CIPHER_CTX_free(c);
      std::copy(nonce, nonce + 12, box.begin());
      std::copy(tag, tag + 16, box.end() - 16);
      const auto textForm = cloud::e2ee::base64Encode(box);
      const auto decoded = *cloud::e2ee::base64Decode(textForm);
      // Takes off the 12 bytes of nonce and 16 of tag: a box of 62 bytes leaves room for 34 of
      // text.
      std::vector<unsigned char> plain(decoded.size() - 28);
      c = EVP_CIPHER_CTX_new();
      // The nonce is read from the front of the decoded box. Twelve bytes is the default nonce
      // length for GCM, so no call is needed to set it.
      EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), decoded.data());
      EVP_DecryptUpdate(c, plain.data(), &n, decoded.data() + 12, static_cast<int>(plain.size()));
      // The expected tag must be set before DecryptFinal, which compares it. The cast is there
      // because the control call takes a non-const pointer even when it only reads.
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(decoded.data() + decoded.size() - 16));
      if (EVP_DecryptFinal_ex(c, plain.data() + n, &n) > 0) opened += plain.size();
      EVP_CIPHER_CTX_free(c);
    }
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_BareEvpEightFieldsOfSongs)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the re-key's push against the stand-in

constexpr int kSweepSongs = 5'000;
// One fixed id ties the benchmark together: the account row, the owner of the local songs, the
// push and the final count on the server all use it.
const std::string kSweepUser = "55555555-5555-4555-8555-555555555555";

backend::testing::StandIn& standIn() {
  static auto* s = [] {
    auto* started = new backend::testing::StandIn(backend::testing::StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, false));
    std::atexit([] { standIn().stop(QZV_BACKEND_DIR); });
    return started;
  }();
  return *s;
}

// The first value of the answer ("" for none).
std::string adminExec(const std::string& sql, const std::string& param) {
  const auto& s = standIn();
  PGconn* c = PQconnectdb(("host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=postgres").c_str());
  const char* values[] = {param.c_str()};
  // Sends one text parameter, leaves its type to the server and asks for text results, so the
  // statement must use exactly $1. A failed connection yields a null result, which libpq reports
  // as a fatal error, so that case throws below too.
  PGresult* r = PQexecParams(c, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  // The message and the first value are copied into strings here because libpq's pointers die with
  // PQclear.
  const std::string error = PQresultErrorMessage(r);
  const std::string first = ok && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(c);
  // Thrown only after the result and the connection are released, so a failing statement leaks
  // neither.
  if (!ok) throw std::runtime_error(sql + ": " + error);
  return first;
}

void BM_RekeyPushOfSongsAgainstTheStandIn(benchmark::State& state) {
  auto& home = core::installTempHome();
  auto& container = core::Container::global();
  // The address and password in this row must match those used to sign in further down. The
  // conflict clause lets the insert pass when the account is already there.
  adminExec("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, "
            "'sweep@example.com', crypt('Secret-1a', gen_salt('bf')), now()) on conflict do nothing",
            kSweepUser);
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey};
  std::filesystem::create_directories(home.root() / "prefs");
  setup->preferences = core::PreferenceStore::open(home.root() / "prefs" / "prefs.json");
  container.override(setup);
  const auto file = home.root() / "sweep.db";
  auto database = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  container.override<database::LibraryDatabase>(database);
  auto client = core::runUntilComplete(cloud::backendBootstrap().ensure());
  core::runUntilComplete(client->auth().signInWithPassword("sweep@example.com", "Secret-1a"));
  // One transaction around the 5,000 inserts spares a commit for each row. The titles run from
  // "Song 0" to "Song 4999", and the check after the push relies on that prefix.
  core::runUntilComplete(database->run([](database::Connection& db) {
    db.execute("BEGIN");
    for (int i = 0; i < kSweepSongs; ++i)
      db.execute("INSERT INTO songs (id, title, artist, chordpro_text, notes, owner_id) VALUES (?, ?, 'Artist', ?, 'a note', ?)",
                 {database::SqlValue("sweep-" + std::to_string(i)), database::SqlValue("Song " + std::to_string(i)),
                  database::SqlValue("{title: Song}\n[C]Walking [G]down the [Am]road, [F]singing all the way\n"), database::SqlValue(kSweepUser)});
    db.execute("COMMIT");
  }));
  // Collects the synced tables that aren't sealed, so that the push is told to skip them and the
  // figure covers sealed tables only.
  std::set<std::string> leftOut;
  const auto& bridges = container.get<cloud::SyncEngine>().tables();
  for (const auto table : cloud::syncedTables())
    if (!bridges.isSealed(table)) leftOut.insert(std::string(table));
  const auto key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  for (auto _ : state) {
    std::vector<std::string> errors;
    core::runUntilComplete(cloud::e2ee::pushAll(container, errors, leftOut, kSweepUser, cloud::e2ee::sweepWhereClause, key));
    if (!errors.empty()) state.SkipWithError(errors.front().c_str());
  }
  // A title that arrived unsealed still begins with "Song " and isn't counted. The count therefore
  // reaches 5,000 only if every song is on the server with a changed title; otherwise the
  // benchmark reports an error instead of a rate.
  const auto sealed = adminExec("select count(*) from public.songs where owner_id = $1 and title not like 'Song %'", kSweepUser);
  if (std::stoi(sealed) != kSweepSongs) state.SkipWithError(("sealed rows on the server: " + sealed).c_str());
  // Divides by the elapsed wall time, as real time is in use: 5,000 rows in 4 seconds would show
  // as 1,250 a second.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kSweepSongs) * state.iterations(), benchmark::Counter::kIsRate);
  core::runUntilComplete(database->close());
}
// A single iteration, because the songs are inserted once ahead of the loop and a second round
// would push rows that had already gone.
BENCHMARK(BM_RekeyPushOfSongsAgainstTheStandIn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
