// The gateway of the backend stand-in: an HTTP server on 127.0.0.1 that speaks the hosted
// backend's wire form and holds no rules of its own. REST, storage and function requests run in
// one transaction each under the role of their access token, with the token's claims set for the
// database's row-level security; the auth service's requests call the functions of the schema
// "auth"; realtime subscribers get the committed changes they may read. The gateway
// signs the access tokens (HS256 under a secret of its own) and never logs a secret.
//
//   qzv_backend_gateway --database CONNINFO --jwt-secret-file FILE --storage FOLDER [--port N]
//                       [--access-token-lifetime SECONDS] [--idle-timeout SECONDS]
//                       [--header-timeout SECONDS] [--body-timeout SECONDS]
//                       [--connections-per-address N] [--database-connections N] [--allow-faults]
//
// Requests are served side by side by a fixed number of workers, each on its own database
// connection (--database-connections); the limits of connections and bodies are those of
// connections.cc.
//
// Prints "URL=http://127.0.0.1:<port>" once it listens; SIGTERM or SIGINT end it. With
// --allow-faults, POST /_faults arms faults for tests (fault.h) and GET /_realtime_leaves counts
// the realtime channels left, by topic.
#include <glib-unix.h>
#include <malloc.h>
#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "gateway.h"
#include "core/json/tolerant_json.h"
#include "jwt.h"

