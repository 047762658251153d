// Live sessions: a received message read, ordered and handed to its handler (ui_state, phase and
// metronome_transport as a leader writes them); a stamped broadcast from the leader's client to a
// follower's through the stand-in (its p95 in the counters); and the backend clock's error with the
// stand-in's live_session_now slowed by a delay and jitter. Starts one stand-in for the program.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/utc_now.h"
#include "core/completer.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "live/live_channel.h"
#include "live/server_clock.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::processStandIn;
using qzv::backend::testing::StandIn;
using Json = nlohmann::json;
namespace cloud = qzv::cloud;
namespace core = qzv::core;
namespace live = qzv::live;

// The fixed ids tie the parts together: seed() stores them with the two e-mail addresses that
// clientOf() signs in with. kLeader owns the band and leads its session, kFollower is a plain
// member.
const std::string kLeader = "55555555-5555-4555-8555-555555555555";
const std::string kFollower = "66666666-6666-4666-8666-666666666666";

StandIn& standIn() { return processStandIn(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY); }

// Opens a connection of its own for each statement and blocks until the answer is there, so the
// benchmarks call it outside their timed loops. The values travel apart from the statement as
// text, and with no types given the server infers them from where $1 and $2 stand.
void sql(const std::string& statement, const std::vector<std::string>& params = {}) {
  const auto& s = standIn();
  const std::string info = "host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=postgres";
  PGconn* c = PQconnectdb(info.c_str());
  std::vector<const char*> values;
  // The pointers borrow the strings of `params`, which outlive the call below.
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(c, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  const auto status = PQresultStatus(r);
  // The message belongs to the result, so it is copied before PQclear frees it.
  const std::string error = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  // A statement without rows ends as PGRES_COMMAND_OK, one with rows as PGRES_TUPLES_OK. A failed
  // connection throws here too, as libpq reports a missing result as a fatal error.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(statement + ": " + error);
}

// The band, its session and the two accounts, once.
void seed() {
  // The benchmark functions run several times in one process, and a second insert would repeat the
  // same fixed ids.
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& [id, email] : {std::pair{kLeader, "lead@example.com"}, std::pair{kFollower, "follow@example.com"}})
    sql("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, $2, "
        "crypt('Secret-1a', gen_salt('bf')), now())",
        {id, email});
  // The band comes first because the membership and the session both refer to its id.
  sql("insert into public.bands (id, name, owner_id) values ('band', 'Band', $1)", {kLeader});
  sql("insert into public.band_account_memberships (id, band_id, user_id, role, owner_id) values ('m', 'band', $1, "
      "'member', $2)",
      {kFollower, kLeader});
  sql("insert into public.band_live_sessions (id, band_id, leader_user_id, state) values ('live', 'band', $1, "
      "'running')",
      {kLeader});
}

// Each call makes a new client and returns once it is signed in, so seed() has to have written the
// accounts before.
std::shared_ptr<cloud::BackendClient> clientOf(const std::string& email) {
  // Runs once per process, so the preference files of all clients share one folder, one file per
  // e-mail address. mkdtemp writes the final name over the X's, which is why the pattern is a
  // writable array.
  static auto folder = [] {
    char pattern[] = "/tmp/qzv-live-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return std::filesystem::path(pattern);
  }();
  auto prefs = core::PreferenceStore::open(folder / (email + ".json"));
  auto c = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
                                                  std::make_shared<cloud::TimeoutHttpClient>(), prefs);
  core::runUntilComplete(c->auth().signInWithPassword(email, "Secret-1a"));
  return c;
}

// ---- receiving without a backend

