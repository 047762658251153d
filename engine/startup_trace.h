// Start-up timing marks for the start-up benchmark: when the environment variable
// QZV_STARTUP_TRACE names a file, each mark appends "<phase> <microseconds on the monotonic
// clock>" to it; otherwise a mark does nothing.
#pragma once

namespace qzv::engine {

inline constexpr const char* kStartupTraceEnv = "QZV_STARTUP_TRACE";

void markStartup(const char* phase) noexcept;

}  // namespace qzv::engine
