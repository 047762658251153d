// The shared ground of the backend tests: one stand-in cluster for the whole program (started
// before the first case, stopped after the last, also when the program ends early) and a small
// libpq connection for the cases.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stand_in.h"

namespace qzv::cloud {
class BackendClient;
}

namespace qzv::backend::testing {

namespace fs = std::filesystem;

// One cluster for the program: started before the first case, stopped after the last.
class Cluster : public ::testing::Environment {
 public:
  static inline std::string socketDir;
  static inline std::string port;
  static inline std::string gatewayUrl;
  static inline std::string jwtSecret;
  static inline std::string publishableKey;
  static std::string folder() { return standIn_.folder; }

  void SetUp() override {
    // Faults can be armed.
    standIn_ = StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, true);
    socketDir = standIn_.socketDir;
    port = standIn_.port;
    gatewayUrl = standIn_.gatewayUrl;
    jwtSecret = standIn_.jwtSecret;
    publishableKey = standIn_.publishableKey;
    // A failure that ends the program at once (an uncaught exception, a sanitizer's abort) still
    // stops the cluster.
    std::set_terminate([] {
      standIn_.stop(QZV_BACKEND_DIR);
      std::abort();
    });
    std::signal(SIGABRT, [](int) {
      std::signal(SIGABRT, SIG_DFL);
      standIn_.stop(QZV_BACKEND_DIR);
      std::abort();
    });
  }
  void TearDown() override { standIn_.stop(QZV_BACKEND_DIR); }

 private:
  static inline StandIn standIn_;
};

struct Result {
  bool ok = false;
  std::string sqlstate;
  std::string constraint;
  std::string message;
  std::vector<std::vector<std::string>> rows;
};

class Db {
 public:
  explicit Db(const std::string& user) {
    const std::string info = "host=" + Cluster::socketDir + " port=" + Cluster::port + " dbname=postgres user=" + user +
                             " options='-c client_min_messages=warning'";
    conn_ = PQconnectdb(info.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
  }
  ~Db() { PQfinish(conn_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Result exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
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
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
      out.rows.push_back(std::move(row));
    }
    PQclear(r);
    return out;
  }

  // Runs `sql` in its own transaction as the signed-in account `user` (no account: empty).
  Result as(const std::string& user, const std::string& sql, const std::vector<std::string>& params = {}) {
    must("begin");
    must("set local role authenticated");
    const std::string claims = user.empty() ? "{}" : R"({"sub":")" + user + R"(","role":"authenticated"})";
    must("select set_config('request.jwt.claims', $1, true)", {claims});
    auto r = exec(sql, params);
    must(r.ok ? "commit" : "rollback");
    return r;
  }

  // Runs several statements at once (no parameters).
  void script(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    const std::string message = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error(message);
  }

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

// A new account, as its user makes it: signs `email` up through `client`, opens the link of the
// confirmation mail the stand-in kept and exchanges the code it leads back with. The client is left
// signed in as the account; gives the account's id.
std::string signUpThroughMail(cloud::BackendClient& client, const std::string& email, const std::string& password);

}  // namespace qzv::backend::testing
