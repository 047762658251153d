// The failures of the backend client, in the text forms that the auth error classification and
// the sync code read: "AuthApiException(message: Invalid login credentials, statusCode: 400,
// code: invalid_credentials)", "PostgrestException(message: ..., code: 42501, details: ...,
// hint: ...)".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/errors.h"

namespace qzv::cloud {

// A refusal of the auth service.
class AuthApiException : public core::Exception {
 public:
  AuthApiException(std::string message, int statusCode, std::string code);
  const std::string& message() const { return message_; }
  int statusCode() const { return statusCode_; }
  const std::string& code() const { return code_; }

 private:
  std::string message_;
  int statusCode_;
  std::string code_;
};

// The auth service could not be reached or answered with a server failure; worth retrying.
class AuthRetryableFetchException : public core::Exception {
 public:
  AuthRetryableFetchException(std::string message, std::optional<int> statusCode);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An auth operation that needs a session, called without one.
class AuthSessionMissingException : public core::Exception {
 public:
  AuthSessionMissingException() : core::Exception("AuthSessionMissingException(message: Auth session missing!)") {}
};

// A refusal of the REST interface or of a remote procedure, with the database's code
// (a SQLSTATE such as "42501", or a gateway code such as "PGRST204").
class PostgrestException : public core::Exception {
 public:
  PostgrestException(std::string message, std::string code, std::optional<std::string> details,
                     std::optional<std::string> hint, int status);
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  const std::optional<std::string>& details() const { return details_; }
  const std::optional<std::string>& hint() const { return hint_; }
  int status() const { return status_; }

 private:
  std::string message_;
  std::string code_;
  std::optional<std::string> details_;
  std::optional<std::string> hint_;
  int status_;
};

// A refusal of a storage request: the HTTP status, the answer's message and its error code (its
// "error", empty when it gave none).
class BackendHttpException : public core::Exception {
 public:
  BackendHttpException(std::string service, int status, std::string message, std::string error = {});
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const std::string& error() const { return error_; }

 private:
  int status_;
  std::string message_;
  std::string error_;
};

// A failed call of a server function: its HTTP status, the answer's body (JSON when it is JSON,
// else its text) and the status's reason phrase.
class FunctionException : public core::Exception {
 public:
  FunctionException(int status, nlohmann::json details, std::string reasonPhrase);
  int status() const { return status_; }
  const nlohmann::json& details() const { return details_; }
  const std::string& reasonPhrase() const { return reasonPhrase_; }

 private:
  int status_;
  nlohmann::json details_;
  std::string reasonPhrase_;
};

// A realtime channel that could not be joined (refused, or no answer in time) or a connection
// that could not be opened.
class RealtimeException : public core::Exception {
 public:
  explicit RealtimeException(const std::string& message)
      : core::Exception(core::TextForm("RealtimeException").field("message", message)) {}
};
// No answer from the realtime server in time.
class RealtimeTimeout : public RealtimeException {
 public:
  using RealtimeException::RealtimeException;
};

}  // namespace qzv::cloud
