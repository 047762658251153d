// The failures of the backend client.
#include "cloud/backend/backend_errors.h"

namespace qzv::cloud {

// Builds the exceptions' printed text and keeps the parts that callers read through accessors. In
// these constructors the base class is initialised before the members, so the text is made from
// the parameters while they are still whole, and only then are they moved into the members. An
// empty auth code is given to the text as none, while code() still returns the empty string.
AuthApiException::AuthApiException(std::string message, int statusCode, std::string code)
    : core::Exception(core::TextForm("AuthApiException")
                          .field("message", message)
                          .field("statusCode", statusCode)
                          .field("code", code.empty() ? std::optional<std::string>() : std::optional(code))),
      message_(std::move(message)), statusCode_(statusCode), code_(std::move(code)) {}

// The status code goes only into the printed text; no accessor returns it.
AuthRetryableFetchException::AuthRetryableFetchException(std::string message, std::optional<int> statusCode)
    : core::Exception(
          core::TextForm("AuthRetryableFetchException").field("message", message).field("statusCode", statusCode)),
      message_(std::move(message)) {}

// The HTTP status is not part of the text and is available only through status().
PostgrestException::PostgrestException(std::string message, std::string code, std::optional<std::string> details,
                                       std::optional<std::string> hint, int status)
    : core::Exception(core::TextForm("PostgrestException")
                          .field("message", message)
                          .field("code", code)
                          .field("details", details)
                          .field("hint", hint)),
      message_(std::move(message)), code_(std::move(code)), details_(std::move(details)), hint_(std::move(hint)),
      status_(status) {}

// `service` forms the printed type name: "Storage" would print as "StorageException". `error` is
// left out of the text.
BackendHttpException::BackendHttpException(std::string service, int status, std::string message, std::string error)
    : core::Exception(core::TextForm(service + "Exception").field("message", message).field("statusCode", status)),
      status_(status), message_(std::move(message)), error_(std::move(error)) {}

// The details are printed as JSON, so a text detail appears in quotes.
FunctionException::FunctionException(int status, nlohmann::json details, std::string reasonPhrase)
    : core::Exception(core::TextForm("FunctionException")
                          .field("status", status)
                          .field("details", details.dump())
                          .field("reasonPhrase", reasonPhrase)),
      status_(status), details_(std::move(details)), reasonPhrase_(std::move(reasonPhrase)) {}

}  // namespace qzv::cloud