namespace qzv::backend {

PgResult execParams(PGconn* db, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return PgResult(PQexecParams(db, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
}

std::string jsonOfRows(const PGresult* rows, const std::vector<bool>& plainText) {
  const int count = PQntuples(rows);
  const int columns = std::min(PQnfields(rows), static_cast<int>(plainText.size()));
  std::vector<std::string> keys;  // each column's "name": (a row's first without its comma)
  std::size_t size = 2;
  for (int c = 0; c < columns; ++c) {
    std::string key = c ? "," : "{";
    appendJsonString(key, PQfname(rows, c));
    key += ':';
    keys.push_back(std::move(key));
  }
  for (int i = 0; i < count; ++i) {
    size += 2;
    for (int c = 0; c < columns; ++c) size += keys[static_cast<std::size_t>(c)].size() + 6 + static_cast<std::size_t>(PQgetlength(rows, i, c));
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    for (int c = 0; c < columns; ++c) {
      out += keys[static_cast<std::size_t>(c)];
      const std::string_view value(PQgetvalue(rows, i, c), static_cast<std::size_t>(PQgetlength(rows, i, c)));
      if (PQgetisnull(rows, i, c)) out += "null";
      else if (plainText[static_cast<std::size_t>(c)]) appendJsonString(out, value);
      else out += value;
    }
    if (columns == 0) out += '{';
    out += '}';
  }
  out += ']';
  return out;
}

void respond(SoupServerMessage* msg, int status, const std::string& body, const char* contentType) {
  soup_server_message_set_status(msg, status, nullptr);
  if (body.empty()) return;
  soup_server_message_set_response(msg, contentType, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond(Exchange& msg, int status, std::string body, const char* contentType) {
  msg.status = status;
  msg.responseBody = std::move(body);
  msg.contentType = contentType;
}

void respondError(Exchange& msg, const RestError& e) { respond(msg, e.status, e.json()); }

std::string header(Exchange& msg, const char* name) {
  const char* v = soup_message_headers_get_one(msg.requestHeaders, name);
  return v ? v : "";
}

std::string_view requestBody(Exchange& msg) {
  if (!msg.body) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(msg.body, &size));
  return data ? std::string_view(data, size) : std::string_view();
}

QueryParams queryOf(SoupServerMessage* msg) {
  const char* raw = g_uri_get_query(soup_server_message_get_uri(msg));
  return parseQueryString(raw ? raw : "");
}

QueryParams queryOf(Exchange& msg) { return parseQueryString(msg.query); }

namespace {
// The connection and the catalog of the request a worker thread serves (none on the main loop).
thread_local DbConnection* workerConnection = nullptr;
thread_local const Catalog* workerCatalog = nullptr;
}  // namespace

DbConnection& connection(Gateway& g) { return workerConnection ? *workerConnection : g.main; }
void serveOn(DbConnection* db, const Catalog* current) {
  workerConnection = db;
  workerCatalog = current;
}
const Catalog& catalog(Gateway& g) { return workerCatalog ? *workerCatalog : *g.catalog; }

std::string Catalog::statementTimeoutOf(const std::string& role) const {
  const auto it = statementTimeouts.find(role);
  return it == statementTimeouts.end() ? "0" : it->second;
}

std::string queryValue(const QueryParams& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return "";
}

namespace {

int statusOfSqlState(const std::string& state, const std::string& role) {
  if (state.starts_with("PT") && state.size() == 5) return std::atoi(state.c_str() + 2);
  if (state == "42501") return role == "anon" ? 401 : 403;
  if (state == "23505" || state == "23503") return 409;
  if (state == "42P01") return 404;
  if (state.starts_with("08") || state.starts_with("57")) return 503;
  return 400;
}

constexpr const char* kOpening = "qzv_opening";

}  // namespace

// Readies `db` for requests under `current`: statements prepared against an older schema are
// planned again from their text by the database; they are dropped all the same, and the opening of
// a request prepared anew.
void prepareFor(DbConnection& db, const Catalog& current) {
  if (db.generation == current.generation) return;
  PQclear(PQexec(db.conn, "deallocate all"));
  db.prepared.clear();
  db.preparedOrder.clear();
  PQclear(PQprepare(db.conn, kOpening,
                    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
                    "set_config('statement_timeout', $3, true)",
                    3, nullptr));
  db.generation = current.generation;
}

// The catalog's view of the schema "public": tables with their columns, and the procedures.
static void loadSchema(Gateway& g) {
  auto fresh = std::make_shared<Catalog>();
  Catalog& c = *fresh;
  c.generation = g.catalog->generation + 1;
  PGconn* db = g.main.conn;
  // From the catalog, which shows every table whatever the login's own rights (requests run
  // under their token's role, whose rights and row security decide).
  PgResult r(PQexec(db,
                    "select c.relname, a.attname, a.atttypid in ('text'::regtype, 'varchar'::regtype) "
                    "from pg_attribute a join pg_class c on c.oid = a.attrelid "
                    "join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public' "
                    "and c.relkind in ('r', 'v', 'p') and a.attnum > 0 and not a.attisdropped "
                    "order by c.relname, a.attnum"));
  for (int i = 0; i < PQntuples(r.r); ++i) {
    c.schema[PQgetvalue(r.r, i, 0)].insert(PQgetvalue(r.r, i, 1));
    c.ordered[PQgetvalue(r.r, i, 0)].push_back({PQgetvalue(r.r, i, 1), PQgetvalue(r.r, i, 2)[0] == 't'});
  }
  PgResult f(PQexec(db,
                    "select p.proname, p.pronargdefaults, p.proretset, p.prorettype = 'void'::regtype, "
                    "coalesce((select json_agg(json_build_array(p.proargnames[i], format_type(p.proargtypes[i - 1], "
                    "null)) order by i) from generate_series(1, p.pronargs) i), '[]') "
                    "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                    "where n.nspname = 'public' and p.prokind = 'f' and (p.pronargs = 0 or coalesce(array_length("
                    "p.proargnames, 1), 0) >= p.pronargs)"));
  for (int i = 0; i < PQntuples(f.r); ++i) {
    FunctionSignature s;
    s.defaults = std::atoi(PQgetvalue(f.r, i, 1));
    s.returnsSet = PQgetvalue(f.r, i, 2)[0] == 't';
    s.returnsVoid = PQgetvalue(f.r, i, 3)[0] == 't';
    for (const auto& a : Json::parse(PQgetvalue(f.r, i, 4))) s.args.emplace_back(a[0], a[1]);
    c.functions.emplace(PQgetvalue(f.r, i, 0), std::move(s));
  }
  // The request roles' own settings: a role's statement_timeout bounds every request under it
  // (a SET ROLE alone does not apply what ALTER ROLE set).
  PgResult t(PQexec(db,
                    "select r.rolname, substr(o.option, length('statement_timeout=') + 1) from pg_db_role_setting s "
                    "join pg_roles r on r.oid = s.setrole cross join unnest(s.setconfig) o(option) "
                    "where r.rolname in ('anon', 'authenticated', 'service_role') and s.setdatabase in "
                    "(0, (select oid from pg_database where datname = current_database())) "
                    "and o.option like 'statement_timeout=%' order by s.setdatabase"));
  for (int i = 0; i < PQntuples(t.r); ++i) c.statementTimeouts[PQgetvalue(t.r, i, 0)] = PQgetvalue(t.r, i, 1);
  g.catalog = std::move(fresh);
  prepareFor(g.main, *g.catalog);
}

// A schema change announces itself with NOTIFY pgrst, 'reload schema' (as on the hosted backend).
void reloadSchemaWhenAsked(Gateway& g) {
  PQconsumeInput(g.main.conn);
  bool reload = false;
  while (PGnotify* n = PQnotifies(g.main.conn)) {
    reload = reload || std::string_view(n->extra) == "reload schema";
    PQfreemem(n);
  }
  if (reload) loadSchema(g);
}

std::shared_ptr<const Claims> verifiedClaims(Gateway& g, const std::string& token) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  std::lock_guard lock(g.verifiedTokensLock);
  // A token seen before needs no second signature check, only its expiry.
  if (const auto seen = g.verifiedTokens.find(token); seen != g.verifiedTokens.end()) {
    const auto& claims = seen->second->json;
    if (!claims.contains("exp") || claims["exp"].get<double>() > static_cast<double>(now)) return seen->second;
    g.verifiedTokens.erase(seen);
    return nullptr;
  }
  auto claims = verifyJwt(token, g.secret, now);
  if (!claims) return nullptr;
  const auto role = claims->value("role", "");
  if (role != "anon" && role != "authenticated" && role != "service_role") return nullptr;
  if (g.verifiedTokens.size() >= Gateway::kVerifiedTokensKept) g.verifiedTokens.clear();
  auto verified = std::make_shared<const Claims>(std::move(*claims));
  g.verifiedTokens.emplace(token, verified);
  return verified;
}

std::optional<Json> claimsOfToken(Gateway& g, const std::string& token) {
  const auto verified = verifiedClaims(g, token);
  return verified ? std::optional(verified->json) : std::nullopt;
}

std::shared_ptr<const Claims> requestClaims(Gateway& g, Exchange& msg) {
  std::string token;
  if (const auto auth = header(msg, "Authorization"); !auth.empty()) {
    if (!auth.starts_with("Bearer ")) return nullptr;
    token = auth.substr(7);
  } else {
    token = header(msg, "apikey");
    if (token.empty()) return nullptr;
  }
  return verifiedClaims(g, token);
}

std::optional<Json> claimsOf(Gateway& g, Exchange& msg) {
  const auto verified = requestClaims(g, msg);
  return verified ? std::optional(verified->json) : std::nullopt;
}

namespace {

// The result of the next query of a pipeline; a lost connection gives none.
std::unique_ptr<PgResult> nextPipelineResult(PGconn* db) {
  PGresult* r = PQgetResult(db);
  if (!r) return nullptr;
  // Each query's results end with a null (a sync's marker has none).
  if (PQresultStatus(r) != PGRES_PIPELINE_SYNC)
    while (PGresult* extra = PQgetResult(db)) PQclear(extra);
  return std::make_unique<PgResult>(r);
}

struct PreparedUse {
  std::string name;
  bool prepare = false;  // not prepared yet: the pipeline prepares it first
};

// The name `sql` is prepared under; a new one makes room first (the oldest deallocated).
PreparedUse preparedFor(DbConnection& g, const std::string& sql) {
  if (const auto it = g.prepared.find(sql); it != g.prepared.end()) return {it->second, false};
  while (g.prepared.size() >= DbConnection::kPreparedKept && !g.preparedOrder.empty()) {
    const auto oldest = g.prepared.find(g.preparedOrder.front());
    PQclear(PQexec(g.conn, ("deallocate " + oldest->second).c_str()));
    g.prepared.erase(oldest);
    g.preparedOrder.pop_front();
  }
  return {"qzv_" + std::to_string(g.preparedNames++), true};
}

}  // namespace

Outcome runAs(Gateway& g, const Json& claims, const SqlStatement& statement,
              const std::function<std::optional<RestError>(const Outcome&)>& during) {
  return runAs(g, Claims(claims), statement, during);
}

std::set<std::string> switchesOn(Gateway& g, const Json& claims, const char* function) {
  std::set<std::string> on;
  const auto out = runAs(g, claims, {std::string("select ") + function + ", 1", {}});
  if (!out.ok) return on;
  const auto names = Json::parse(out.json, nullptr, false);
  if (names.is_array())
    for (const auto& n : names)
      if (n.is_string()) on.insert(n.get<std::string>());
  return on;
}

Outcome runAs(Gateway& gateway, const Claims& claims, const SqlStatement& statement,
              const std::function<std::optional<RestError>(const Outcome&)>& during) {
  DbConnection& g = connection(gateway);
  const std::string& role = claims.role;
  const std::string timeout = catalog(gateway).statementTimeoutOf(role);
  const Outcome lost{false, "", 0, {503, "PGRST000", "Database connection error", "", ""}};
  // One round trip: the opening (the role from the fixed set checked in verifiedClaims, the claims
  // bound), the statement (prepared first when its text is new) and, unless `during` must run
  // first, the commit, sent as one pipeline.
  const char* openingValues[] = {role.c_str(), claims.text.c_str(), timeout.c_str()};
  std::vector<const char*> values;
  for (const auto& p : statement.params) values.push_back(p ? p->c_str() : nullptr);
  const int count = static_cast<int>(values.size());
  const auto use = preparedFor(g, statement.sql);
  const bool commitInPipeline = !during;
  const bool sent =
      PQenterPipelineMode(g.conn) && PQsendQueryParams(g.conn, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
      PQsendQueryPrepared(g.conn, kOpening, 3, openingValues, nullptr, nullptr, 0) &&
      (!use.prepare || PQsendPrepare(g.conn, use.name.c_str(), statement.sql.c_str(), count, nullptr)) &&
      PQsendQueryPrepared(g.conn, use.name.c_str(), count, values.data(), nullptr, nullptr, 0) &&
      (!commitInPipeline || PQsendQueryParams(g.conn, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0)) &&
      PQpipelineSync(g.conn);
  // The queries and the sync.
  const std::size_t expected = 3 + (use.prepare ? 1 : 0) + (commitInPipeline ? 1 : 0) + 1;
  std::vector<std::unique_ptr<PgResult>> results;
  if (sent) {
    while (results.size() < expected) {
      auto r = nextPipelineResult(g.conn);
      if (!r) break;
      results.push_back(std::move(r));
    }
  }
  PQexitPipelineMode(g.conn);
  if (results.size() < expected) {
    PQclear(PQexec(g.conn, "rollback"));
    return lost;
  }
  const PgResult& b = *results[0];
  const PgResult& settings = *results[1];
  const PgResult* preparation = use.prepare ? results[2].get() : nullptr;
  const std::size_t at = use.prepare ? 3 : 2;
  const PgResult& q = *results[at];
  // A statement stays prepared whatever became of the transaction.
  if (preparation && preparation->ok()) {
    g.prepared.emplace(statement.sql, use.name);
    g.preparedOrder.push_back(statement.sql);
  }
  Outcome out;
  out.ok = b.ok() && settings.ok() && q.ok();
  if (out.ok && statement.rowColumns) {
    out.json = jsonOfRows(q.r, *statement.rowColumns);
    out.count = PQntuples(q.r);
  } else if (out.ok) {
    out.json = q.value(0, 0);
    out.count = std::atoll(q.value(0, 1).c_str());
  }
  std::optional<RestError> refused;
  if (out.ok && during) refused = during(out);
  std::unique_ptr<PgResult> ended;
  if (!commitInPipeline || !out.ok) {
    // After a failed statement the transaction stays open (aborted) until rolled back; a failed
    // commit has ended it.
    ended = std::make_unique<PgResult>(PQexec(g.conn, out.ok && !refused ? "commit" : "rollback"));
  }
  const PgResult& end = commitInPipeline && out.ok ? *results[at + 1] : *ended;
  if (refused) {
    out.ok = false;
    out.error = *refused;
    return out;
  }
  if (out.ok && end.ok()) return out;
  out.ok = false;  // a deferred check may fail at commit
  const PgResult& failed = !b.ok()                               ? b
                           : !settings.ok()                      ? settings
                           : preparation && !preparation->ok() ? *preparation
                           : !q.ok()                             ? q
                                                                 : end;
  const auto state = failed.field(PG_DIAG_SQLSTATE);
  out.error = {statusOfSqlState(state, role), state, failed.field(PG_DIAG_MESSAGE_PRIMARY),
               failed.field(PG_DIAG_MESSAGE_DETAIL), failed.field(PG_DIAG_MESSAGE_HINT)};
  if (state.empty()) return lost;
  return out;
}

std::optional<Refusal> refusalOf(const RestError& e) {
  if (!e.code.starts_with("PT") || e.code.size() != 5) return std::nullopt;
  return Refusal{std::atoi(e.code.c_str() + 2), e.hint, e.message};
}

namespace {

void handleRest(Gateway& g, Exchange& msg) {
  const std::string& path = msg.path;
  const std::string& method = msg.method;
  if (g.allowFaults) {
    std::lock_guard lock(g.requestCountsLock);
    ++g.requestCounts[method + " " + path];
  }
  const auto claims = requestClaims(g, msg);
  if (!claims) {
    respondError(msg, {401, "PGRST301", "No valid access token or key was sent", "", ""});
    return;
  }
  const auto raw = requestBody(msg);
  if (raw.size() > kMaxBody) {
    respondError(msg, {413, "PGRST413", "The request body is too large", "", ""});
    return;
  }
  Json body;
  if (method == "POST" || method == "PATCH") {
    body = raw.empty() ? Json() : qzv::core::parseOutsidePlainJson(raw);
    if (body.is_discarded()) {
      respondError(msg, {400, "PGRST102", "Empty or invalid json", "", ""});
      return;
    }
  }
  const std::string_view rest = std::string_view(path).substr(std::string_view("/rest/v1/").size());
  const auto query = queryOf(msg);
  const auto prefer = parsePrefer(header(msg, "Prefer"));
  std::variant<SqlStatement, RestError> built;
  bool rpc = false;
  if (rest.starts_with("rpc/")) {
    rpc = true;
    if (method != "POST") {
      respondError(msg, {405, "PGRST117", "Unsupported HTTP method", "", ""});
      return;
    }
    built = buildCall(catalog(g).functions, rest.substr(4), body);
  } else if (method == "GET" || method == "HEAD") {
    built = buildSelect(catalog(g).schema, rest, query, &catalog(g).ordered);
  } else if (method == "POST") {
    if (!body.is_object() && !body.is_array()) {
      respondError(msg, {400, "PGRST102", "Empty or invalid json", "", ""});
      return;
    }
    built = buildInsert(catalog(g).schema, rest, query, prefer, body);
  } else if (method == "PATCH") {
    built = buildUpdate(catalog(g).schema, rest, query, body);
  } else if (method == "DELETE") {
    built = buildDelete(catalog(g).schema, rest, query);
  } else {
    respondError(msg, {405, "PGRST117", "Unsupported HTTP method", "", ""});
    return;
  }
  if (auto* e = std::get_if<RestError>(&built)) {
    respondError(msg, *e);
    return;
  }
  body = Json();  // the statement holds what it needs of the body
  const auto out = runAs(g, *claims, std::get<SqlStatement>(built));
  if (!out.ok) {
    respondError(msg, out.error);
    return;
  }
  auto* headers = msg.responseHeaders;
  if (rpc) {
    respond(msg, 200, out.json);
    return;
  }
  // The rows' place and, when "Prefer: count=exact" asks for it, how many rows the filters give
  // without the page's limit (the hosted service's answer: "first-last/total").
  std::string total = "*";
  if ((method == "GET" || method == "HEAD") && header(msg, "Prefer").find("count=exact") != std::string::npos) {
    QueryParams unpaged;
    for (const auto& [k, v] : query)
      if (k != "limit") unpaged.emplace_back(k, v);
    const auto counting = buildSelect(catalog(g).schema, rest, unpaged);
    if (const auto* statement = std::get_if<SqlStatement>(&counting)) {
      const auto counted = runAs(g, *claims, *statement);
      if (counted.ok) total = std::to_string(counted.count);
    }
  }
  const std::string range = out.count ? "0-" + std::to_string(out.count - 1) + "/" + total : "*/" + total;
  soup_message_headers_replace(headers, "Content-Range", range.c_str());
  // A single object asked for: exactly one row, or 406.
  if (header(msg, "Accept").find("application/vnd.pgrst.object+json") != std::string::npos &&
      (method == "GET" || prefer.representation)) {
    if (out.count != 1) {
      respondError(msg, {406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                         "The result contains " + std::to_string(out.count) + " rows", ""});
      return;
    }
    respond(msg, 200, Json::parse(out.json)[0].dump());
    return;
  }
  if (method == "GET") respond(msg, 200, std::move(out.json));
  else if (method == "HEAD") respond(msg, 200, "");
  else if (prefer.representation) respond(msg, method == "POST" ? 201 : 200, out.json);
  else respond(msg, method == "POST" ? 201 : 204, "");
}

// ---- The auth service

struct AuthRefusal {
  int status;
  std::string code;
  std::string message;
};

void respondAuthError(Exchange& msg, const AuthRefusal& e) {
  respond(msg, e.status, Json{{"code", e.status}, {"error_code", e.code}, {"msg", e.message}}.dump());
}

// Calls one function of the schema "auth" with bound arguments; its JSON answer or its refusal.
std::variant<Json, AuthRefusal> callAuth(Gateway& g, const std::string& call,
                                         const std::vector<std::optional<std::string>>& args) {
  PgResult r = execParams(connection(g).conn, "select " + call + "::text", args);
  if (r.ok()) {
    const auto text = r.value(0, 0);
    return text.empty() ? Json() : Json::parse(text);
  }
  const auto state = r.field(PG_DIAG_SQLSTATE);
  if (state.starts_with("PT")) return AuthRefusal{std::atoi(state.c_str() + 2), r.field(PG_DIAG_MESSAGE_HINT), r.field(PG_DIAG_MESSAGE_PRIMARY)};
  // Anything else is the stand-in's own failure: reported without the request's values.
  std::cerr << "qzv_backend_gateway: auth call failed: " << state << " " << r.field(PG_DIAG_MESSAGE_PRIMARY) << "\n";
  return AuthRefusal{500, "unexpected_failure", "Database error"};
}

// A session answer from a new session's record: an access token signed here, the refresh token
// the database issued, the user.
Json sessionOf(Gateway& g, const Json& opened) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const Json& user = opened["user"];
  const Json claims = {{"aud", "authenticated"},
                       {"exp", now + g.tokenLifetime},
                       {"iat", now},
                       {"iss", g.url + "/auth/v1"},
                       {"sub", user["id"]},
                       {"email", user["email"]},
                       {"phone", ""},
                       {"app_metadata", user["app_metadata"]},
                       {"user_metadata", user["user_metadata"]},
                       {"role", "authenticated"},
                       {"aal", "aal1"},
                       {"amr", Json::array({{{"method", opened["method"]}, {"timestamp", now}}})},
                       {"session_id", opened["session_id"]},
                       {"is_anonymous", false}};
  return {{"access_token", signJwt(claims, g.secret)},
          {"token_type", "bearer"},
          {"expires_in", g.tokenLifetime},
          {"expires_at", now + g.tokenLifetime},
          {"refresh_token", opened["refresh_token"]},
          {"user", user}};
}

std::optional<std::string> optionalText(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return body[key].get<std::string>();
}

std::string escapedRedirect(const QueryParams& query) {
  const auto target = queryValue(query, "redirect_to");
  if (target.empty()) return "";
  gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// The signed-in account of a request that needs one: its claims, or a refusal already sent.
std::optional<Json> signedIn(Gateway& g, Exchange& msg) {
  auto claims = claimsOf(g, msg);
  if (!claims) {
    respondAuthError(msg, {401, "bad_jwt", "invalid JWT: unable to parse or verify signature"});
    return std::nullopt;
  }
  if (claims->value("role", "") != "authenticated" || !claims->contains("sub")) {
    respondAuthError(msg, {401, "no_authorization", "This endpoint requires a valid Bearer token"});
    return std::nullopt;
  }
  return claims;
}

void answer(Exchange& msg, const std::variant<Json, AuthRefusal>& result,
            const std::function<void(const Json&)>& onSuccess) {
  if (const auto* e = std::get_if<AuthRefusal>(&result)) respondAuthError(msg, *e);
  else onSuccess(std::get<Json>(result));
}

void redirect(Exchange& msg, const std::string& location) {
  msg.status = 303;
  msg.responseBody.clear();
  soup_message_headers_replace(msg.responseHeaders, "Location", location.c_str());
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out;
  for (const auto& [k, v] : items) {
    gchar* e = g_uri_escape_string(v.c_str(), nullptr, FALSE);
    out += (out.empty() ? "" : "&") + k + "=" + e;
    g_free(e);
  }
  return out;
}

void handleVerify(Gateway& g, Exchange& msg, const QueryParams& query) {
  const auto target = queryValue(query, "redirect_to");
  const auto result = callAuth(g, "auth.verify($1, $2)", {queryValue(query, "token"), queryValue(query, "type")});
  if (const auto* e = std::get_if<AuthRefusal>(&result)) {
    if (target.empty()) return respondAuthError(msg, *e);
    return redirect(msg, target + "#" + formEncode({{"error", "access_denied"}, {"error_code", e->code},
                                                    {"error_description", e->message}}));
  }
  const Json& verified = std::get<Json>(result);
  if (verified.contains("auth_code")) {
    if (target.empty()) return respond(msg, 200, Json{{"auth_code", verified["auth_code"]}}.dump());
    const char* sep = target.find('?') == std::string::npos ? "?" : "&";
    return redirect(msg, target + sep + formEncode({{"code", verified["auth_code"].get<std::string>()}}));
  }
  const Json session = sessionOf(g, verified);
  if (target.empty()) return respond(msg, 200, session.dump());
  redirect(msg, target + "#" + formEncode({{"access_token", session["access_token"]},
                                           {"expires_at", std::to_string(session["expires_at"].get<long long>())},
                                           {"expires_in", std::to_string(g.tokenLifetime)},
                                           {"refresh_token", session["refresh_token"]},
                                           {"token_type", "bearer"},
                                           {"type", queryValue(query, "type")}}));
}

void handleAuth(Gateway& g, Exchange& msg) {
  const std::string& path = msg.path;
  const std::string& method = msg.method;
  const std::string_view route = std::string_view(path).substr(std::string_view("/auth/v1").size());
  const auto query = queryOf(msg);
  const auto raw = requestBody(msg);
  if (raw.size() > kMaxBody) return respondAuthError(msg, {413, "request_too_large", "Request body too large"});
  Json body = raw.empty() ? Json::object() : qzv::core::parseOutsidePlainJson(raw);
  if (body.is_discarded() || !body.is_object())
    return respondAuthError(msg, {400, "bad_json", "Could not parse request body as JSON"});
  // Every request carries the publishable key (the links of mails excepted).
  const auto apiKey = header(msg, "apikey");
  if (route != "/verify" && (apiKey.empty() || !verifyJwt(apiKey, g.secret, static_cast<std::int64_t>(std::time(nullptr)))))
    return respondAuthError(msg, {401, "no_api_key", "No API key found in request"});
  const std::string site = g.url + "/auth/v1";
  const auto text = [&](const char* key) { return optionalText(body, key); };
  const auto sendSession = [&](const Json& opened) { respond(msg, 200, sessionOf(g, opened).dump()); };

  if (route == "/signup" && method == "POST") {
    const Json data = body.contains("data") && body["data"].is_object() ? body["data"] : Json::object();
    return answer(msg,
                  callAuth(g, "auth.sign_up($1, $2, $3::jsonb, $4, $5, $6, $7)",
                           {text("email"), text("password"), data.dump(), text("code_challenge"),
                            text("code_challenge_method"), site, escapedRedirect(query)}),
                  [&](const Json& user) { respond(msg, 200, user.dump()); });
  }
  if (route == "/token" && method == "POST") {
    const auto grant = queryValue(query, "grant_type");
    if (grant == "password")
      return answer(msg, callAuth(g, "auth.password_grant($1, $2)", {text("email"), text("password")}), sendSession);
    if (grant == "refresh_token")
      return answer(msg, callAuth(g, "auth.refresh_grant($1)", {text("refresh_token")}), sendSession);
    if (grant == "pkce")
      return answer(msg, callAuth(g, "auth.pkce_grant($1, $2)", {text("auth_code"), text("code_verifier")}),
                    sendSession);
    return respondAuthError(msg, {400, "unsupported_grant_type", "unsupported_grant_type"});
  }
  if (route == "/verify" && method == "GET") return handleVerify(g, msg, query);
  if (route == "/resend" && method == "POST")
    return answer(msg,
                  callAuth(g, "auth.resend($1, $2, $3, $4)",
                           {text("email"), text("type"), site, escapedRedirect(query)}),
                  [&](const Json&) { respond(msg, 200, "{}"); });
  if (route == "/recover" && method == "POST")
    return answer(msg,
                  callAuth(g, "auth.recover($1, $2, $3, $4, $5)",
                           {text("email"), text("code_challenge"), text("code_challenge_method"), site,
                            escapedRedirect(query)}),
                  [&](const Json&) { respond(msg, 200, "{}"); });
  if (route == "/user" && (method == "GET" || method == "PUT")) {
    const auto claims = signedIn(g, msg);
    if (!claims) return;
    const std::string uid = (*claims)["sub"];
    if (method == "GET")
      return answer(msg, callAuth(g, "auth.get_user($1::uuid)", {uid}),
                    [&](const Json& user) { respond(msg, 200, user.dump()); });
    const std::optional<std::string> data =
        body.contains("data") && body["data"].is_object() ? std::optional(body["data"].dump()) : std::nullopt;
    return answer(msg,
                  callAuth(g, "auth.update_user($1::uuid, $2::uuid, $3, $4, $5::jsonb)",
                           {uid, claims->value("session_id", ""), text("password"), text("current_password"), data}),
                  [&](const Json& user) { respond(msg, 200, user.dump()); });
  }
  if (route == "/logout" && method == "POST") {
    const auto claims = signedIn(g, msg);
    if (!claims) return;
    const auto scope = queryValue(query, "scope");
    return answer(msg,
                  callAuth(g, "auth.logout($1::uuid, $2::uuid, $3)",
                           {(*claims)["sub"].get<std::string>(), claims->value("session_id", ""),
                            scope.empty() ? "global" : scope}),
                  [&](const Json&) { respond(msg, 204, ""); });
  }
  respondAuthError(msg, {404, "not_found", "Not found"});
}

// The server's functions by name: each is a function of the schema "functions" that takes the
// request's JSON body and answers JSON, run under the caller's claims.
const std::map<std::string, std::string, std::less<>> kFunctions = {{"band-invites", "functions.band_invites"},
                                                                    {"direct-connect", "functions.direct_connect"},
                                                                    {"share-transfer", "functions.share_transfer"}};

// The functions hand out signed storage URLs as paths ("/storage/v1/object/..."): the answer
// carries them as whole URLs at the address the caller reached.
std::string withWholeSignedUrls(Exchange& msg, const std::string& answer) {
  if (answer.find("\"signed_url\"") == std::string::npos) return answer;
  Json json = Json::parse(answer, nullptr, false);
  if (json.is_discarded()) return answer;
  const std::string base = "http://" + header(msg, "Host");
  std::function<void(Json&)> walk = [&](Json& v) {
    if (v.is_array()) {
      for (auto& item : v) walk(item);
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "signed_url" && it->is_string() && it->get<std::string>().starts_with("/"))
          *it = base + it->get<std::string>();
        else
          walk(*it);
      }
    }
  };
  walk(json);
  return json.dump();
}

void handleFunctions(Gateway& g, Exchange& msg) {
  const std::string& path = msg.path;
  const auto name = std::string_view(path).substr(std::string_view("/functions/v1/").size());
  const auto found = kFunctions.find(name);
  const std::string missing = Json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}.dump();
  if (found == kFunctions.end()) return respond(msg, 404, missing);
  if (msg.method != "POST")
    return respond(msg, 405, Json{{"error", "method_not_allowed"}, {"message", "POST only"}}.dump());
  const auto claims = claimsOf(g, msg);
  if (!claims) return respond(msg, 401, Json{{"error", "unauthorized"}, {"message", "Invalid JWT"}}.dump());
  // The test switches of 0032 (each one query; none are on outside the tests that set them).
  const auto on = switchesOn(g, *claims, "functions.test_switches_on()");
  if (on.contains("band_invites_not_deployed") && name == "band-invites") return respond(msg, 404, missing);
  if (on.contains("function_relay_error")) {
    soup_message_headers_replace(msg.responseHeaders, "x-relay-error", "true");
    return respond(msg, 200, "the function relay lost the function's answer", "text/plain");
  }
  const char* refusalType = on.contains("function_errors_as_text") ? "text/plain" : "application/json";
  const auto raw = requestBody(msg);
  const auto body = raw.empty() ? Json::object() : qzv::core::parseOutsidePlainJson(raw);
  if (raw.size() > kMaxBody || !body.is_object())
    return respond(msg, 400, Json{{"error", "invalid_request"}, {"message", "the body must be one JSON object"}}.dump(),
                   refusalType);
  // The function's name comes from the fixed table above, never from the request.
  const auto out = runAs(g, *claims, {"select " + found->second + "($1::jsonb)::text, 1", {body.dump()}});
  if (out.ok) return respond(msg, 200, withWholeSignedUrls(msg, out.json));
  if (const auto refusal = refusalOf(out.error)) {
    Json answer{{"error", refusal->code}, {"message", refusal->message}};
    // A refusal about another account names it in its detail ("not_connected").
    if (!out.error.details.empty()) answer["user_id"] = out.error.details;
    return respond(msg, refusal->status, answer.dump(), refusalType);
  }
  respond(msg, out.error.status, Json{{"error", "invalid_request"}, {"message", out.error.message}}.dump(), refusalType);
}

void handleFaults(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& g = *static_cast<Gateway*>(data);
  // DELETE drops every fault still armed (a test's start leaves none of an earlier test's).
  if (std::string_view(soup_server_message_get_method(msg)) == "DELETE") {
    g.faults.armed.clear();
    return respond(msg, 204, "");
  }
  if (std::string_view(soup_server_message_get_method(msg)) != "POST") return respond(msg, 405, "");
  auto* raw = soup_server_message_get_request_body(msg);
  const auto body = qzv::core::parseOutsidePlainJson(raw->data ? std::string(raw->data, raw->length) : "");
  if (auto error = armFault(g.faults, body)) return respond(msg, 400, Json{{"message", *error}}.dump());
  respond(msg, 204, "");
}

// The realtime leaves counted so far, by topic: {"realtime:songs": 2}.
void handleRealtimeLeaves(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& g = *static_cast<Gateway*>(data);
  if (std::string_view(soup_server_message_get_method(msg)) != "GET") return respond(msg, 405, "");
  Json counts = Json::object();
  for (const auto& [topic, count] : g.realtimeLeaves) counts[topic] = count;
  respond(msg, 200, counts.dump());
}

// The REST requests counted so far, by method and path; DELETE starts the count again.
void handleRequestCounts(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& g = *static_cast<Gateway*>(data);
  const std::string_view method = soup_server_message_get_method(msg);
  std::lock_guard lock(g.requestCountsLock);
  if (method == "DELETE") {
    g.requestCounts.clear();
    return respond(msg, 204, "");
  }
  if (method != "GET") return respond(msg, 405, "");
  Json counts = Json::object();
  for (const auto& [request, count] : g.requestCounts) counts[request] = count;
  respond(msg, 200, counts.dump());
}

int usage() {
  std::cerr << "usage: qzv_backend_gateway --database CONNINFO --jwt-secret-file FILE --storage FOLDER [--port N] "
               "[--access-token-lifetime SECONDS] [--idle-timeout SECONDS] [--header-timeout SECONDS] "
               "[--body-timeout SECONDS] [--connections-per-address N] [--database-connections N] [--allow-faults]\n";
  return 2;
}

}  // namespace
}  // namespace qzv::backend

int main(int argc, char** argv) {
  using namespace qzv::backend;
  // Blocks of 1 MiB and more (a large body's copies) are mapped on their own and unmapped when
  // freed; left to itself the allocator raises this bound to the largest block freed, and keeps
  // the next body's copies in its heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::string conninfo, secretFile;
  guint port = 0;
  Gateway g;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--allow-faults") {
      g.allowFaults = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--database") conninfo = value;
    else if (arg == "--jwt-secret-file") secretFile = value;
    else if (arg == "--port") port = static_cast<guint>(std::stoul(value));
    else if (arg == "--access-token-lifetime") g.tokenLifetime = std::stoll(value);
    else if (arg == "--storage") g.storage = value;
    else if (arg == "--idle-timeout") g.limits.idleSeconds = static_cast<unsigned>(std::stoul(value));
    else if (arg == "--header-timeout") g.limits.headerSeconds = static_cast<unsigned>(std::stoul(value));
    else if (arg == "--body-timeout") g.limits.bodySeconds = static_cast<unsigned>(std::stoul(value));
    else if (arg == "--connections-per-address") g.limits.perAddress = static_cast<unsigned>(std::stoul(value));
    else if (arg == "--database-connections")
      g.limits.databaseConnections = std::max(1u, static_cast<unsigned>(std::stoul(value)));
    else return usage();
  }
  if (conninfo.empty() || secretFile.empty() || g.storage.empty()) return usage();
  std::ifstream in(secretFile);
  std::getline(in, g.secret);
  if (g.secret.size() < 32) {
    std::cerr << "qzv_backend_gateway: the JWT secret must hold at least 32 characters\n";
    return 1;
  }
  g.conninfo = conninfo;
  g.main.conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(g.main.conn) != CONNECTION_OK) {
    std::cerr << "qzv_backend_gateway: cannot connect to the database: " << PQerrorMessage(g.main.conn);
    return 1;
  }
  PQclear(PQexec(g.main.conn, "listen pgrst"));
  loadSchema(g);

  SoupServer* server = soup_server_new("server-header", "qzv-backend-gateway", nullptr);
  addRoute(server, g, "/rest/v1/", handleRest);
  addRoute(server, g, "/auth/v1/", handleAuth);
  addRoute(server, g, "/functions/v1/", handleFunctions);
  addStorageRoutes(server, g);
  addRealtime(server, g, conninfo);
  if (g.allowFaults) soup_server_add_handler(server, "/_faults", handleFaults, &g, nullptr);
  if (g.allowFaults) soup_server_add_handler(server, "/_realtime_leaves", handleRealtimeLeaves, &g, nullptr);
  if (g.allowFaults) soup_server_add_handler(server, "/_requests", handleRequestCounts, &g, nullptr);
  const auto url = listenOnLoopback(server, g, port);
  if (!url) return 1;
  g.url = *url;
  std::cout << "URL=" << g.url << std::endl;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(server);
  return 0;
}
