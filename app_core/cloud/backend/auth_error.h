// The classified form of account and auth errors.
//
// Errors reach the account code from the sockets and TLS, the secure key store, the HTTP
// time-outs of the backend client and the backend's auth service. `mapAuthError` reduces one to a
// member of `AuthErrorKind` by a fixed list of case-sensitive text tests; `AuthErrorMessage::fromError`
// wraps the kind, or passes a readable text through unchanged.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors.h"

namespace qzv::cloud {

enum class AuthErrorKind {
  network,
  timeout,
  secureConnection,
  secureStorage,
  wrongCredentials,
  emailNotConfirmed,
  emailExists,
  passwordTooShort,
  samePassword,
  weakPassword,
  rateLimited,
  currentPasswordIncorrect,
  alreadySecured,
  signupServerUnreachable,
  resetLinkInvalid,
  reauthenticationNeeded,
  unmapped,
  // Raised directly by the operations that detect them, never by the classification.
  recoveryLinkMissingCode,
  noSignedInEmail,
  accountFromNewerVersion,
};

// The member name ("wrongCredentials"), the stored form of a kind.
std::string_view authErrorKindName(AuthErrorKind kind);
std::optional<AuthErrorKind> authErrorKindFromName(std::string_view name);

// A classified auth error; thrown, and kept as the failed state of the auth service.
// Prints as "AuthErrorMessage(kind: wrongCredentials)".
class AuthErrorMessage : public core::Exception {
 public:
  explicit AuthErrorMessage(AuthErrorKind kind);
  AuthErrorKind kind() const { return kind_; }
  bool operator==(const AuthErrorMessage& o) const { return kind_ == o.kind_; }

  // The kind of `error`, or its text form when it has none. An unmapped error is logged once
  // ("unmapped auth error" on "auth", with its raw text).
  static std::variant<AuthErrorMessage, std::string> fromError(const std::exception_ptr& error);

 private:
  AuthErrorKind kind_;
};

// The kind of an error, by the first rule that matches; none for a readable text.
std::optional<AuthErrorKind> mapAuthError(const std::exception_ptr& error);
// The same rules applied to an error's text form alone (no type of its own).
std::optional<AuthErrorKind> mapAuthErrorText(std::string_view text);

}  // namespace qzv::cloud
