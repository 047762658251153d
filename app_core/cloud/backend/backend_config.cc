// Where the backend lives.
#include "cloud/backend/backend_config.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cloud/backend/backend_build_config.h"
#include "core/json/tolerant_json.h"

namespace qzv::cloud {

namespace {

// Finds the backend's URL and publishable key in one of three sources and derives the session's
// storage key from the URL. Each source's pair passes through complete(), which strips trailing
// slashes, so paths can be appended directly, and gives none if either part is empty.
std::optional<BackendConfig> complete(std::string url, std::string key) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty() || key.empty()) return std::nullopt;
  return BackendConfig{std::move(url), std::move(key)};
}

}  // namespace

std::optional<BackendConfig> readBackendConfig(const std::filesystem::path& applicationSupport) {
  const char* url = std::getenv("QZV_BACKEND_URL");
  const char* key = std::getenv("QZV_BACKEND_PUBLISHABLE_KEY");
  // One variable alone is ignored. Once both are set, even to empty text, the later sources are
  // not tried.
  if (url && key) return complete(url, key);
  std::ifstream in(applicationSupport / "backend.json");
  if (in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto j = core::parseOutsidePlainJson(text);
    // A missing key yields null, which is not a string, so an incomplete file falls through to the
    // build's values.
    if (j.is_object() && j.value("url", nlohmann::json()).is_string() &&
        j.value("publishable_key", nlohmann::json()).is_string())
      return complete(j["url"], j["publishable_key"]);
  }
  return complete(kBuildBackendUrl, kBuildBackendPublishableKey);
}

std::string authStorageKey(std::string_view url) {
  std::string host;
  if (GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return "sb-" + host.substr(0, host.find('.')) + "-auth-token";
}

}  // namespace qzv::cloud
