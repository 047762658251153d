// The backend client and the stand-in's gateway against the same statements sent by libpq
// directly: a REST select of 1,000 rows, 1,000 single-row upserts, the delay from a committed row
// to its realtime event at the client, and 100 concurrent clients with bounded request loops.
// Starts one stand-in for the program (backend/start) and stops it at exit.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/backend/auth_links.h"
#include "cloud/backend/backend_client.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/timeout.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::StandIn;
using Json = nlohmann::json;
namespace cloud = qzv::cloud;
namespace core = qzv::core;

// The account is inserted with this fixed id, so the client's owner filter, the hand-written SQL
// and the claims below all name the same user without looking it up.
const std::string kUser = "44444444-4444-4444-8444-444444444444";

// Never destroyed: it is stopped at exit (and when the program ends by an uncaught exception).
StandIn& standIn() {
  // The server starts on the first call, in practice in a Fixture's constructor and so before any
  // timed loop. A failed start throws out of the initialiser, and the next call tries again.
  static StandIn* s = [] {
    auto* started = new StandIn(StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, false));
    std::atexit([] { standIn().stop(QZV_BACKEND_DIR); });
    // std::terminate ends the program without running atexit handlers, so the stop is repeated
    // here before the abort.
    std::set_terminate([] {
      standIn().stop(QZV_BACKEND_DIR);
      std::abort();
    });
    return started;
  }();
  return *s;
}

