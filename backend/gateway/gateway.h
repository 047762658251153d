// The shared ground of the gateway's routes: its state, database calls under a request's claims,
// and the small helpers of HTTP answers.
#pragma once

#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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

struct Gateway {
  PGconn* db = nullptr;
  std::string secret;
  Schema schema;
  Functions functions;
  std::string url;
  std::int64_t tokenLifetime = 3600;
  bool allowFaults = false;
  FaultPlan faults;
  // How often each realtime topic was left (phx_leave), for tests (GET /_realtime_leaves).
  std::map<std::string, int> realtimeLeaves;
  std::filesystem::path storage;  // the blobs of storage objects
  // Tokens whose signature held, with their claims (emptied when full).
  static constexpr std::size_t kVerifiedTokensKept = 1024;
  std::unordered_map<std::string, std::shared_ptr<const Claims>> verifiedTokens;
  // The statements prepared on `db`, by their text, and the order they were prepared in: a shape of
  // request (its values are bound) is parsed and planned once, not on every request. Bounded: the
  // oldest is deallocated to make room; a schema reload deallocates them all.
  static constexpr std::size_t kPreparedKept = 256;
  std::unordered_map<std::string, std::string> prepared;
  std::deque<std::string> preparedOrder;
  std::uint64_t preparedNames = 0;
};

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

PgResult execParams(PGconn* db, const std::string& sql, const std::vector<std::optional<std::string>>& params);

void respond(SoupServerMessage* msg, int status, const std::string& body, const char* contentType = "application/json");
void respondError(SoupServerMessage* msg, const RestError& e);
std::string header(SoupServerMessage* msg, const char* name);
std::string requestBody(SoupServerMessage* msg);
QueryParams queryOf(SoupServerMessage* msg);
std::string queryValue(const QueryParams& q, std::string_view key);

// The claims of a token signed here with one of the request roles; none otherwise.
std::shared_ptr<const Claims> verifiedClaims(Gateway& g, const std::string& token);
std::optional<Json> claimsOfToken(Gateway& g, const std::string& token);
// The request's claims from its bearer token, or from the publishable key when it has none.
std::shared_ptr<const Claims> requestClaims(Gateway& g, SoupServerMessage* msg);
std::optional<Json> claimsOf(Gateway& g, SoupServerMessage* msg);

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
