// Small helpers for tests that drive the program as a separate process.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace qzv::testing_support {

// Polls `done` every 20 ms until it holds or `timeoutMs` has passed; says whether it held.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_usleep(20000);
  }
  return true;
}

// The whole file as text; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qzv::testing_support
