// The gateway of the backend stand-in: an HTTP server on 127.0.0.1 that speaks the hosted
// backend's wire form and holds no rules of its own. Each request runs in one transaction under
// the role of its access token, with the token's claims set for the database's row-level
// security. So far it answers REST reads of tables (/rest/v1/<table>).
//
//   qzv_backend_gateway --database CONNINFO --jwt-secret-file FILE [--port N]
//
// Prints "URL=http://127.0.0.1:<port>" once it listens; SIGTERM or SIGINT end it.
#include <glib-unix.h>
#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "jwt.h"
#include "rest_query.h"

namespace qzv::backend {
namespace {

struct Gateway {
  PGconn* db = nullptr;
  std::string secret;
  Schema schema;
};

void respond(SoupServerMessage* msg, int status, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
}

void respondError(SoupServerMessage* msg, const RestError& e) { respond(msg, e.status, e.json()); }

int statusOfSqlState(const std::string& state, const std::string& role) {
  if (state == "42501") return role == "anon" ? 401 : 403;
  if (state == "23505" || state == "23503") return 409;
  if (state == "42P01") return 404;
  if (state.starts_with("08") || state.starts_with("57")) return 503;
  return 400;
}

// The request's role and claims from its bearer token, or from the publishable key when it has
// none; an invalid token is refused.
std::optional<nlohmann::json> claimsOf(Gateway& g, SoupServerMessage* msg) {
  auto* headers = soup_server_message_get_request_headers(msg);
  std::string token;
  if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
    std::string_view v(auth);
    if (!v.starts_with("Bearer ")) return std::nullopt;
    token = v.substr(7);
  } else if (const char* key = soup_message_headers_get_one(headers, "apikey")) {
    token = key;
  } else {
    return std::nullopt;
  }
  auto claims = verifyJwt(token, g.secret, static_cast<std::int64_t>(std::time(nullptr)));
  if (!claims) return std::nullopt;
  const auto role = claims->value("role", "");
  if (role != "anon" && role != "authenticated" && role != "service_role") return std::nullopt;
  return claims;
}

struct PgResult {
  PGresult* r;
  ~PgResult() { PQclear(r); }
};

void handleRest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& g = *static_cast<Gateway*>(data);
  if (std::string_view(soup_server_message_get_method(msg)) != "GET") {
    respondError(msg, {405, "PGRST117", "Unsupported HTTP method", "", ""});
    return;
  }
  const auto claims = claimsOf(g, msg);
  if (!claims) {
    respondError(msg, {401, "PGRST301", "No valid access token or key was sent", "", ""});
    return;
  }
  const std::string_view table = std::string_view(path).substr(std::string_view("/rest/v1/").size());
  const char* rawQuery = g_uri_get_query(soup_server_message_get_uri(msg));
  auto built = buildSelect(g.schema, table, parseQueryString(rawQuery ? rawQuery : ""));
  if (auto* e = std::get_if<RestError>(&built)) {
    respondError(msg, *e);
    return;
  }
  const auto& statement = std::get<SqlStatement>(built);
  const std::string role = claims->value("role", "");
  // The role comes from the fixed set checked in claimsOf, never from free text.
  const std::string begin = "begin; set local role " + role;
  PgResult b{PQexec(g.db, begin.c_str())};
  const std::string claimsText = claims->dump();
  const char* setParams[] = {claimsText.c_str()};
  PgResult c{PQexecParams(g.db, "select set_config('request.jwt.claims', $1, true)", 1, nullptr, setParams, nullptr,
                          nullptr, 0)};
  std::vector<const char*> values;
  for (const auto& p : statement.params) values.push_back(p.c_str());
  PgResult q{PQexecParams(g.db, statement.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0)};
  const bool ok = PQresultStatus(b.r) == PGRES_COMMAND_OK && PQresultStatus(c.r) == PGRES_TUPLES_OK &&
                  PQresultStatus(q.r) == PGRES_TUPLES_OK;
  PgResult end{PQexec(g.db, ok ? "commit" : "rollback")};
  if (ok) {
    respond(msg, 200, PQgetvalue(q.r, 0, 0));
    return;
  }
  PGresult* failed = PQresultStatus(q.r) == PGRES_FATAL_ERROR ? q.r : PQresultStatus(c.r) == PGRES_FATAL_ERROR ? c.r : b.r;
  auto field = [&](int code) {
    const char* v = PQresultErrorField(failed, code);
    return std::string(v ? v : "");
  };
  const auto state = field(PG_DIAG_SQLSTATE);
  respondError(msg, {statusOfSqlState(state, role), state, field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_MESSAGE_DETAIL),
                     field(PG_DIAG_MESSAGE_HINT)});
}

Schema loadSchema(PGconn* db) {
  Schema schema;
  // From the catalog, which shows every table whatever the login's own rights (requests run
  // under their token's role, whose rights and row security decide).
  PgResult r{PQexec(db,
                    "select c.relname, a.attname from pg_attribute a join pg_class c on c.oid = a.attrelid "
                    "join pg_namespace n on n.oid = c.relnamespace where n.nspname = 'public' "
                    "and c.relkind in ('r', 'v', 'p') and a.attnum > 0 and not a.attisdropped")};
  for (int i = 0; i < PQntuples(r.r); ++i) schema[PQgetvalue(r.r, i, 0)].insert(PQgetvalue(r.r, i, 1));
  return schema;
}

int usage() {
  std::cerr << "usage: qzv_backend_gateway --database CONNINFO --jwt-secret-file FILE [--port N]\n";
  return 2;
}

}  // namespace
}  // namespace qzv::backend

int main(int argc, char** argv) {
  using namespace qzv::backend;
  std::string conninfo, secretFile;
  guint port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--database") conninfo = argv[i + 1];
    else if (arg == "--jwt-secret-file") secretFile = argv[i + 1];
    else if (arg == "--port") port = static_cast<guint>(std::stoul(argv[i + 1]));
    else return usage();
  }
  if (conninfo.empty() || secretFile.empty() || argc % 2 == 0) return usage();
  Gateway g;
  std::ifstream in(secretFile);
  std::getline(in, g.secret);
  if (g.secret.size() < 32) {
    std::cerr << "qzv_backend_gateway: the JWT secret must hold at least 32 characters\n";
    return 1;
  }
  g.db = PQconnectdb(conninfo.c_str());
  if (PQstatus(g.db) != CONNECTION_OK) {
    std::cerr << "qzv_backend_gateway: cannot connect to the database: " << PQerrorMessage(g.db);
    return 1;
  }
  g.schema = loadSchema(g.db);

  SoupServer* server = soup_server_new("server-header", "qzv-backend-gateway", nullptr);
  soup_server_add_handler(server, "/rest/v1/", handleRest, &g, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::cerr << "qzv_backend_gateway: cannot listen: " << error->message << "\n";
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  std::cout << "URL=http://127.0.0.1:" << g_uri_get_port(static_cast<GUri*>(uris->data)) << std::endl;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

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
  PQfinish(g.db);
  return 0;
}
