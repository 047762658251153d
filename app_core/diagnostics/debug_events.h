// Tagged debug events: printed to the debug console as "[AppDebug][TAG][channel] message k=v ...",
// stored as log lines once start-up installs the store, with runs of the same event collapsed.
#pragma once

#include <string_view>

#include "diagnostics/log.h"

namespace qzv::diagnostics {

// The same event repeated within this time continues a run; the first three of a run are printed.
inline constexpr long long kRepeatWindowMicros = 2'000'000;
inline constexpr int kRepeatsPrinted = 3;

// The repeat filter, then printing.
void emitDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                    const LogData& data = {}) noexcept;
// The same for data that has not been through `redactLogText` yet: it is redacted only when the
// event is printed, so a suppressed repeat costs no redaction.
void emitRawDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                       const LogData& data) noexcept;
// Prints one event and hands it to the store once that is installed.
void printDebugEvent(std::string_view tag, std::string_view channel, std::string_view message,
                     const LogData& data = {}) noexcept;
// Stores "<time>Z [<channel>] <text>" as a log line.
void storeDebugEventLine(std::string_view channel, std::string_view text) noexcept;
// From now on printed events are also stored (start-up, right after the log settings are loaded).
void installDebugEventStore();
// Prints the summaries of all pending runs and empties the repeat table.
void flushSuppressedRepeats() noexcept;

// Data values reduced to safe shapes: null, numbers and booleans stay, texts that
// `isSafeLogValue` accepts stay, everything else becomes "[redacted]".
LogData redactLogText(const LogData& data);
bool isSafeLogValue(std::string_view text);

// " k=v k2=v2" of a data map (empty for none).
std::string debugDataSuffix(const LogData& data);

}  // namespace qzv::diagnostics
