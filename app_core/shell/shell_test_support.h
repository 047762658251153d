// Test helpers of the shell: the lines of the in-memory log.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/container.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "diagnostics/test_support.h"
#include "shell/notices.h"

namespace qzv::shell::testing {

inline std::vector<std::string> logLines() {
  std::vector<std::string> out;
  std::string tail = diagnostics::inMemoryLogTail(1'000'000);
  std::size_t start = 0;
  while (start < tail.size()) {
    auto end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    if (end > start && tail.compare(start, end - start, "(no in-memory log lines)") != 0) out.push_back(tail.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The lines that contain `needle`.
inline std::vector<std::string> logLinesWith(const std::string& needle) {
  std::vector<std::string> out;
  for (auto& l : logLines()) {
    if (l.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

using diagnostics::testing::RecordingConsole;

// A clean in-memory log that keeps basic lines, and a console that records what is printed.
inline std::shared_ptr<RecordingConsole> captureLogs() {
  diagnostics::clearInMemoryLog();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  auto console = std::make_shared<RecordingConsole>();
  core::Container::global().override<diagnostics::DebugConsole>(console);
  return console;
}

// The notices state once its cache is read and the refresh its creation started has ended.
inline void settleNotices(RemoteNoticesNotifier& notices) {
  core::runUntilComplete(notices.whenLoaded());
  for (int i = 0; i < 2000 && notices.state().refreshing; ++i) {
    core::drainMainLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qzv::shell::testing
