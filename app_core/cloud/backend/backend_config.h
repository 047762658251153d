// Where the backend lives: its URL and publishable key.
//
// Read, first found wins, from the environment (QZV_BACKEND_URL and QZV_BACKEND_PUBLISHABLE_KEY,
// as `backend/start` prints them for its local stand-in), from the settings file "backend.json"
// in the application-data folder ({"url": ..., "publishable_key": ...}), or from the project the
// build was configured with (the CMake cache entries of the same names).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::cloud {

struct BackendConfig {
  std::string url;  // no trailing slash
  std::string publishableKey;
  bool operator==(const BackendConfig&) const = default;
};

// The configuration in force; none when nothing names a backend.
std::optional<BackendConfig> readBackendConfig(const std::filesystem::path& applicationSupport);

// The preference key of the persisted session: "sb-" + the first label of the URL's host +
// "-auth-token" ("sb-127-auth-token" for http://127.0.0.1:54321).
std::string authStorageKey(std::string_view url);

}  // namespace qzv::cloud
