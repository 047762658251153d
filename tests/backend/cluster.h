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

#include "pg_db.h"
#include "stand_in.h"

namespace qzv::cloud {
class BackendClient;
}

namespace qzv::backend::testing {

namespace fs = std::filesystem;

// One cluster for the program: started before the first case, stopped after the last.
class Cluster : public ::testing::Environment, public ClusterAddress {
 public:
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


// A new account, as its user makes it: signs `email` up through `client`, opens the link of the
// confirmation mail the stand-in kept and exchanges the code it leads back with. The client is left
// signed in as the account; gives the account's id.
std::string signUpThroughMail(cloud::BackendClient& client, const std::string& email, const std::string& password);

}  // namespace qzv::backend::testing