// Opens a blocking connection through the server's Unix socket directory, with no password in the
// connection string. The caller owns the result and must pass it to PQfinish.
PGconn* connect(const std::string& user) {
  const auto& s = standIn();
  const std::string info = "host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=" + user;
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

// Runs SQL on a blocking connection and throws with the server's message on failure. Without
// params it goes through PQexec, which accepts several statements in one string, as
// Fixture::opening needs; with params it must be a single statement.
void mustExec(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  if (params.empty()) {
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    // The message belongs to the result, so it is copied before PQclear frees it.
    const std::string error = PQresultErrorMessage(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
    return;
  }
  std::vector<const char*> values;
  // These pointers borrow from params, which outlives the blocking call below.
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(r);
  const std::string error = PQresultErrorMessage(r);
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
}

// One signed-in client of the bench account (created once, with 1,000 songs).
struct Fixture {
  // Declared first, so it is destroyed last: the client and the preferences are released while the
  // container still stands.
  core::ScopedContainer container;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<cloud::BackendClient> client;
  PGconn* direct = nullptr;  // the gateway's own login, for the same statements by hand
  // Used in two forms: bound as a parameter by direct_, and quoted into the text of opening.
  std::string claims;
  std::string opening;  // the gateway's opening of a transaction, in one round trip
  // Prepared statements belong to one connection, so the map lives beside direct and starts empty
  // with each Fixture.
  std::map<std::string, std::string> preparedSql;  // statement text -> its prepared name

  Fixture() {
    // A benchmark function can be called several times while the library settles the iteration
    // count, and each call builds a Fixture. The flag keeps the fixed ids from being inserted
    // twice into the one server that the program shares.
    static bool seeded = false;
    if (!seeded) {
      PGconn* admin = connect("postgres");
      mustExec(admin,
               "insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, "
               "'bench@example.com', crypt('Secret-1a', gen_salt('bf')), now())",
               {kUser});
      mustExec(admin,
               "insert into songs (id, title, artist, chordpro_text, owner_id) select 'row' || i, 'Song ' || i, "
               "'Artist', repeat('[C]la ', 40), $1 from generate_series(1, 1000) i",
               {kUser});
      PQfinish(admin);
      seeded = true;
    }
    // The process id keeps two bench processes apart; the Fixtures of one process open the same
    // file in turn.
    prefs = core::PreferenceStore::open(std::filesystem::temp_directory_path() / ("qzv-bench-prefs-" + std::to_string(getpid()) + ".json"));
    client = std::make_shared<cloud::BackendClient>(
        cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
        std::make_shared<cloud::TimeoutHttpClient>(), prefs);
    // Needs the seeded account, so it comes after the inserts. It also keeps the first sign-in out
    // of the timed loops.
    core::runUntilComplete(client->auth().signInWithPassword("bench@example.com", "Secret-1a"));
    direct = connect("authenticator");
    claims = Json{{"sub", kUser}, {"role", "authenticated"}}.dump();
    // Role and claims are set for the transaction only (set local, and true as set_config's last
    // argument), so they lapse at commit and must be sent again for each transaction. The JSON can
    // stand between single quotes because this value contains none.
    opening = "begin; set local role authenticated; select set_config('request.jwt.claims', '" + claims + "', true)";
  }
  // The body runs before the members are destroyed, so work still queued on the main loop finishes
  // while the client and its container exist.
  ~Fixture() {
    PQfinish(direct);
    core::drainMainLoop();
  }

  // The gateway's exchange: one pipeline of the opening (role and claims), the statement and the
  // commit, in one round trip; the answer parsed as JSON. `prepared`: the opening and the statement
  // prepared once on the connection and then only executed, as the gateway does.
  Json direct_(const std::string& sql, const std::vector<std::string>& params, bool prepared = false) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    const char* opening[] = {"authenticated", claims.c_str()};
    // SET takes no bound parameters, so the role goes through set_config too. That lets one
    // prepared text serve for the role and the claims.
    const char* openingSql = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)";
    const int count = static_cast<int>(values.size());
    // Preparing is a blocking exchange and has to happen before pipeline mode is entered. The
    // first text on a connection prepares "opening" and "s0", a second text would become "s1", and
    // a known text skips this. The cost falls in the first timed iteration.
    if (prepared && !preparedSql.count(sql)) {
      if (preparedSql.empty()) PQclear(PQprepare(direct, "opening", openingSql, 2, nullptr));
      PQclear(PQprepare(direct, ("s" + std::to_string(preparedSql.size())).c_str(), sql.c_str(), count, nullptr));
      preparedSql.emplace(sql, "s" + std::to_string(preparedSql.size()));
    }
    // Each call only queues its part and returns 0 on failure, so the chain stops at the first one
    // that fails. The order fixes the order of the results read below, and the sync at the end
    // marks where the pipeline is complete.
    const bool sent =
        PQenterPipelineMode(direct) && PQsendQueryParams(direct, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
        (prepared ? PQsendQueryPrepared(direct, "opening", 2, opening, nullptr, nullptr, 0)
                  : PQsendQueryParams(direct, openingSql, 2, nullptr, opening, nullptr, nullptr, 0)) &&
        (prepared ? PQsendQueryPrepared(direct, preparedSql[sql].c_str(), count, values.data(), nullptr, nullptr, 0)
                  : PQsendQueryParams(direct, sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0)) &&
        PQsendQueryParams(direct, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) && PQpipelineSync(direct);
    if (!sent) throw std::runtime_error(PQerrorMessage(direct));
    Json out;
    // Results come back in sending order: 0 is begin, 1 the opening, 2 the statement and 3 the
    // commit. Each is followed by a null that ends it, which the inner loop reads up to before the
    // next query's result can be fetched.
    for (int query = 0; query < 4; ++query) {
      PGresult* r = PQgetResult(direct);
      if (!r) throw std::runtime_error(PQerrorMessage(direct));
      const auto status = PQresultStatus(r);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(error);
      }
      // Only the first column of the first row is used, so a statement passed to direct_ must
      // return its whole answer there as JSON text. Both SQL constants below do, and their
      // count(*) column goes unread.
      if (query == 2) out = Json::parse(PQgetvalue(r, 0, 0));
      PQclear(r);
      while (PGresult* end = PQgetResult(direct)) PQclear(end);
    }
    // The sync has a result of its own. It must be taken before leaving pipeline mode, which libpq
    // refuses while results are pending.
    PQclear(PQgetResult(direct));  // the sync
    PQexitPipelineMode(direct);
    return out;
  }
};

// The rows are folded into one JSON array on the server. json_agg over no rows gives null, so
// coalesce turns that into '[]', which still parses.
const std::string kSelectSql =
    "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (select * from public.\"songs\" where "
    "\"owner_id\" = $1 order by \"id\" asc nulls last limit 1000) r";

void BM_SelectThousandRows_Client(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto rows = core::runUntilComplete(
        f.client->from("songs").select("*").eq("owner_id", kUser).order("id", true, true).limit(1000).execute());
    // The limit caps the answer at 1,000, so this check catches too few rows, such as a failed
    // seed or rows hidden from the user.
    if (rows.size() != 1000) state.SkipWithError("not 1,000 rows");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SelectThousandRows_Client)->Unit(benchmark::kMillisecond);

