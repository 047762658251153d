// The debug events of a PDF build that runs off the main thread (a song book's songs on several
// threads): kept in order and written on the main loop afterwards, a few per turn, so that a book
// of hundreds of songs neither reaches the log service from its threads nor holds the main loop
// while its events are written.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/log.h"

namespace qzv::printing {

class PdfBuildLog {
 public:
  enum class Level { basic, advanced };
  // Thread-safe.
  void add(Level level, std::string channel, std::string message, diagnostics::LogData data);
  // Hands the events kept so far to the main loop, which writes them in order, a quarter of a
  // millisecond of them a turn (thread-safe; the events leave this log).
  void handToMainLoop();
  std::size_t size() const;

 private:
  struct Event {
    Level level;
    std::string channel, message;
    diagnostics::LogData data;
  };
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Into `log` when there is one, else straight to the log service (main thread).
void logPdfEvent(PdfBuildLog* log, PdfBuildLog::Level level, std::string_view channel, std::string_view message,
                 diagnostics::LogData data = {});

}  // namespace qzv::printing
