// How the runtime reports its own failures. The runtime sits below the logging subsystem, so it
// reports through this hook; the application routes it into its logs at start-up. Until then,
// reports go to standard error.
#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace qzv::core {

enum class ReportLevel { warning, error };

using ReportHandler =
    std::function<void(ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr error)>;

void setReportHandler(ReportHandler handler);
void report(ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr error = nullptr);

}  // namespace qzv::core
