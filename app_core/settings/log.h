// Logging of the settings folder. Stands in until the logging entry points are on main, with the
// same signatures, so that switching is a change of this file alone.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzv::settings {

using LogData = std::vector<std::pair<std::string, std::string>>;

void logWarning(std::string_view channel, std::string_view message, std::exception_ptr error = nullptr,
                const LogData& data = {}) noexcept;
void logBasic(std::string_view channel, std::string_view message, const LogData& data = {}) noexcept;

}  // namespace qzv::settings
