// The stand-in's address once started, and a small libpq connection to its database, for the
// backend tests and the benchmarks that reach the stand-in.
#pragma once

#include <libpq-fe.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qzv::backend::testing {

// Where the stand-in of this process listens (set by whoever started it).
struct ClusterAddress {
  // Static inline members give the whole process one shared copy, however many test sources
  // include this header, so they must be filled in before the first Db is constructed.
  static inline std::string socketDir;
  static inline std::string port;
  static inline std::string gatewayUrl;
  static inline std::string jwtSecret;
  static inline std::string publishableKey;
};

// Outcome of one statement. On failure ok is false and the three strings carry the server's error
// fields, each empty where the server gave none; rows then stays empty.
struct Result {
  bool ok = false;
  std::string sqlstate;
  std::string constraint;
  std::string message;
  std::vector<std::vector<std::string>> rows;
};

// Owns one libpq connection for its lifetime. Copying is deleted because two owners would both
// call PQfinish on the same connection.
class Db {
 public:
  explicit Db(const std::string& user) {
    const std::string info = "host=" + ClusterAddress::socketDir + " port=" + ClusterAddress::port +
                             " dbname=postgres user=" + user +
                             " options='-c client_min_messages=warning'";
    conn_ = PQconnectdb(info.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~Db() { PQfinish(conn_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Reports an SQL error in the Result instead of throwing, so a test can assert on sqlstate or
  // constraint. Parameters travel as text for $1, $2 and so on, and the server infers their types.
  // With parameters, libpq accepts just one statement per call; use script for several.
  Result exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    // These pointers borrow from params, which outlives the call below.
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    Result out;
    const auto status = PQresultStatus(r);
    out.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!out.ok) {
      auto field = [&](int code) {
        const char* v = PQresultErrorField(r, code);
        return std::string(v ? v : "");
      };
      out.sqlstate = field(PG_DIAG_SQLSTATE);
      out.constraint = field(PG_DIAG_CONSTRAINT_NAME);
      out.message = field(PG_DIAG_MESSAGE_PRIMARY);
    }
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      // SQL NULL becomes the text "<null>", which keeps it apart from an empty string; a column
      // holding that very text would look the same.
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
      out.rows.push_back(std::move(row));
    }
    PQclear(r);
    return out;
  }

  // Runs `sql` in its own transaction as the signed-in account `user` (no account: empty).
  Result as(const std::string& user, const std::string& sql, const std::vector<std::string>& params = {}) {
    must("begin");
    // The role and the claims are both local to the transaction, so its end restores the
    // connection's own user for the next call.
    must("set local role authenticated");
    const std::string claims = user.empty() ? "{}" : R"({"sub":")" + user + R"(","role":"authenticated"})";
    must("select set_config('request.jwt.claims', $1, true)", {claims});
    auto r = exec(sql, params);
    // A failed statement leaves the transaction aborted, so it is rolled back. The caller still
    // gets the failed Result, since exec did not throw.
    must(r.ok ? "commit" : "rollback");
    return r;
  }

  // Runs several statements at once (no parameters).
  void script(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // The message is copied into a string first, because PQclear frees the result that holds it.
    const std::string message = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error(message);
  }

  // For steps that have to succeed: the exception names the statement along with the server's
  // message.
  Result must(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto r = exec(sql, params);
    if (!r.ok) throw std::runtime_error(sql + ": " + r.message);
    return r;
  }

 private:
  PGconn* conn_ = nullptr;
};

inline const std::string kAlice = "11111111-1111-4111-8111-111111111111";
inline const std::string kBob = "22222222-2222-4222-8222-222222222222";
inline const std::string kCarol = "33333333-3333-4333-8333-333333333333";

}  // namespace qzv::backend::testing