// One password sign-in of the client on the stand-in (the account's key derivation is not part of
// it); bench/signin_peer.mjs times the vendor's JavaScript client's signInWithPassword beside it.
void BM_PasswordSignIn_Client(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    const auto session = core::runUntilComplete(f.client->auth().signInWithPassword("bench@example.com", "Secret-1a"));
    benchmark::DoNotOptimize(session.accessToken.size());
  }
}
BENCHMARK(BM_PasswordSignIn_Client)->Unit(benchmark::kMillisecond);

// An incoming auth link: its classification and the duplicate filter, as the root handles one.
void BM_ClassifyAuthLinkWithDeduper(benchmark::State& state) {
  // One deduper serves the whole run, so it carries its memory of earlier links from one iteration
  // to the next. No Fixture is built, as nothing here talks to the server.
  cloud::AuthLinkDeduper deduper;
  const std::string base =
      "tamberlokorvel://auth/recovery?code=2f6c0e1a-8a54-4d5e-9d1a-6b8f4e3c2a10&type=recovery#error_description=";
  std::size_t i = 0;
  for (auto _ : state) {
    // The suffix alternates 0, 1, 0, 1, so the same link never comes twice in a row. Building the
    // string is part of the measured time.
    const std::string link = base + std::to_string(i++ % 2);
    const auto info = cloud::classifyAuthLink(link);
    benchmark::DoNotOptimize(info.route);
    benchmark::DoNotOptimize(deduper.isDuplicate(link));
  }
}
BENCHMARK(BM_ClassifyAuthLinkWithDeduper)->Unit(benchmark::kMicrosecond);

void BM_SelectThousandRows_Libpq(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto rows = f.direct_(kSelectSql, {kUser});
    if (rows.size() != 1000) state.SkipWithError("not 1,000 rows");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SelectThousandRows_Libpq)->Unit(benchmark::kMillisecond);

// The flag makes direct_ prepare on the first iteration; later ones send only the statement names
// and parameters.
void BM_SelectThousandRows_LibpqPrepared(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto rows = f.direct_(kSelectSql, {kUser}, true);
    if (rows.size() != 1000) state.SkipWithError("not 1,000 rows");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SelectThousandRows_LibpqPrepared)->Unit(benchmark::kMillisecond);

// One iteration is 1,000 requests, each finished before the next starts, so a reported 800 ms
// means 0.8 ms a request. The ids up0 to up999 repeat: the first pass may insert them, while later
// passes update existing rows.
void BM_ThousandSingleRowUpserts_Client(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      core::runUntilComplete(f.client->from("songs")
                                 .upsert({{"id", "up" + std::to_string(i)}, {"title", "Upserted"}})
                                 .execute());
  }
}
BENCHMARK(BM_ThousandSingleRowUpserts_Client)->Unit(benchmark::kMillisecond);

// The same through libsoup's session (the web pages' transport), for comparison.
void BM_ThousandSingleRowUpserts_ClientOverLibsoup(benchmark::State& state) {
  // Supplies the seeded account and the preferences; the requests below go through the second
  // client, which differs from the Fixture's in its transport.
  Fixture f;
  auto client = std::make_shared<cloud::BackendClient>(
      cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
      std::make_shared<cloud::TimeoutHttpClient>(cloud::TimeoutHttpClient::kRequestTimeout,
                                                 cloud::TimeoutHttpClient::kBodyStallTimeout, core::clock(),
                                                 cloud::TimeoutHttpClient::Transport::webSession),
      f.prefs);
  core::runUntilComplete(client->auth().signInWithPassword("bench@example.com", "Secret-1a"));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      core::runUntilComplete(
          client->from("songs").upsert({{"id", "up" + std::to_string(i)}, {"title", "Upserted"}}).execute());
  }
}
BENCHMARK(BM_ThousandSingleRowUpserts_ClientOverLibsoup)->Unit(benchmark::kMillisecond);

