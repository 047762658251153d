// Log lines of the library storage, on the application's log channels. Lines made on the
// database thread are handed to the main loop (the logging service is main-thread only) and
// written there in order, before the job that made them completes for its caller.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/log.h"

namespace qzv::database::storage_log {

using Data = diagnostics::LogData;

enum class Level { line, warning, error, basic };

// One line as the storage wrote it (for observers).
struct Entry {
  Level level;
  std::string channel;
  std::string message;  // the event name of a basic debug event
  Data data;
  std::string error;  // the error's text, or empty
  bool serious = false;
};

// `logToChannel`: kept when the channel logs at the basic level.
void line(std::string_view channel, std::string_view message, Data data = {}, std::exception_ptr error = nullptr);
// `logWarning`: always kept.
void warning(std::string_view channel, std::string_view message, Data data = {}, std::exception_ptr error = nullptr);
// `logError` with the error, or with a failure text.
void error(std::string_view channel, std::string_view message, std::exception_ptr error, bool serious = false);
void error(std::string_view channel, std::string_view message, std::string_view errorText, bool serious = false);
// `logBasic`: a debug event.
void basic(std::string_view channel, std::string_view event, Data data = {});

// Log data from text pairs.
inline Data fromPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Data data;
  for (const auto& [k, v] : pairs) data.emplace_back(k, v);
  return data;
}

// `classifyErrorKind` of the logging service.
std::string errorKind(const std::exception_ptr& error);

// Entries made on the calling thread from now on are handed to the main loop (the database
// thread calls this once).
void deferToMainLoopOnThisThread();

// Every entry is also handed to this observer (tests); returns the previous one.
using Observer = std::function<void(const Entry&)>;
Observer setObserver(Observer observer);

}  // namespace qzv::database::storage_log
