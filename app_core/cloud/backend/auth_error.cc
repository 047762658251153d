// The classified form of account and auth errors.
#include "cloud/backend/auth_error.h"

#include <gio/gio.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// Reduces a caught error to one kind and gives each kind a name. mapAuthError first looks at the
// exception's type, meaning an already classified error or a GIO socket failure, and only then
// hands the error's text to the ordered substring rules of mapAuthErrorText. fromError builds on
// that: it wraps the kind in an AuthErrorMessage, passes a text without a kind through as a
// string, and logs an unmapped error the first time it is seen. The name table serves both
// directions of the kind-to-name conversion and the printed form of the message.
constexpr std::array<std::pair<AuthErrorKind, std::string_view>, 20> kNames{{
    {AuthErrorKind::network, "network"},
    {AuthErrorKind::timeout, "timeout"},
    {AuthErrorKind::secureConnection, "secureConnection"},
    {AuthErrorKind::secureStorage, "secureStorage"},
    {AuthErrorKind::wrongCredentials, "wrongCredentials"},
    {AuthErrorKind::emailNotConfirmed, "emailNotConfirmed"},
    {AuthErrorKind::emailExists, "emailExists"},
    {AuthErrorKind::passwordTooShort, "passwordTooShort"},
    {AuthErrorKind::samePassword, "samePassword"},
    {AuthErrorKind::weakPassword, "weakPassword"},
    {AuthErrorKind::rateLimited, "rateLimited"},
    {AuthErrorKind::currentPasswordIncorrect, "currentPasswordIncorrect"},
    {AuthErrorKind::alreadySecured, "alreadySecured"},
    {AuthErrorKind::signupServerUnreachable, "signupServerUnreachable"},
    {AuthErrorKind::resetLinkInvalid, "resetLinkInvalid"},
    {AuthErrorKind::reauthenticationNeeded, "reauthenticationNeeded"},
    {AuthErrorKind::unmapped, "unmapped"},
    {AuthErrorKind::recoveryLinkMissingCode, "recoveryLinkMissingCode"},
    {AuthErrorKind::noSignedInEmail, "noSignedInEmail"},
    {AuthErrorKind::accountFromNewerVersion, "accountFromNewerVersion"},
}};

// Plain case-sensitive substring search, so a word also matches inside a longer token. An empty
// word would match every text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

// A socket failure of the platform: GIO's connection errors and the resolver's.
bool isSocketError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::GioError& e) {
    // Every code of the resolver's domain counts as a network failure; for the general GIO domain
    // the code decides.
    if (e.domain() == g_quark_to_string(G_RESOLVER_ERROR)) return true;
    if (e.domain() != g_quark_to_string(G_IO_ERROR)) return false;
    switch (e.code()) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      // GLib gives this the same value as G_IO_ERROR_BROKEN_PIPE, so a broken pipe lands here too,
      // and a separate case for it would not compile.
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_PROXY_FAILED:
        return true;
      default:
        // Not the final answer: the error still goes through the text rules in mapAuthError.
        return false;
    }
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string_view authErrorKindName(AuthErrorKind kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  // Reached only by a value absent from the table, so a new kind needs its row there and the array
  // size raised with it.
  return "unmapped";
}

std::optional<AuthErrorKind> authErrorKindFromName(std::string_view name) {
  for (const auto& [k, n] : kNames)
    if (n == name) return k;
  // An unknown name stays distinguishable from a stored "unmapped", which gives a kind.
  return std::nullopt;
}

// The text is built from the parameter because the base class is constructed before kind_ is set.
AuthErrorMessage::AuthErrorMessage(AuthErrorKind kind)
    : core::Exception(core::TextForm("AuthErrorMessage").field("kind", authErrorKindName(kind))), kind_(kind) {}

std::optional<AuthErrorKind> mapAuthErrorText(std::string_view text) {
  using K = AuthErrorKind;
  // The first match wins, so order matters: "SocketException: Connection timed out" is a network
  // failure here, although the next rule would match it too.
  if (containsAny(text, {"SocketException", "Connection failed", "Connection refused", "Operation not permitted"}))
    return K::network;
  if (containsAny(text, {"Connection timed out", "timed out", "TimeoutException"})) return K::timeout;
  if (containsAny(text, {"HandshakeException", "CERTIFICATE"})) return K::secureConnection;
  if (containsAny(text, {"-67068", "cannot find code object on disk", "Unexpected security result code"}))
    return K::secureStorage;
  if (containsAny(text, {"Invalid login credentials"})) return K::wrongCredentials;
  if (containsAny(text, {"Email not confirmed"})) return K::emailNotConfirmed;
  if (containsAny(text, {"User already registered", "already been registered", "email_exists"})) return K::emailExists;
  if (containsAny(text, {"Password should be at least"})) return K::passwordTooShort;
  if (containsAny(text, {"same_password", "different from the old password"})) return K::samePassword;
  if (containsAny(text, {"weak_password", "AuthWeakPasswordException", "Password should contain"}))
    return K::weakPassword;
  if (containsAny(text, {"rate limit", "429"})) return K::rateLimited;
  if (containsAny(text, {"current_password_mismatch"})) return K::currentPasswordIncorrect;
  if (containsAny(text, {"current_password_required", "Current password required"})) return K::alreadySecured;
  if (containsAny(text, {"unexpected_failure"}) && containsAny(text, {"Error sending confirmation email"}))
    return K::signupServerUnreachable;
  if (containsAny(text, {"flow_state_not_found", "no valid flow state found"})) return K::resetLinkInvalid;
  if (containsAny(text, {"reauthentication_needed", "requires reauthentication"})) return K::reauthenticationNeeded;
  // Must stay last, otherwise a known phrase inside a technical-looking text could end as unmapped
  // instead of its own kind.
  if (core::looksLikeTechnicalError(text)) return K::unmapped;
  return std::nullopt;
}

// `error` must hold an exception, since rethrowing a null pointer is undefined.
std::optional<AuthErrorKind> mapAuthError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AuthErrorMessage& e) {
    // The text rules would lose the kind: "AuthErrorMessage(kind: timeout)" contains none of the
    // time-out phrases.
    return e.kind();
  } catch (...) {
  }
  if (isSocketError(error)) return AuthErrorKind::network;
  return mapAuthErrorText(core::errorText(error));
}

std::variant<AuthErrorMessage, std::string> AuthErrorMessage::fromError(const std::exception_ptr& error) {
  const auto kind = mapAuthError(error);
  if (!kind) return core::errorText(error);
  if (*kind == AuthErrorKind::unmapped) {
    try {
      // Rethrown to tell an error that already carries the unmapped kind from a raw one that has
      // just received it; only the latter goes on to the log.
      std::rethrow_exception(error);
    } catch (const AuthErrorMessage& e) {
      return e;  // classified before: logged then
    } catch (...) {
    }
    diagnostics::logWarning("auth", "unmapped auth error", nullptr, {{"raw", core::errorText(error)}});
  }
  return AuthErrorMessage(*kind);
}

}  // namespace qzv::cloud