// The gateway alone: the same requests as the client sends, each written at once on one kept
// connection by a blocking socket, the answer read to its announced length (what the gateway and
// the database cost without the client's HTTP stack).
void BM_ThousandSingleRowUpserts_RawHttp(benchmark::State& state) {
  Fixture f;
  const std::string url = standIn().gatewayUrl;  // http://127.0.0.1:PORT
  // Takes the digits after the last colon, so a URL ending in ":8080" gives 8080. The scheme's own
  // colon comes earlier and is passed over.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The leading :: selects the socket call. A plain connect would find the libpq helper above,
  // which hides it inside this namespace.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no connection");
    return;
  }
  const int on = 1;
  // Turns off the delay that gathers small writes, so a request never waits for an acknowledgement
  // of earlier data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string bearer;
  // Borrows the signed-in client's token, so these requests act as the same user as the client's
  // own.
  for (const auto& [k, v] : f.client->headers())
    if (k == "Authorization") bearer = v;
  // Headers and body of an answer must fit in here together. With the buffer full, recv is asked
  // for zero bytes, returns 0, and the run is reported as a lost connection.
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      // The body is an array holding one object. For i = 7 it is
      // [{"id":"up7","title":"Upserted"}], and Content-Length is its 33 bytes.
      const std::string body = Json::array({{{"id", "up" + std::to_string(i)}, {"title", "Upserted"}}}).dump();
      const std::string request = "POST /rest/v1/songs HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + standIn().publishableKey +
                                  "\r\nAuthorization: " + bearer +
                                  "\r\nPrefer: resolution=merge-duplicates\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
      // SIGPIPE that would end the program. A partly sent request counts as a failure too.
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        state.SkipWithError("send failed");
        break;
      }
      std::size_t have = 0;
      // An answer may arrive in pieces, so bytes collect in the buffer and the header is searched
      // again after each read, until its end has been seen.
      for (;;) {
        const ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) {
          state.SkipWithError("connection lost");
          break;
        }
        have += static_cast<std::size_t>(n);
        const std::string_view got(buffer.data(), have);
        const auto head = got.find("\r\n\r\n");
        if (head == std::string_view::npos) continue;
        const auto lengthAt = got.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end after the
        // digits. A missing header gives npos, which is not below head, so the length is 0; a
        // match inside the body is ruled out the same way.
        const std::size_t length = lengthAt < head ? std::stoul(std::string(got.substr(lengthAt + 16, 12))) : 0;
        // With the blank line at 120 and a length of 30, the answer ends at byte 154. Stopping
        // short would leave bytes on the kept connection that the next request would read as its
        // own answer.
        if (have >= head + 4 + length) break;
      }
    }
  }
  close(fd);
}
BENCHMARK(BM_ThousandSingleRowUpserts_RawHttp)->Unit(benchmark::kMillisecond);

// json_populate_recordset maps the JSON keys to the table's columns. On a known id only the title
// changes and the other columns stay as they are. The outer select turns the written rows into the
// single JSON value direct_ reads.
const std::string kUpsertSql =
    "with w as (insert into public.\"songs\" as t (\"id\", \"title\") select \"id\", \"title\" from "
    "json_populate_recordset(null::public.\"songs\", $1::json) on conflict (\"id\") do update set \"title\" = "
    "excluded.\"title\" returning t.*) select coalesce(json_agg(r), '[]'::json)::text, count(*) from "
    "(select * from w) r";

// The row travels as parameter $1, so the SQL text is the same for all 1,000 requests and the
// prepared variant needs one statement per Fixture.
void thousandUpsertsByLibpq(benchmark::State& state, bool prepared) {
  Fixture f;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      f.direct_(kUpsertSql, {Json::array({{{"id", "up" + std::to_string(i)}, {"title", "Upserted"}}}).dump()}, prepared);
  }
}
// Each statement parsed and planned on every request (what the gateway did before it prepared them).
void BM_ThousandSingleRowUpserts_Libpq(benchmark::State& state) { thousandUpsertsByLibpq(state, false); }
BENCHMARK(BM_ThousandSingleRowUpserts_Libpq)->Unit(benchmark::kMillisecond);
// Prepared once, as the gateway sends them now.
void BM_ThousandSingleRowUpserts_LibpqPrepared(benchmark::State& state) { thousandUpsertsByLibpq(state, true); }
BENCHMARK(BM_ThousandSingleRowUpserts_LibpqPrepared)->Unit(benchmark::kMillisecond);

