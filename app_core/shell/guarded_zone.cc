// The guarded zone: no error ends the application or passes unnoticed.
#include "shell/guarded_zone.h"

#include <string>

#include "core/container.h"
#include "core/errors.h"
#include "database/sqlite.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log.h"
#include "engine/binary_messenger.h"

namespace qzv::shell {
namespace {

using diagnostics::logError;
using diagnostics::logToChannel;
using diagnostics::logWarning;

// The type name that the backend auth client's retryable fetch error prints with.
constexpr std::string_view kAuthRetryableFetchErrorTypeName = "AuthRetryableFetchException";
// The start of the message of an HTTP response that arrived without a request.
constexpr std::string_view kUnsolicitedResponseText = "Unexpected response (unsolicited response without request)";
// The type name of the HTTP client's errors.
constexpr std::string_view kHttpErrorTypeName = "HttpException";

template <class E>
bool holds(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isTransportNoise(const std::string& text) {
  // "HttpException: Unexpected response ..." or "HttpException(message: Unexpected response ...)".
  if (!startsWith(text, kHttpErrorTypeName)) return false;
  return text.find(kUnsolicitedResponseText) != std::string::npos;
}

}  // namespace

AppQuitting& appQuitting() { return core::Container::global().get<AppQuitting>(); }
bool isAppQuitting() { return appQuitting().state(); }

bool isSeriousError(const std::exception_ptr& error) {
  // The background database connection hands its callers the failure it met as it is.
  return holds<database::SqliteException>(error);
}

ErrorClass classifyError(const std::exception_ptr& error) {
  const std::string text = core::errorText(error);
  if (startsWith(text, kAuthRetryableFetchErrorTypeName)) return ErrorClass::recoverableAuthNetwork;
  if (isAppQuitting() && (holds<core::StateError>(error) || holds<database::SqliteException>(error) ||
                          text == engine::kChannelClosedMessage)) {
    return ErrorClass::teardownNoise;
  }
  if (isTransportNoise(text)) return ErrorClass::transportNoise;
  return ErrorClass::other;
}

namespace {

// Logs `error` as its class asks, on `channel` for the zone's own lines; true for the noise
// classes (handled).
bool logClassified(const std::exception_ptr& error, std::string_view stack, std::string_view channel,
                   std::string_view failureMessage) {
  switch (classifyError(error)) {
    case ErrorClass::recoverableAuthNetwork:
      logToChannel("auth", "Supabase recoverable network error", error);
      diagnostics::debugPrint("Supabase auth (recoverable network error): " + core::errorText(error));
      return true;
    case ErrorClass::teardownNoise:
      logWarning(channel, "teardown error while quitting", error, {}, stack);
      return true;
    case ErrorClass::transportNoise:
      logWarning(channel, "transport noise: unsolicited HTTP response", error);
      return true;
    case ErrorClass::other:
      break;
  }
  logError(channel, failureMessage, error, stack, isSeriousError(error));
  return false;
}

}  // namespace

void handleUncaughtAsyncError(std::exception_ptr error, std::string_view stack) noexcept {
  try {
    logClassified(error, stack, "async", "Uncaught async error");
  } catch (...) {
    // The handler only logs; logging itself never throws, classification may not either.
  }
}

bool handlePlatformError(std::exception_ptr error, std::string_view stack) noexcept {
  try {
    return logClassified(error, stack, "platform", "PlatformDispatcher error");
  } catch (...) {
  }
  return false;
}

std::string formatFrameworkErrorMessage(const FrameworkErrorDetails& details) {
  std::string out = details.library;
  if (!details.context.empty()) out += " " + details.context;
  std::string text = core::errorText(details.exception);
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  auto first = text.find_first_not_of(" \t\r");
  auto last = text.find_last_not_of(" \t\r");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return out + ": " + text;
}

void handleFrameworkError(const FrameworkErrorDetails& details) noexcept {
  try {
    const std::string message = formatFrameworkErrorMessage(details);
    const std::string text = core::errorText(details.exception);
    const bool overflow =
        text.find("overflowed by") != std::string::npos || text.find("A RenderFlex overflowed") != std::string::npos;
    if (overflow) {
      logWarning("framework", message, details.exception, {}, details.stack);
    } else {
      logError("framework", message, details.exception, details.stack, isSeriousError(details.exception));
    }
    // The framework's own presentation: the error on the debug console.
    diagnostics::debugPrint("Exception caught by " + details.library + ": " + text);
  } catch (...) {
  }
}

void installTaskGuard() {
  core::setTaskFailureHandler([](const std::string& name, const std::string& channel, std::exception_ptr error) {
    logToChannel(channel, "background task failed: " + name, error);
  });
}

}  // namespace qzv::shell
