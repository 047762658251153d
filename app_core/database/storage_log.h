// Log lines of the library storage. They go to the application's log channels once the logging
// service is installed; until then warnings and errors reach the runtime's report hook.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::database::storage_log {

using Data = std::vector<std::pair<std::string, std::string>>;

enum class Level { line, warning, error, basic };

struct Entry {
  Level level;
  std::string channel;
  std::string message;  // the event name of a basic debug event
  Data data;
  std::string error;    // the error's text, or empty
  bool serious = false;
};

// A plain line on the channel (kept when the channel logs at the basic level).
void line(std::string_view channel, std::string_view message, Data data = {}, std::exception_ptr error = nullptr);
// Always written.
void warning(std::string_view channel, std::string_view message, Data data = {}, std::exception_ptr error = nullptr);
// Always written; records an incident.
void error(std::string_view channel, std::string_view message, std::exception_ptr error, bool serious = false);
// An error given as text (a failure text rather than an exception).
void error(std::string_view channel, std::string_view message, std::string_view errorText, bool serious = false);
// A debug event of the basic level.
void basic(std::string_view channel, std::string_view event, Data data = {});

// A short kind of an error for log data: "permission", "filesystem", "socket", "timeout",
// "network", "ssl", "state", "launch" or "other".
std::string errorKind(const std::exception_ptr& error);

// Entries made on the calling thread from now on are handed to the main loop (the database
// thread calls this once).
void deferToMainLoopOnThisThread();

// Every entry is also handed to this observer (tests); returns the previous one.
using Observer = std::function<void(const Entry&)>;
Observer setObserver(Observer observer);

}  // namespace qzv::database::storage_log
