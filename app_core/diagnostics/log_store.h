// Log lines: their layout, redaction of personal data, and the bounded in-memory log.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "diagnostics/log.h"

namespace qzv::diagnostics {

// Bounds of the in-memory log.
inline constexpr std::size_t kInMemoryLogMaxLines = 1000;
inline constexpr std::size_t kInMemoryLogMaxChars = 80000;

// The type name in the text form of a text field's edit value: "<name>(text: ┤...├, selection: ...".
inline constexpr std::string_view kEditValueTypeName = "TextEditingValue";

// "yyyy-MM-ddTHH:mm:ss.SSS" of a UTC time (23 characters).
std::string utcLogTime(std::chrono::system_clock::time_point t);

// "<time>Z [<channel>] <message>[ | error: <error>][ | {data}][\n<stack>]", at the clock's time.
std::string formatLogLine(std::string_view channel, std::string_view message, const LogData& data = {},
                          std::exception_ptr error = nullptr, std::string_view stack = {});

// Every e-mail address becomes "<email:" + 8 hex digits of the SHA-256 of its lower-cased form + ">".
std::string redactEmails(std::string_view text);
// The text inside each edit value's "(text: ┤...├" becomes "<redacted>".
std::string redactEditorText(std::string_view text);
// Both, in that order.
std::string redactLogLine(std::string_view text);

// Redacts the line, keeps it in the in-memory log (evicting as the bounds require) and hands it
// to this run's session log, unless its channel is excluded there.
void recordLogLine(std::string_view channel, std::string_view line) noexcept;

// The newest lines joined by "\n"; longer than `maxChars` (UTF-16 units): "…(truncated)\n" and the
// last `maxChars` of it. "(no in-memory log lines)" when empty.
std::string inMemoryLogTail(std::size_t maxChars);
void clearInMemoryLog();

// Counters of the in-memory log (reports and tests).
std::size_t inMemoryLogLineCount();
std::size_t inMemoryLogSize();

// Whether a stored line also goes to the session log.
bool goesToSessionLog(std::string_view channel, std::string_view line);

}  // namespace qzv::diagnostics
