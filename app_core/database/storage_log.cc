// Log lines of the library storage, on the application's log channels.
#include "database/storage_log.h"

#include "core/errors.h"
#include "core/task.h"
#include "diagnostics/incidents.h"

namespace qzv::database::storage_log {

namespace {

// Turns a storage log call into an Entry and sends it through emit, which pairs the error with its
// text, shows the entry to the observer and writes it with the diagnostics function for its level.
// On a thread that has set this flag, emit does none of that itself: it posts the entry to the
// main loop, where emit runs again. The flag is per thread, and no function here clears it.
thread_local bool deferred = false;

Observer& observer() {
  static Observer o;
  return o;
}

// A failure given as text, carried as an error to the logging service.
class FailureText : public core::Exception {
 public:
  using core::Exception::Exception;
};

void emit(Entry entry, std::exception_ptr error) {
  if (deferred) {
    // The lambda owns the entry's strings and shares the error, so both outlive the caller's
    // arguments.
    core::detail::postToMainLoop([entry = std::move(entry), error]() mutable { emit(std::move(entry), error); });
    return;
  }
  // A failure given as text becomes an error object first, and an error without text gets its text
  // next, so observer and log work from the same pair.
  if (!error && !entry.error.empty()) error = std::make_exception_ptr(FailureText(entry.error));
  if (error && entry.error.empty()) entry.error = core::errorText(error);
  if (auto& o = observer()) o(entry);
  switch (entry.level) {
    case Level::line:
      diagnostics::logToChannel(entry.channel, entry.message, error, entry.data);
      break;
    case Level::warning:
      diagnostics::logWarning(entry.channel, entry.message, error, entry.data);
      break;
    case Level::error:
      diagnostics::logError(entry.channel, entry.message, error, {}, entry.serious);
      break;
    case Level::basic:
      diagnostics::logBasic(entry.channel, entry.message, entry.data);
      break;
  }
}

}  // namespace

void line(std::string_view channel, std::string_view message, Data data, std::exception_ptr error) {
  emit(Entry{Level::line, std::string(channel), std::string(message), std::move(data), {}, false}, error);
}

void warning(std::string_view channel, std::string_view message, Data data, std::exception_ptr error) {
  emit(Entry{Level::warning, std::string(channel), std::string(message), std::move(data), {}, false}, error);
}

void error(std::string_view channel, std::string_view message, std::exception_ptr error, bool serious) {
  emit(Entry{Level::error, std::string(channel), std::string(message), {}, {}, serious}, error);
}

void error(std::string_view channel, std::string_view message, std::string_view errorText, bool serious) {
  emit(Entry{Level::error, std::string(channel), std::string(message), {}, std::string(errorText), serious}, nullptr);
}

void basic(std::string_view channel, std::string_view event, Data data) {
  emit(Entry{Level::basic, std::string(channel), std::string(event), std::move(data), {}, false}, nullptr);
}

std::string errorKind(const std::exception_ptr& error) { return diagnostics::classifyErrorKind(error); }

void deferToMainLoopOnThisThread() { deferred = true; }

// Handing back the old observer lets a caller restore it later; an empty one turns observing off.
Observer setObserver(Observer o) { return std::exchange(observer(), std::move(o)); }

}  // namespace qzv::database::storage_log
