// The main-thread rule, checked: application state (notifiers, the service container, the
// library database's main-loop side, coroutine chains) lives on the process's first thread, where
// the GLib main loop runs. In debug builds and under the sanitizers every main-thread-only object
// checks its caller and aborts with the object's name when another thread reaches it; elsewhere
// the check compiles to nothing.
#pragma once

#include <string_view>

// On when NDEBUG is unset or a sanitizer is on; a build may set it to 0 or 1 itself.
#ifndef QZV_THREAD_CHECKS
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define QZV_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define QZV_THREAD_CHECKS 1
#endif
#endif
#endif
#ifndef QZV_THREAD_CHECKS
#define QZV_THREAD_CHECKS 0
#endif

namespace qzv::core {

inline constexpr bool kThreadChecks = QZV_THREAD_CHECKS != 0;

// Whether the caller runs on the process's first thread.
bool isMainThread() noexcept;

// Prints "<what> used off the main thread" and aborts.
[[noreturn]] void mainThreadViolation(std::string_view what) noexcept;

// The check that main-thread-only objects make on entry (see the top of this file).
class MainThreadChecker {
 public:
  explicit constexpr MainThreadChecker(std::string_view what) : what_(what) {}
  void check() const noexcept {
    if constexpr (kThreadChecks) {
      if (!isMainThread()) mainThreadViolation(what_);
    }
  }

 private:
  std::string_view what_;
};

}  // namespace qzv::core

// The same check for a free function or a one-off place: names the function.
#define QZV_ASSERT_MAIN_THREAD()                                                  \
  do {                                                                            \
    if constexpr (::qzv::core::kThreadChecks) {                                   \
      if (!::qzv::core::isMainThread()) ::qzv::core::mainThreadViolation(__func__); \
    }                                                                             \
  } while (false)
