// How the runtime reports its own failures. The runtime sits below the logging subsystem, so it
// reports through this hook; the application routes it into its logs at start-up. Until then,
// reports go to standard error.
//
// A failure that the caller deliberately goes on from (a best-effort step during a quit, a clean-up
// that may find nothing to clean) is never swallowed silently: it goes through `ignoreFailure`,
// which leaves one plain line on the channel and nothing else (no incident, no prompt).
#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace qzv::core {

// `note` is a plain line; `warning` is always kept; `error` is a failure that matters.
enum class ReportLevel { note, warning, error };

using ReportHandler =
    std::function<void(ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr error)>;

void setReportHandler(ReportHandler handler);
void report(ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr error = nullptr);

// Logs "<what> failed (ignored)" with the error as a note on `channel`. Call it from the catch
// block that gives up on the failure (the current exception is the default). Never throws.
void ignoreFailure(std::string_view channel, std::string_view what,
                   std::exception_ptr error = std::current_exception()) noexcept;

}  // namespace qzv::core
