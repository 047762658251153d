// The logging entry points every part of the application calls.
#include "diagnostics/log.h"

#include <unistd.h>

#include "core/container.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "diagnostics/build_info.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_state.h"
#include "diagnostics/log_store.h"
#include "diagnostics/pending_prompt.h"

namespace qzv::diagnostics {

// Turns the application's log calls into stored lines or debug events, and does that work on the
// main thread: a call from another thread is copied into a closure, posted to the main loop and
// run again there. Plain lines pass a level check before storeLine, warnings skip the check, and
// errors build on warnings, then mark the run and leave a support prompt. The setting and the kept
// lines share one LogState, fetched from the global container at each use. The entry points catch
// whatever their bodies throw, since an exception leaving a noexcept function would end the
// process.
LogState& logState() { return core::Container::global().get<LogState>(); }

// Works recursively: a list calls toString on its items, and a map goes through logDataText, which
// calls back here. A list of 1 and "x" gives "[1, x]".
std::string LogValue::toString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return core::doubleToText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const List& v) const {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += v[i].toString();
      }
      return out + "]";
    }
    std::string operator()(const Map& v) const { return logDataText(v); }
  };
  return std::visit(Visitor{}, v_);
}

// Does not look for duplicate keys, so a key given twice shows twice. {{"rows", 3}, {"ok", true}}
// becomes "{rows: 3, ok: true}".
std::string logDataText(const LogData& data) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : data) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += ": ";
    out += v.toString();
  }
  return out + "}";
}

std::string logErrorText(const std::exception_ptr& error) {
  if (!error) return "null";
  return core::errorText(error);
}

namespace {

// The application logic runs on the process's first thread. A call from any other thread (a
// worker that logs by mistake) is handed to the main loop instead of touching the log's state.
bool onMainThread() {
  // On Linux the first thread's id equals the process id. Being thread_local, the answer is worked
  // out once per thread and reused by its later log calls.
  static thread_local const bool isMain = ::gettid() == ::getpid();
  return isMain;
}

// Off the main thread, posts the call `make` builds to the main loop. The call (with copies of the
// line's texts and data) is built only there: on the main thread it would be built for nothing.
template <class Make>
bool handedToMainLoop(Make&& make) {
  // False tells the caller to carry on itself. True means the call is queued and the caller must
  // return, or the line would be logged twice.
  if (onMainThread()) return false;
  core::detail::postToMainLoop(make());
  return true;
}

LogLineLevel channelLineLevel(std::string_view channel) {
  return (channel == "lifecycle" || channel == "auth") ? LogLineLevel::essential : LogLineLevel::basic;
}

// formatLogLine reads the clock here, so a line handed over by a worker carries the time at which
// the main loop ran it, not the time of the worker's call.
void storeLine(std::string_view channel, std::string_view message, const std::exception_ptr& error,
               const LogData& data, std::string_view stack) {
  recordLogLine(channel, formatLogLine(channel, message, data, error, stack));
}

}  // namespace

void logToChannel(std::string_view channel, std::string_view message, std::exception_ptr error, const LogData& data,
                  std::string_view stack) noexcept {
  try {
    if (handedToMainLoop([&] {
          // The closure owns string copies because the caller's views may be gone when the main
          // loop runs it, and the copied exception_ptr keeps the exception alive. The repeated
          // call then finds itself on the main thread and goes on below.
          return [c = std::string(channel), m = std::string(message), error, data, s = std::string(stack)] {
            logToChannel(c, m, error, data, s);
          };
        })) {
      return;
    }
    // Checked before the line is formatted, so a dropped line costs no text building.
    if (!isLogLevelEnabled(logAreaForChannel(channel), channelLineLevel(channel))) return;
    storeLine(channel, message, error, data, stack);
  } catch (...) {
  }
}

void logWarning(std::string_view channel, std::string_view message, std::exception_ptr error, const LogData& data,
                std::string_view stack) noexcept {
  try {
    if (handedToMainLoop([&] {
          return [c = std::string(channel), m = std::string(message), error, data, s = std::string(stack)] {
            logWarning(c, m, error, data, s);
          };
        })) {
      return;
    }
    storeLine(channel, message, error, data, stack);
  } catch (...) {
  }
}

void logBasic(std::string_view channel, std::string_view message, const LogData& data) noexcept {
  try {
    if (handedToMainLoop(
            [&] { return [c = std::string(channel), m = std::string(message), data] { logBasic(c, m, data); }; })) {
      return;
    }
    // Only "auth" is essential here. A "lifecycle" event counts as basic, unlike in logToChannel,
    // and can be dropped by the setting.
    const LogLineLevel level = channel == "auth" ? LogLineLevel::essential : LogLineLevel::basic;
    if (!isLogLevelEnabled(logAreaForChannel(channel), level)) return;
    emitRawDebugEvent("BASIC", channel, message, data);
  } catch (...) {
  }
}

void logAdvanced(std::string_view channel, std::string_view message, const LogData& data) noexcept {
  try {
    if (handedToMainLoop(
            [&] { return [c = std::string(channel), m = std::string(message), data] { logAdvanced(c, m, data); }; })) {
      return;
    }
    if (!isLogLevelEnabled(logAreaForChannel(channel), LogLineLevel::advanced)) return;
    emitRawDebugEvent("ADV", channel, message, data);
  } catch (...) {
  }
}

namespace {

// Takes its arguments by value so that they live in the coroutine's frame: logError can return
// while this still waits for the store, and references to its locals would dangle.
core::Task<void> leavePendingPrompt(std::string summary, PendingPromptFields fields) {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    co_await setPendingSupportPrompt(*store, std::move(summary), true, std::move(fields));
  } catch (...) {
    // Not into the log: the failure of an error's own bookkeeping would feed back into it.
    debugPrint("setPendingSupportPrompt failed: " + logErrorText(std::current_exception()));
  }
}

}  // namespace

void logError(std::string_view channel, std::string_view message, std::exception_ptr error, std::string_view stack,
              bool serious, std::string_view category) noexcept {
  try {
    if (handedToMainLoop([&] {
          return [c = std::string(channel), m = std::string(message), error, s = std::string(stack), serious,
                  k = std::string(category)] { logError(c, m, error, s, serious, k); };
        })) {
      return;
    }
    // Comes first so that the log tail taken below can already hold this failure's line. On the
    // main thread logWarning stores the line at once instead of posting it.
    logWarning(channel, message, error, {}, stack);
    recordIncidentCategory(category);
    std::string c(category);
    // Trims the category: " db " has b = 1 and its last other character at 2, so substr(1, 2)
    // gives "db". An empty or blank text has no start and becomes "crash".
    const auto b = c.find_first_not_of(" \t\r\n\f\v");
    c = b == std::string::npos ? "crash" : c.substr(b, c.find_last_not_of(" \t\r\n\f\v") - b + 1);
    PendingPromptFields fields{inMemoryLogTail(30000), buildLabelOrRevision(), serious, c};
    core::spawn(leavePendingPrompt(incidentSummary(message, error), std::move(fields)), "pending support prompt",
                "lifecycle");
  } catch (...) {
  }
}

// Needs no hand-over of its own: logWarning copies the joined message if it has to post it, so the
// local string may die on return.
void logUserVisible(std::string_view place, std::string_view text, std::exception_ptr error) noexcept {
  try {
    std::string message(place);
    message += ": ";
    message += text;
    logWarning("user_visible", message, error);
  } catch (...) {
  }
}

}  // namespace qzv::diagnostics
