// Start-up's small pieces that need no display: the version from the build manifest, the window
// title's version, and the keyboard re-synchronisations after the first frame.
#include "shell/startup_support.h"

#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "core/worker.h"
#include "shell/guarded_zone.h"
#include "shell/keyboard_state.h"

namespace qzv::shell {

namespace {

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

core::Task<void> resyncAfter(std::chrono::milliseconds delay) {
  co_await core::sleepFor(delay);
  co_await resyncKeyboardState();
}

}  // namespace

std::optional<std::string> appVersionFromManifestText(std::string_view text) {
  // "^version:\s*([^\s#]+)", multi-line: the start of any line.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    constexpr std::string_view key = "version:";
    if (line.substr(0, key.size()) == key) {
      std::string_view rest = line.substr(key.size());
      auto b = rest.find_first_not_of(" \t\r\f\v");
      if (b != std::string_view::npos) {
        rest = rest.substr(b);
        auto stop = rest.find_first_of(" \t\r\n\f\v#");
        std::string value = trim(rest.substr(0, stop));
        if (!value.empty()) return value;
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

core::Task<std::optional<std::string>> readAppVersionFromManifest(std::filesystem::path manifest) {
  try {
    std::string text = co_await core::onWorker([manifest] {
      std::ifstream in(manifest, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + manifest.string());
      std::ostringstream out;
      out << in.rdbuf();
      return out.str();
    });
    co_return appVersionFromManifestText(text);
  } catch (...) {
    co_return std::nullopt;
  }
}

std::string versionOrFallback(std::string fallback, const std::optional<std::string>& candidate) {
  if (!candidate) return fallback;
  std::string t = trim(*candidate);
  return t.empty() ? fallback : t;
}

core::Task<void> resyncKeyboardAfterFirstFrame() {
  co_await resyncKeyboardState();
  for (int ms : {80, 280, 700}) {
    runGuardedTask("sync keyboard with engine", resyncAfter(std::chrono::milliseconds(ms)), "lifecycle");
  }
}

}  // namespace qzv::shell
