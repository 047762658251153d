// Log lines: their layout, redaction of personal data, and the bounded in-memory log.
#include "diagnostics/log_store.h"

#include <glib.h>

#include <algorithm>
#include <ctime>

#include "core/clock.h"
#include "core/regex.h"
#include "core/utf16.h"
#include "diagnostics/log_state.h"
#include "diagnostics/session_log_sink.h"

namespace qzv::diagnostics {

// Lays out log lines, masks e-mail addresses and edited text in them, and keeps them in a bounded
// list from which a tail can be cut. formatLogLine only builds text; recordLogLine redacts it,
// stores it, evicts old lines and passes the same redacted text to the session log. Three parts of
// LogState must change together: the entries, each channel's queue of iterators into them, and
// totalSize, the sum of every line's UTF-16 length plus one.
std::string utcLogTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long rem = ms % 1000;
  // Division truncates towards zero, so a time before the epoch leaves a negative rest: -1 ms
  // gives secs 0 and rem -1, corrected to secs -1 and rem 999.
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
  return buf;
}

// The error is written before the data, although the parameters come the other way round.
std::string formatLogLine(std::string_view channel, std::string_view message, const LogData& data,
                          std::exception_ptr error, std::string_view stack) {
  std::string line = utcLogTime(core::clock().wallNow());
  line += "Z [";
  line += channel;
  line += "] ";
  line += message;
  if (error) {
    line += " | error: ";
    line += logErrorText(error);
  }
  if (!data.empty()) {
    line += " | ";
    line += logDataText(data);
  }
  if (!stack.empty()) {
    line += '\n';
    line += stack;
  }
  return line;
}

namespace {

const core::Regex& emailPattern() {
  // Compiled once, on first use. The host must end in a dot and at least two letters, so a bare
  // host name does not match.
  static const core::Regex re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})");
  return re;
}

std::string emailToken(const std::string& address) {
  // Lower-casing first gives an address the same token however its case was typed, so lines about
  // it can still be matched up.
  std::string lower = address;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, lower.data(), static_cast<gssize>(lower.size()));
  // Copies the eight digits before g_free releases the checksum, which the caller owns.
  std::string token = "<email:" + std::string(hex, 8) + ">";
  g_free(hex);
  return token;
}

}  // namespace

std::string redactEmails(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  return emailPattern().replaceAll(text, [](const core::RegexMatch& m) { return emailToken(m.text()); });
}

std::string redactEditorText(std::string_view text) {
  const std::string opener = std::string(kEditValueTypeName) + "(";
  if (text.find(opener) == std::string_view::npos) return std::string(text);
  const std::string head = std::string(kEditValueTypeName) + "(text: ┤";
  static constexpr std::string_view close = "├";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto at = text.find(head, pos);
    if (at == std::string_view::npos) break;
    const auto end = text.find(close, at + head.size());
    if (end == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += head;
    out += "<redacted>";
    out += close;
    // Goes on behind the closing mark, so several edit values in one line are each replaced and
    // the text between them is copied by the next append.
    pos = end + close.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string redactLogLine(std::string_view text) { return redactEditorText(redactEmails(text)); }

bool goesToSessionLog(std::string_view channel, std::string_view line) {
  if (channel == "chordpro_parser" || channel == "chordpro_renderer") return false;
  // formatLogLine puts "] " before the message, so this finds messages that begin with "tx frame".
  // They still stay in the in-memory log.
  if (channel == "dmx" && line.find("] tx frame") != std::string_view::npos) return false;
  return true;
}

namespace {

// Needs at least one entry. With 1001 lines, a channel holding 501 loses its own oldest line (1002
// > 1001); if the largest holds 500, the oldest line of all goes. A busy channel thus cannot push
// out the lines of quieter ones once it has the majority.
void evictOne(LogState& s) {
  // The channel holding the most lines; when it holds more than half, its oldest line goes.
  auto majority = s.byChannel.end();
  for (auto it = s.byChannel.begin(); it != s.byChannel.end(); ++it) {
    if (majority == s.byChannel.end() || it->second.size() > majority->second.size()) majority = it;
  }
  std::list<LogState::Entry>::iterator victim;
  if (majority != s.byChannel.end() && majority->second.size() * 2 > s.entries.size()) {
    victim = majority->second.front();
  } else {
    victim = s.entries.begin();
  }
  auto chan = s.byChannel.find(victim->channel);
  chan->second.pop_front();  // a channel's oldest entry is always the front of its list
  if (chan->second.empty()) s.byChannel.erase(chan);
  // Must precede the erase, which destroys the entry that `victim` points to.
  s.totalSize -= victim->length + 1;
  s.entries.erase(victim);
}

}  // namespace

void recordLogLine(std::string_view channel, std::string_view line) noexcept {
  try {
    LogState& s = logState();
    std::string redacted = redactLogLine(line);
    const std::size_t length = core::utf16Length(redacted);
    s.entries.push_back(LogState::Entry{std::string(channel), redacted, length});
    // List iterators stay valid while other entries are erased, which is what lets the queues hold
    // them.
    s.byChannel[std::string(channel)].push_back(std::prev(s.entries.end()));
    s.totalSize += length + 1;
    // One long line may push out many. A line that exceeds the character bound by itself evicts
    // everything, itself last, and leaves the log empty.
    while (!s.entries.empty() && (s.entries.size() > kInMemoryLogMaxLines || s.totalSize > kInMemoryLogMaxChars)) {
      evictOne(s);
    }
    if (goesToSessionLog(channel, redacted)) appendToSessionLog(std::move(redacted));
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

std::string inMemoryLogTail(std::size_t maxChars) {
  const LogState& s = logState();
  if (s.entries.empty()) return "(no in-memory log lines)";
  std::string text;
  bool first = true;
  for (const auto& e : s.entries) {
    if (!first) text += '\n';
    first = false;
    text += e.line;
  }
  // Lines of 10 and 5 units give a totalSize of 17 and a text of 16. The early return for an empty
  // log keeps this from wrapping below zero.
  const std::size_t length = s.totalSize - 1;  // every line's length plus one joining new line
  if (length <= maxChars) return text;
  // With 31000 units and a maxChars of 30000 the first 1000 are cut, so the tail may start in
  // mid-line. The marker comes on top of maxChars.
  return "…(truncated)\n" + core::utf16Substring(text, length - maxChars);
}

// The queues must go with the entries, as their iterators would dangle.
void clearInMemoryLog() {
  LogState& s = logState();
  s.entries.clear();
  s.byChannel.clear();
  s.totalSize = 0;
}

std::size_t inMemoryLogLineCount() { return logState().entries.size(); }
std::size_t inMemoryLogSize() { return logState().totalSize; }

}  // namespace qzv::diagnostics
