// Starting and stopping one local backend stand-in (backend/start and backend/stop) in a fresh
// folder, for the backend tests and benchmarks.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace qzv::backend::testing {

inline std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

struct StandIn {
  std::string folder;
  std::string socketDir;
  std::string port;
  std::string gatewayUrl;
  std::string jwtSecret;
  std::string publishableKey;

  // Starts one in a new folder under /tmp; throws with backend/start's output when it fails.
  // `allowFaults` lets the caller arm faults (POST /_faults).
  static StandIn start(const std::string& backendDir, const std::string& gateway, bool allowFaults) {
    char pattern[] = "/tmp/qzv-backend-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    StandIn s;
    s.folder = pattern;
    const auto out = run(std::string(allowFaults ? "QZV_BACKEND_ALLOW_FAULTS=1 " : "") + "QZV_BACKEND_GATEWAY=" +
                         gateway + " " + backendDir + "/start " + s.folder + " 2>&1");
    for (std::size_t pos = 0; pos < out.size();) {
      const auto end = out.find('\n', pos);
      const auto line = out.substr(pos, end - pos);
      auto take = [&](const char* key, std::string& into) {
        if (line.starts_with(key)) into = line.substr(std::string_view(key).size());
      };
      take("QZV_BACKEND_SOCKET=", s.socketDir);
      take("PGPORT=", s.port);
      take("QZV_BACKEND_URL=", s.gatewayUrl);
      take("QZV_BACKEND_PUBLISHABLE_KEY=", s.publishableKey);
      pos = end == std::string::npos ? out.size() : end + 1;
    }
    if (s.socketDir.empty() || s.gatewayUrl.empty()) {
      std::filesystem::remove_all(s.folder);
      throw std::runtime_error("the stand-in did not start: " + out);
    }
    std::ifstream secret(s.folder + "/jwt_secret");
    std::getline(secret, s.jwtSecret);
    return s;
  }

  void stop(const std::string& backendDir) {
    if (folder.empty()) return;
    run(backendDir + "/stop " + folder + " 2>&1");
    std::filesystem::remove_all(folder);
    folder.clear();
  }
};

// One stand-in for the whole process (a benchmark's): started on first use, stopped at exit and
// when the process ends on an uncaught exception. `allowFaults` (of the first call) also lets the
// caller read the gateway's request counts.
inline StandIn& processStandIn(const std::string& backendDir, const std::string& gateway, bool allowFaults = false) {
  static const std::string dir = backendDir;
  static StandIn* s = [&gateway, allowFaults] {
    auto* started = new StandIn(StandIn::start(dir, gateway, allowFaults));
    std::atexit([] { s->stop(dir); });
    std::set_terminate([] {
      s->stop(dir);
      std::abort();
    });
    return started;
  }();
  return *s;
}

}  // namespace qzv::backend::testing
