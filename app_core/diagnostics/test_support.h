// Shared fixture of the diagnostics tests: a fake clock, a temporary home and a console that
// records what is printed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "diagnostics/debug_console.h"

namespace qzv::diagnostics::testing {

class RecordingConsole : public DebugConsole {
 public:
  void printLine(std::string_view text) override { lines.emplace_back(text); }
  bool contains(std::string_view needle) const {
    for (const auto& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    // 2026-03-04T05:06:07.089Z
    clock->setWallTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772600767089)));
    home = &core::installTempHome();
    console = std::make_shared<RecordingConsole>();
    core::Container::global().override<DebugConsole>(console);
  }
  // Lets every queued write and background task finish.
  void settle() { core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(1))); }
  std::filesystem::path appData() const { return home->root() / "data" / "com.tamberlokorvel"; }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  core::FakeClock* clock = nullptr;
  core::TempHome* home = nullptr;
  std::shared_ptr<RecordingConsole> console;
};

}  // namespace qzv::diagnostics::testing
