// The start-up marks: one line per phase, appended with one write so that the launcher and the
// application logic can both add to the file.
#include "engine/startup_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qzv::engine {

void markStartup(const char* phase) noexcept {
  static const char* const path = std::getenv(kStartupTraceEnv);
  if (path == nullptr || *path == '\0') return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%s %lld\n", phase,
                              static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  if (n <= 0) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
  ::close(fd);
}

}  // namespace qzv::engine
