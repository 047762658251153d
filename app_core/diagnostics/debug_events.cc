// Tagged debug events: printed to the debug console as "[AppDebug][TAG][channel] message k=v ...",
// stored as log lines once start-up installs the store, with runs of the same event collapsed.
#include "diagnostics/debug_events.h"

#include <cstdio>

#include "core/clock.h"
#include "core/container.h"
#include "core/regex.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log_state.h"
#include "diagnostics/log_store.h"

namespace qzv::diagnostics {

void DebugConsole::printLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Both the container lookup and the console itself may throw; either failure is dropped here,
// because diagnostics must not break the code that reports them.
void debugPrint(std::string_view text) noexcept {
  try {
    core::Container::global().get<DebugConsole>().printLine(text);
  } catch (...) {
  }
}

std::string debugDataSuffix(const LogData& data) {
  std::string out;
  for (const auto& [k, v] : data) {
    out += ' ';
    out += k;
    out += '=';
    out += v.toString();
  }
  return out;
}

void storeDebugEventLine(std::string_view channel, std::string_view text) noexcept {
  try {
    std::string line = utcLogTime(core::clock().wallNow());
    line += "Z [";
    line += channel;
    line += "] ";
    line += text;
    recordLogLine(channel, line);
  } catch (...) {
  }
}

void installDebugEventStore() { logState().storeHookInstalled = true; }

// The console gets the tag, the stored line does not: storing passes on only the channel and the
// text, and puts the time in front. This function does no counting, so the repeat filter can use
// it for its own summaries without starting a new run.
void printDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                     const LogData& data) noexcept {
  try {
    const std::string text = std::string(message) + debugDataSuffix(data);
    std::string printed = "[AppDebug][";
    printed += tag;
    printed += "][";
    printed += channel;
    printed += "] ";
    printed += text;
    // The console is as public as the log: no address or editor text reaches it either.
    debugPrint(redactLogLine(printed));
    if (logState().storeHookInstalled) storeDebugEventLine(channel, text);
  } catch (...) {
  }
}

namespace {

// The count covers the whole run, and its first three events were printed, so a run of 5 reports 2
// more. Callers must check that the count is above `kRepeatsPrinted`.
void printSummary(const LogState::Repeat& r) {
  printDebugEvent(r.tag, r.channel, r.message + " - suppressed",
                  LogData{{"same_line_for_n_more", r.count - kRepeatsPrinted}});
}

}  // namespace

void flushSuppressedRepeats() noexcept {
  try {
    LogState& s = logState();
    // The summaries are printed from copies after the table has been emptied, so the list, its
    // index and the last channel already agree with each other when printing begins. Runs of three
    // or fewer were printed in full and need no summary.
    std::vector<LogState::Repeat> pending;
    for (const auto& r : s.repeats) {
      if (r.count > kRepeatsPrinted) pending.push_back(r);
    }
    s.repeats.clear();
    s.repeatIndex.clear();
    s.lastChannel.reset();
    for (const auto& r : pending) printSummary(r);
  } catch (...) {
  }
}

namespace {

// Counts the event in its run and prints it only while the run is at most three long. The data
// takes no part in the comparison: events that differ only in their values belong to one run, and
// the values of a suppressed event are not kept.
void filterAndPrint(std::string_view tag, std::string_view channel, std::string_view message, const LogData& data,
                    bool redact) {
    LogState& s = logState();
    // A change of channel ends every pending run, so their summaries appear before the new
    // channel's first line. The flush also clears `lastChannel`, so the new one has to be set
    // after it.
    if (s.lastChannel && *s.lastChannel != channel) flushSuppressedRepeats();
    s.lastChannel = std::string(channel);

    std::string key = std::string(tag) + " " + std::string(channel) + " " + std::string(message);
    const auto now = core::clock().now();
    int count = 0;
    if (auto it = s.repeatIndex.find(key); it != s.repeatIndex.end()) {
      auto entry = it->second;
      // Measured from the run's latest event, not its first: events 1.5 seconds apart keep one run
      // going however long it lasts. A gap of exactly two seconds still continues it.
      const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - entry->latest).count();
      if (gap > kRepeatWindowMicros) {
        // The old run is over, so its summary comes out now, and `count` stays 0 for the event to
        // start a new run. The summary must be printed before the entry is erased below.
        if (entry->count > kRepeatsPrinted) printSummary(*entry);
      } else {
        count = entry->count;
      }
      // The entry and its index key go together, as the index holds an iterator into `repeats`.
      // The event is then added again at the back, which keeps the list in order of latest
      // occurrence.
      s.repeats.erase(entry);
      s.repeatIndex.erase(key);
    }
    count += 1;
    s.repeats.push_back(LogState::Repeat{key, now, std::string(message), count, std::string(channel), std::string(tag)});
    // The record above took a copy of the key; only now may the original be moved away.
    s.repeatIndex.emplace(std::move(key), std::prev(s.repeats.end()));
    // Data marked for redaction is redacted here and not earlier, so a fourth or later repeat
    // costs only the lookup.
    if (count <= kRepeatsPrinted) printDebugEvent(tag, channel, message, redact ? redactLogText(data) : data);
}

}  // namespace

void emitDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                    const LogData& data) noexcept {
  try {
    filterAndPrint(tag, channel, message, data, false);
  } catch (...) {
  }
}

void emitRawDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                       const LogData& data) noexcept {
  try {
    filterAndPrint(tag, channel, message, data, true);
  } catch (...) {
  }
}

namespace {

bool allOf(std::string_view text, bool (*ok)(char)) {
  for (char c : text) {
    if (!ok(c)) return false;
  }
  return true;
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool tokenChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; }
bool pathChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '/' || c == '-'; }

// Whether any of the safe shapes matches the whole text. Every shape yields "safe", so the cheap
// character-class shapes are tried before the patterns.
bool matchesAny(std::string_view text) {
  // A short token (ids, UUIDs, versions, host:port). Lower-case identifiers of up to 32 characters
  // and dotted IPv4 addresses are such tokens too.
  if (!text.empty() && text.size() <= 64 && allOf(text, tokenChar)) return true;
  // An absolute path of plain characters.
  if (!text.empty() && text.front() == '/' && text.size() <= 128 && allOf(text, pathChar)) return true;
  // Shapes with characters that the token test refuses, such as spaces, "=" or "%": "lb=m
  // op=true", up to 16 hexadecimal byte pairs like "0a ff", or an address with a zone such as
  // "fe80::1%eth0". Each is anchored at both ends, so a safe piece inside a longer text does not
  // make the whole safe. They are compiled once, on first use.
  static const std::vector<core::Regex> patterns = {
      core::Regex(R"(^lb=(e|s|m|l|xl|xxl) op=(true|false)$)"),
      core::Regex(R"(^out_lb=(e|s|m|l|xl|xxl)$)"),
      core::Regex(R"(^[0-9a-f]{2}( [0-9a-f]{2}){0,15}$)"),
      core::Regex(R"(^[0-9A-Fa-f:.]{2,45}%(25)?[A-Za-z0-9._\-]{1,32}$)"),
  };
  for (const auto& re : patterns) {
    if (re.hasMatch(text)) return true;
  }
  return false;
}

}  // namespace

// Accepts only what it recognises: a listed word, or text that wholly fits one of the shapes.
// Ordinary prose such as "hello world" fits none because of its space, and an empty text is not
// accepted either.
bool isSafeLogValue(std::string_view text) {
  static constexpr std::string_view words[] = {
      "null",   "true",    "false", "decrypt_failed_or_bad_key", "not_opaque_ciphertext", "cleared_truncated_blob",
      "socket", "network", "timeout", "ssl", "filesystem", "state", "launch", "other", "ok", "error", "cancelled",
  };
  for (auto w : words) {
    if (text == w) return true;
  }
  // Every pattern is plain ASCII; anything else is unsafe without running them.
  for (unsigned char c : text) {
    // The space itself passes, since some of the patterns need it; line breaks and other control
    // characters do not.
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return matchesAny(text);
}

LogData redactLogText(const LogData& data) {
  if (data.empty()) return data;
  LogData out;
  out.reserve(data.size());
  for (const auto& [k, v] : data) {
    if (v.isNull() || v.asBool() || v.asInt() || v.asDouble()) {
      out.emplace_back(k, v);
    } else if (const std::string* t = v.asString(); t && isSafeLogValue(*t)) {
      out.emplace_back(k, v);
    } else {
      // Only the value is replaced. Keys go through unchanged, so they must be fixed names and
      // never user text.
      out.emplace_back(k, LogValue("[redacted]"));
    }
  }
  return out;
}

}  // namespace qzv::diagnostics