// From the commit of a row (by libpq) to its event at the client's channel callback.
void BM_RealtimeDelay(benchmark::State& state) {
  Fixture f;
  // Each iteration puts a fresh completer here for the callback to find. The callback's test
  // ignores an event that comes before the first one is set or after the current one is complete.
  std::optional<core::Completer<void>> arrived;
  auto channel = f.client->realtime().channel("bench");
  channel->onPostgresChanges("INSERT", "songs", "", [&](const cloud::PostgresChange&) {
    if (arrived && !arrived->isCompleted()) arrived->complete();
  });
  // The subscription is complete before the first insert, so no row is written while the channel
  // is still joining.
  core::runUntilComplete(channel->subscribe());
  int n = 0;
  for (auto _ : state) {
    arrived.emplace();
    auto wait = arrived->future();
    // The clock starts before the transaction opens, so the reported time holds the three blocking
    // round trips (opening, insert, commit) as well as the event's way to the callback.
    const auto start = std::chrono::steady_clock::now();
    // Several statements in one string, so this relies on mustExec's path without params.
    mustExec(f.direct, f.opening);
    mustExec(f.direct, "insert into songs (id, title) values ($1, 'Live')", {"rt" + std::to_string(n++)});
    mustExec(f.direct, "commit");
    core::runUntilComplete(core::withTimeout(std::move(wait), std::chrono::seconds(5)));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  core::runUntilComplete(channel->unsubscribe());
  PGconn* admin = connect("postgres");
  // The ids start again at rt0 on each call, so the rows must go. The seeded ids begin with "row"
  // and do not match the pattern.
  mustExec(admin, "delete from songs where id like 'rt%'");
  PQfinish(admin);
}
BENCHMARK(BM_RealtimeDelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// 100 clients at once, each upserting its own rows in a loop bounded to 200 requests and 30 s;
// every answered upsert must be in the table afterwards.
void BM_HundredConcurrentClients(benchmark::State& state) {
  Fixture f;
  constexpr int kClients = 100;
  constexpr int kRequests = 200;
  long long done = 0, errors = 0;
  std::string firstError;
  for (auto _ : state) {
    std::vector<std::shared_ptr<cloud::BackendClient>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::make_shared<cloud::BackendClient>(
          cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey},
          std::make_shared<cloud::TimeoutHttpClient>(), f.prefs));
      // The sign-ins run one after another inside the timed loop, so they count in the reported
      // time, though not against the 30 seconds, which start after them.
      core::runUntilComplete(clients.back()->auth().signInWithPassword("bench@example.com", "Secret-1a"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A coroutine lambda's captures live in the lambda object, not in the coroutine. This one is
    // therefore a named variable that outlives all(), while client and c are parameters and so are
    // kept by each coroutine itself.
    auto loop = [&](std::shared_ptr<cloud::BackendClient> client, int c) -> core::Task<void> {
      // The deadline is tested only between requests, so one already under way is still finished
      // and counted. The full load is 100 x 200 = 20,000 requests.
      for (int i = 0; i < kRequests && std::chrono::steady_clock::now() < deadline; ++i) {
        try {
          co_await client->from("songs")
              .upsert({{"id", "cc" + std::to_string(c) + "-" + std::to_string(i)}, {"title", "Concurrent"}})
              .execute();
          ++done;
        } catch (...) {
          // A failed request is counted and the client goes on with its next row; only the first
          // error's text is kept, for the label.
          if (errors++ == 0) firstError = core::errorText(std::current_exception());
        }
      }
    };
    auto all = [&]() -> core::Task<void> {
      std::vector<core::Task<void>> waits;
      {
        std::vector<core::Completer<void>> finished(kClients);
        for (int c = 0; c < kClients; ++c) {
          // All loops are spawned before any is waited for, which is what makes them overlap. This
          // lambda captures nothing and takes its state as parameters, so the temporary may vanish
          // while its coroutine runs. The completer's copy completes the future taken from
          // finished[c].
          core::spawn([](core::Task<void> body, core::Completer<void> end) -> core::Task<void> {
            co_await std::move(body);
            end.complete();
          }(loop(clients[c], c), finished[c]));
          waits.push_back(finished[c].future());
        }
      }
      // The order of waiting does not matter: this ends when the slowest client does.
      for (auto& w : waits) co_await std::move(w);
    };
    core::runUntilComplete(all());
  }
  PGconn* admin = connect("postgres");
  PGresult* r = PQexec(admin, "select count(*) from songs where id like 'cc%'");
  const long long stored = std::atoll(PQgetvalue(r, 0, 0));
  PQclear(r);
  mustExec(admin, "delete from songs where id like 'cc%'");
  PQfinish(admin);
  state.counters["requests"] = static_cast<double>(done);
  state.counters["errors"] = static_cast<double>(errors);
  // Each request has its own id, such as cc3-17, so rows and answers should match: 20,000 answered
  // and 19,998 stored gives 2. A row stored although its request failed at the client lowers the
  // figure, even below zero.
  state.counters["lost"] = static_cast<double>(done - stored);
  if (!firstError.empty()) state.SetLabel("first error: " + firstError);
}
// The count depends on a single iteration. A second would reuse the ids, so 40,000 answers against
// 20,000 rows would show 20,000 as lost.
BENCHMARK(BM_HundredConcurrentClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