void receiveLoop(benchmark::State& state, const char* event, const Json& payload) {
  // No realtime connection is given: the loop puts the messages in through receive() itself.
  live::BandLiveChannel channel(nullptr, "band", "live");
  // All three handlers raise this one counter, so the check after the loop works for whichever
  // event is measured.
  std::int64_t told = 0;
  channel.subscribe({.onUiState = [&told](const live::LiveUiState&) { ++told; },
                     .onPhase = [&told](const live::LivePhaseUpdate&) { ++told; },
                     .onMetronomeTransport = [&told](const live::LiveMetronomeTransport&) { ++told; }});
  std::int64_t seq = 0;
  Json message = {{"type", "broadcast"}, {"event", event}, {"payload", payload}};
  for (auto _ : state) {
    // The message is edited in place, which keeps building it out of the timed loop.
    auto& p = message["payload"];
    p["seq"] = ++seq;
    p["epoch"] = 1767000000000;
    // Assigning to a missing key would add it, so only payloads that already carry session_seq get
    // a new one.
    if (p.contains("session_seq")) p["session_seq"] = seq;
    channel.receive(event, message);
  }
  // `seq` equals the number of rounds, so one message dropped or handed on twice shows here.
  if (told != seq) state.SkipWithError("a message was not handed on");
  // The inverted rate is seconds per message: 500,000 messages in one second give 0.000002.
  state.counters["us_per_message"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReceiveUiState(benchmark::State& state) {
  live::LiveUiState s{"songs", false, "song-0001", 212, true, "setlist-1", 120, 4, 4, true, 1767000000500, 3};
  receiveLoop(state, "ui_state", s.toJson());
}
BENCHMARK(BM_ReceiveUiState);

void BM_ReceivePhase(benchmark::State& state) {
  live::LivePhaseUpdate u{live::BandLiveSessionPhase::running, 0.42, cloud::utcNowMicros(), 1500, 1767000000000};
  receiveLoop(state, "phase", u.toJson());
}
BENCHMARK(BM_ReceivePhase);

void BM_ReceiveMetronomeTransport(benchmark::State& state) {
  live::LiveMetronomeTransport t{live::BandLiveMetronomeAction::resync, 1, 1767000000000, 120, 4, 4, true, 0.8, 16, 0};
  receiveLoop(state, "metronome_transport", t.toJson());
}
BENCHMARK(BM_ReceiveMetronomeTransport);

// ---- through the stand-in

void iterate() { g_main_context_iteration(nullptr, FALSE); }

// A stamped ui_state from the leader's socket to the follower's handler; p50 and p95 in ms.
void BM_BroadcastThroughStandIn(benchmark::State& state) {
  seed();
  auto leader = clientOf("lead@example.com");
  auto follower = clientOf("follow@example.com");
  live::BandLiveChannel in(&follower->realtime(), "band", "live");
  live::BandLiveChannel out(&leader->realtime(), "band", "live");
  std::int64_t heard = 0;
  in.subscribe({.onUiState = [&heard](const live::LiveUiState&) { ++heard; }});
  out.subscribe({});
  // iterate() does not block, so the loop keeps checking the deadline even when no event comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!in.subscribed() || !out.subscribed()) && std::chrono::steady_clock::now() < until) iterate();
  if (!in.subscribed() || !out.subscribed()) return state.SkipWithError("the channels did not join");
  out.openEpoch();
  std::vector<double> ms;
  const live::LiveUiState s{"songs", false, "song-0001", 212, false, std::nullopt, 120, 4, 4, false, std::nullopt,
                            std::nullopt};
  for (auto _ : state) {
    // One message is under way at a time, so the next call of the handler belongs to the message
    // just sent. If it is heard while send() is still being waited for, the loop below ends at
    // once.
    const auto want = heard + 1;
    const auto t0 = std::chrono::steady_clock::now();
    core::runUntilComplete(out.send("ui_state", out.stamp(s.toJson())));
    const auto deadline = t0 + std::chrono::seconds(5);
    while (heard < want && std::chrono::steady_clock::now() < deadline) iterate();
    if (heard < want) return state.SkipWithError("a broadcast did not arrive");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 400 sorted times, p50 is the one at index 200 and p95 the one at index 380.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  // The channels' leaves may still wait for their answers when the clients go.
}
BENCHMARK(BM_BroadcastThroughStandIn)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

// The clock's error after eight samples, with live_session_now answering `delay` ms late (split
// both ways) and up to `jitter` ms more each way, the backend 5 s ahead.
void BM_ServerClockError(benchmark::State& state) {
  seed();
  const auto delay = state.range(0);
  const auto jitter = state.range(1);
  auto follower = clientOf("follow@example.com");
  sql("update functions.live_clock_settings set offset_ms = 5000, delay_ms = $1, jitter_ms = $2",
      {std::to_string(delay), std::to_string(jitter)});
  double worst = 0, total = 0;
  int rounds = 0;
  for (auto _ : state) {
    // A new clock each round starts without samples, so the rounds do not improve on one another.
    live::ServerClock clock([follower]() -> core::Task<std::int64_t> { co_return co_await live::fetchLiveSessionNow(*follower); });
    for (int i = 0; i < 8; ++i) core::runUntilComplete(clock.sample());
    if (!clock.nowMs()) return state.SkipWithError("no estimate");
    // The 5000 matches offset_ms above. If this machine reads 1,000,000 ms, the backend stands at
    // 1,005,000, and an estimate of 1,005,012 is an error of 12. The absolute value keeps early
    // and late estimates from cancelling out in the mean.
    const double error = std::fabs(static_cast<double>(*clock.nowMs() - (cloud::utcNowMicros() / 1000 + 5000)));
    worst = std::max(worst, error);
    total += error;
    ++rounds;
  }
  sql("update functions.live_clock_settings set offset_ms = 0, delay_ms = 0, jitter_ms = 0");
  state.counters["error_mean_ms"] = total / rounds;
  state.counters["error_max_ms"] = worst;
}
// Each pair is delay, then jitter: {40, 20} means 20 ms each way plus up to 20 more, a round trip
// of 40 to 80 ms. Five rounds of eight samples are taken per pair.
BENCHMARK(BM_ServerClockError)
    ->Args({0, 0})
    ->Args({40, 0})
    ->Args({40, 20})
    ->Args({100, 50})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
