// The process-wide settings of the program's start.
#include "engine/process_setup.h"

#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace qzv::engine {

namespace {
// Adjusts two things the whole process shares, the open-file limit and an environment variable,
// and lets a failure of either pass so that the start goes on.
constexpr const char* kTlsPriorityEnv = "G_TLS_GNUTLS_PRIORITY";
constexpr const char* kNoOldTls = ":-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0";
}  // namespace

long raiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Here -1 means unlimited; above it means the limit could not be read.
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

void requireTls12() noexcept {
  try {
    const char* current = std::getenv(kTlsPriorityEnv);
    std::string value = current && *current ? current : "NORMAL";
    // Appended once only: a second call finds the suffix and leaves the value as it is.
    if (value.find(kNoOldTls) == std::string::npos) value += kNoOldTls;
    setenv(kTlsPriorityEnv, value.c_str(), 1);
  } catch (...) {
  }
}

void prepareProcess() noexcept {
  raiseOpenFileLimit();
  requireTls12();
}

}  // namespace qzv::engine
