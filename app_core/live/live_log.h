// The live sessions' log lines: all go to the channel "band_live".
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "diagnostics/log.h"

namespace qzv::live {

inline constexpr std::string_view kLiveLogChannel = "band_live";

inline void logLive(std::string_view message, const diagnostics::LogData& data = {},
                    std::exception_ptr error = nullptr) {
  diagnostics::logToChannel(kLiveLogChannel, message, error, data);
}

// A position as logged: three decimals.
inline std::string threeDecimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace qzv::live
