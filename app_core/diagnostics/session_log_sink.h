// Where stored log lines go besides the in-memory log: this run's session log. Internal.
#pragma once

#include <string>

namespace qzv::diagnostics {

void appendToSessionLog(std::string line) noexcept;

}  // namespace qzv::diagnostics
