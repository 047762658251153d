// The guarded zone: no error ends the application or passes unnoticed.
//
// Three hooks catch what the code does not catch itself: the zone's handler (failures of the
// start-up chain and of other chains nobody awaits), the framework hook (exceptions escaping
// widget callbacks) and the platform hook (exceptions escaping channel handlers and plug-in
// callbacks). All three sort an error into the same classes, so that known harmless noise is a
// warning while real failures go through `logError` with an incident.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/notifier.h"
#include "core/task.h"

namespace qzv::shell {

// Whether the application is quitting: false at start, set once by the quit's first step and
// never reset. Screens watch it; the error classification reads it.
class AppQuitting : public core::Notifier<bool> {
 public:
  AppQuitting() : core::Notifier<bool>(false) {}
};
AppQuitting& appQuitting();
bool isAppQuitting();

// The classes every hook sorts an error into, tested in this order.
enum class ErrorClass { recoverableAuthNetwork, teardownNoise, transportNoise, other };
ErrorClass classifyError(const std::exception_ptr& error);
// Whether the error, after unwrapping one forwarded by the background database connection, is a
// failed SQLite statement.
bool isSeriousError(const std::exception_ptr& error);

// The guarded zone's handler: logs by class. Never throws.
void handleUncaughtAsyncError(std::exception_ptr error, std::string_view stack = {}) noexcept;
// The platform hook: true when the error was one of the three noise classes (handled).
bool handlePlatformError(std::exception_ptr error, std::string_view stack = {}) noexcept;

// What the framework reports about an error in a widget callback.
struct FrameworkErrorDetails {
  std::exception_ptr exception;
  std::string stack;
  std::string library;  // who reported it ("widgets", "gtkmm")
  std::string context;  // where it happened, may be empty
};
// The library, " " and the context when there is one, then ": " and the first line of the error.
std::string formatFrameworkErrorMessage(const FrameworkErrorDetails& details);
// A layout overflow is a warning; anything else is logged as an error. Then the error is printed
// to the debug console.
void handleFrameworkError(const FrameworkErrorDetails& details) noexcept;

// Starts `task` in the background and never fails: a failure is logged on `channel` as
// "background task failed: <name>" (the runtime's task failure handler, see installTaskGuard).
template <class T>
void runGuardedTask(std::string name, core::Task<T> task, std::string channel = "bootstrap") {
  core::spawn(std::move(task), std::move(name), std::move(channel));
}

// Makes the runtime's task failure handler log failed background tasks as `runGuardedTask` says.
void installTaskGuard();

}  // namespace qzv::shell
