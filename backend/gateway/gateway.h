// The shared ground of the gateway's routes: its state, database calls under a request's claims,
// and the small helpers of HTTP answers.
#pragma once

#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fault.h"
#include "rest_query.h"

namespace qzv::backend {

using Json = nlohmann::json;

// Request bodies above this size are refused before they reach the database.
constexpr gsize kMaxBody = 32 * 1024 * 1024;

// The claims of a verified token, with what the opening of a request's transaction binds: the
// role and the claims' JSON text (written once per token, not for every request).
struct Claims {
  Json json;
  std::string role;
  std::string text;
  explicit Claims(Json claims) : json(std::move(claims)), role(json.value("role", "")), text(json.dump()) {}
};

// What the catalog says of the schema "public" and of the request roles, read at start and again
// when a schema change is announced; requests in progress keep the one they started with.
struct Catalog {
  Schema schema;
  TableColumns ordered;  // the same columns in their order, with their kind
  Functions functions;
  // Each request role's own statement_timeout (ALTER ROLE ... SET), which a request under that role
  // runs with ("0": none).
  std::map<std::string, std::string, std::less<>> statementTimeouts;
  std::uint64_t generation = 0;
  std::string statementTimeoutOf(const std::string& role) const;
};

// One connection to the database with the statements prepared on it, by their text, and the order
// they were prepared in: a shape of request (its values are bound) is parsed and planned once, not
// on every request. Bounded: the oldest is deallocated to make room; a schema reload deallocates
// them all.
struct DbConnection {
  PGconn* conn = nullptr;
  static constexpr std::size_t kPreparedKept = 256;
  std::unordered_map<std::string, std::string> prepared;
  std::deque<std::string> preparedOrder;
  std::uint64_t preparedNames = 0;
  std::uint64_t generation = 0;  // of the catalog its opening statement was prepared for
  DbConnection() = default;
  DbConnection(const DbConnection&) = delete;
  ~DbConnection() {
    if (conn) PQfinish(conn);
  }
};

// The limits of the gateway's connections (options of its command line).
struct ConnectionLimits {
  // A connection that sends and reads nothing this long is closed.
  unsigned idleSeconds = 60;
  // A request's headers must be complete this long after the connection is ready for it (after
  // it opened or after the answer before), its body this long after its headers.
  unsigned headerSeconds = 60;
  unsigned bodySeconds = 120;
  // Connections from one client address; a new one past this closes that address's longest idle
  // connection, or is closed itself when none is idle.
  unsigned perAddress = 256;
  // Requests served side by side, each on its own connection to the database.
  unsigned databaseConnections = 8;
};

struct Gateway {
  // The connection of the main loop: schema loads, change notices, realtime subscribers. Requests
  // run on the connections of the request workers (see connection()).
  DbConnection main;
  std::string conninfo;
  std::string secret;
  std::shared_ptr<const Catalog> catalog = std::make_shared<Catalog>();
  std::string url;
  std::int64_t tokenLifetime = 3600;
  bool allowFaults = false;
  ConnectionLimits limits;
  FaultPlan faults;
  // How often each realtime topic was left (phx_leave), for tests (GET /_realtime_leaves).
  std::map<std::string, int> realtimeLeaves;
  // With faults allowed: the REST requests served so far, by method and path ("GET
  // /rest/v1/band_songs": 3), for benchmarks that count a path's round trips (GET /_requests;
  // DELETE /_requests starts again). Written by the request workers.
  std::mutex requestCountsLock;
  std::map<std::string, int> requestCounts;
  std::filesystem::path storage;  // the blobs of storage objects
  // Tokens whose signature held, with their claims (emptied when full); shared by the workers.
  static constexpr std::size_t kVerifiedTokensKept = 1024;
  std::mutex verifiedTokensLock;
  std::unordered_map<std::string, std::shared_ptr<const Claims>> verifiedTokens;
};

// The database connection of the calling thread: a request worker's own, else the main one.
DbConnection& connection(Gateway& g);
// The catalog the calling thread's request started with, else the current one.
const Catalog& catalog(Gateway& g);
// Sets what connection() and catalog() give on the calling worker thread (none: the main ones).
void serveOn(DbConnection* db, const Catalog* catalog);
// Readies `db` for requests under `current` (its opening prepared for that catalog).
void prepareFor(DbConnection& db, const Catalog& current);
// Reads the catalog again when a schema change was announced (on the main loop).
void reloadSchemaWhenAsked(Gateway& g);
// Listens on 127.0.0.1:`port` (0: any free port) with the connection limits; the URL, or none
// (with the reason printed) when it cannot.
std::optional<std::string> listenOnLoopback(SoupServer* server, Gateway& g, guint port);

// One HTTP request as a worker serves it, copied from the server's message on the main loop,
// and its answer, copied back there (a worker never touches the server's objects).
struct Exchange {
  std::string method;
  std::string path;
  std::string query;
  SoupMessageHeaders* requestHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  GBytes* body = nullptr;
  int status = 500;
  std::string responseBody;
  std::string contentType = "application/json";
  SoupMessageHeaders* responseHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  ~Exchange() {
    soup_message_headers_unref(requestHeaders);
    soup_message_headers_unref(responseHeaders);
    if (body) g_bytes_unref(body);
  }
};

// A route's handler, run on a request worker.
using Route = void (*)(Gateway& g, Exchange& msg);
// Serves the requests below `prefix` with `route` on the request workers.
void addRoute(SoupServer* server, Gateway& g, const char* prefix, Route route);

struct PgResult {
  PGresult* r;
  explicit PgResult(PGresult* result) : r(result) {}
  PgResult(const PgResult&) = delete;
  ~PgResult() { PQclear(r); }
  bool ok() const {
    const auto s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  std::string field(int code) const {
    const char* v = PQresultErrorField(r, code);
    return v ? v : "";
  }
  std::string value(int row, int column) const {
    return row < PQntuples(r) && column < PQnfields(r) ? PQgetvalue(r, row, column) : "";
  }
};

// The JSON array of the rows of a statement with `rowColumns` (keys: the result's column names):
// the values of PostgreSQL's json_agg of them, written compactly.
std::string jsonOfRows(const PGresult* rows, const std::vector<bool>& plainText);

PgResult execParams(PGconn* db, const std::string& sql, const std::vector<std::optional<std::string>>& params);

void respond(SoupServerMessage* msg, int status, const std::string& body, const char* contentType = "application/json");
void respond(Exchange& msg, int status, std::string body, const char* contentType = "application/json");
void respondError(Exchange& msg, const RestError& e);
std::string header(Exchange& msg, const char* name);
// The request's body as it arrived: valid while `msg` lives (no copy of a large body is made).
std::string_view requestBody(Exchange& msg);
QueryParams queryOf(SoupServerMessage* msg);
QueryParams queryOf(Exchange& msg);
std::string queryValue(const QueryParams& q, std::string_view key);

// The claims of a token signed here with one of the request roles; none otherwise.
std::shared_ptr<const Claims> verifiedClaims(Gateway& g, const std::string& token);
std::optional<Json> claimsOfToken(Gateway& g, const std::string& token);
// The request's claims from its bearer token, or from the publishable key when it has none.
std::shared_ptr<const Claims> requestClaims(Gateway& g, Exchange& msg);
std::optional<Json> claimsOf(Gateway& g, Exchange& msg);

struct Outcome {
  bool ok = false;
  std::string json;
  long long count = 0;
  RestError error;
};

// Runs `statement` in one transaction under the claims' role with the claims set; `during`,
// when given, runs inside that transaction after the statement succeeded (a failure it reports
// rolls the transaction back).
Outcome runAs(Gateway& g, const Claims& claims, const SqlStatement& statement,
              const std::function<std::optional<RestError>(const Outcome&)>& during = {});
Outcome runAs(Gateway& g, const Json& claims, const SqlStatement& statement,
              const std::function<std::optional<RestError>(const Outcome&)>& during = {});
// The names of the test switches that are on, as the function `function` ("storage.test_switches_on()")
// lists them; none when it fails.
std::set<std::string> switchesOn(Gateway& g, const Json& claims, const char* function);

// A refusal raised by a function of the database with SQLSTATE "PT" + status and the code in its
// hint; none for other states.
struct Refusal {
  int status;
  std::string code;
  std::string message;
};
std::optional<Refusal> refusalOf(const RestError& e);

// The storage routes (/storage/v1/...) and the realtime endpoint (/realtime/v1/websocket).
void addStorageRoutes(SoupServer* server, Gateway& g);
void addRealtime(SoupServer* server, Gateway& g, const std::string& conninfo);

}  // namespace qzv::backend
