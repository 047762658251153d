// The logging subsystem's process-wide state, held by the service container so that every test
// starts from a fresh one. Internal to diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"

namespace qzv::diagnostics {

struct LogState {
  // The user's setting.
  DebugLogLevel level = DebugLogLevel::none;
  LogAreaSet areas = allLogAreaSet();

  // The in-memory log: entries oldest first; each channel's entries in order, for the eviction of
  // a channel's oldest line.
  struct Entry {
    std::string channel;
    std::string line;
    std::size_t length = 0;  // UTF-16 units
  };
  std::list<Entry> entries;
  std::unordered_map<std::string, std::deque<std::list<Entry>::iterator>> byChannel;
  std::size_t totalSize = 0;

  // Repeat suppression of debug events, keyed by "tag channel message", in insertion order.
  struct Repeat {
    std::string key;
    std::chrono::steady_clock::time_point latest;
    std::string message;
    int count = 0;
    std::string channel;
    std::string tag;
  };
  std::list<Repeat> repeats;
  std::unordered_map<std::string, std::list<Repeat>::iterator> repeatIndex;
  std::optional<std::string> lastChannel;
  bool storeHookInstalled = false;

  // This run's incident category (none until the first incident of the session).
  std::optional<std::string> incidentCategory;

  // "<version> (<revision>)", set once at start-up.
  std::string versionLabel;

};

LogState& logState();

}  // namespace qzv::diagnostics
