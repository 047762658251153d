// Which thread is the main one, and what happens when the main-thread rule is broken.
#include "core/main_thread.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qzv::core {

bool isMainThread() noexcept {
  // The process's first thread has the process's id as its thread id.
  static thread_local const bool isMain = ::gettid() == ::getpid();
  return isMain;
}

void mainThreadViolation(std::string_view what) noexcept {
  std::fprintf(stderr, "%.*s used off the main thread (thread %d)\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(::gettid()));
  std::fflush(stderr);
  std::abort();
}

}  // namespace qzv::core
