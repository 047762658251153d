// Tests of a PDF build's debug events, kept off the main thread and written on the main loop.
#include "printing/engine/pdf_build_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/task.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

namespace qzv::printing {
namespace {

TEST(PdfBuildLog, ABuildsEventsReachTheLogInOrderOnTheMainLoop) {
  diagnostics::installDebugEventStore();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  diagnostics::clearInMemoryLog();
  constexpr int kEvents = 400;
  PdfBuildLog log;
  std::thread([&] {
    for (int i = 0; i < kEvents; ++i) {
      logPdfEvent(&log, PdfBuildLog::Level::basic, "print", "song " + std::to_string(i), {{"page", i}});
    }
    log.handToMainLoop();
  }).join();
  // Nothing is written from the build's thread, and the events have left the log.
  EXPECT_EQ(diagnostics::inMemoryLogLineCount(), 0u);
  EXPECT_EQ(log.size(), 0u);
  // The main loop writes them a few at a time, in order.
  core::drainMainLoop();
  ASSERT_EQ(diagnostics::inMemoryLogLineCount(), static_cast<std::size_t>(kEvents));
  const std::string text = diagnostics::inMemoryLogTail(1 << 20) + "\n";
  std::size_t at = 0;
  for (int i = 0; i < kEvents; ++i) {
    at = text.find("[print] song " + std::to_string(i) + " page=" + std::to_string(i) + "\n", at);
    ASSERT_NE(at, std::string::npos) << "event " << i;
  }
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::none);
}

}  // namespace
}  // namespace qzv::printing
