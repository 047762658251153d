// PdfBuildLog: events kept under a lock, then written on the main loop in slices.
#include "printing/engine/pdf_build_log.h"

#include <chrono>

#include "core/task.h"
#include "core/worker.h"

namespace qzv::printing {

namespace {

// The main loop's time for a book's events in one turn: a fixed count of them (a song's lines with
// their data) took a millisecond and more of a turn on a loaded machine.
constexpr auto kTimePerTurn = std::chrono::microseconds(250);

template <class Event>
void writeSlice(std::shared_ptr<std::vector<Event>>&& events, std::size_t from) {
  const auto until = std::chrono::steady_clock::now() + kTimePerTurn;
  std::size_t to = from;
  do {
    const Event& e = (*events)[to++];
    if (e.level == PdfBuildLog::Level::basic) {
      diagnostics::logBasic(e.channel, e.message, e.data);
    } else {
      diagnostics::logAdvanced(e.channel, e.message, e.data);
    }
  } while (to < events->size() && std::chrono::steady_clock::now() < until);
  if (to < events->size()) {
    core::detail::postToMainLoop([events = std::move(events), to]() mutable { writeSlice(std::move(events), to); });
  } else {
    // A long book's events took milliseconds to free: a background worker frees them, below the
    // main loop.
    core::detail::postToBackgroundWorker([events = std::move(events)]() mutable { events.reset(); });
  }
}

}  // namespace

void PdfBuildLog::add(Level level, std::string channel, std::string message, diagnostics::LogData data) {
  std::lock_guard lock(mutex_);
  events_.push_back({level, std::move(channel), std::move(message), std::move(data)});
}

std::size_t PdfBuildLog::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

void PdfBuildLog::handToMainLoop() {
  auto events = std::make_shared<std::vector<Event>>();
  {
    std::lock_guard lock(mutex_);
    events->swap(events_);
  }
  if (events->empty()) return;
  core::detail::postToMainLoop([events = std::move(events)]() mutable { writeSlice(std::move(events), 0); });
}

void logPdfEvent(PdfBuildLog* log, PdfBuildLog::Level level, std::string_view channel, std::string_view message,
                 diagnostics::LogData data) {
  if (log) {
    log->add(level, std::string(channel), std::string(message), std::move(data));
  } else if (level == PdfBuildLog::Level::basic) {
    diagnostics::logBasic(channel, message, data);
  } else {
    diagnostics::logAdvanced(channel, message, data);
  }
}

}  // namespace qzv::printing
