// Any caught error as a sentence for people: an error that a registered room's mapper knows gives
// that room's catalog message (the cloud room registers its classified account failures), a text
// that reads like a program's error gives the generic message (or the caller's fallback), any other
// error's text form is shown as it is.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::widgets {

// The entered password does not open the account's key.
class WrongEncryptionPasswordError : public core::Exception {
 public:
  WrongEncryptionPasswordError() : core::Exception("WrongEncryptionPasswordError") {}
};
// The password change's current password was refused.
class CurrentPasswordRejectedError : public core::Exception {
 public:
  CurrentPasswordRejectedError() : core::Exception("CurrentPasswordRejectedError") {}
};

using ErrorFallback = std::function<std::string(const l10n::AppLocalizations&)>;

// What a room's mapper says of an error it knows: its text, or none for the caller's fallback.
struct KnownErrorText {
  std::optional<std::string> text;
};
// Answers for the errors of one room; none: not one of its errors.
using ErrorTextMapper =
    std::function<std::optional<KnownErrorText>(const l10n::AppLocalizations& catalog, std::exception_ptr error)>;
// Registers the mapper of the room `room` (from the composition root); a second registration under
// the same name replaces the first. Mappers are asked in the order of their first registration.
void registerErrorTextMapper(const std::string& room, ErrorTextMapper mapper);

// `error` may be null (no error). The fallback defaults to the catalog's generic message.
std::string friendlyErrorText(const l10n::AppLocalizations& catalog, std::exception_ptr error,
                              const ErrorFallback& fallback = nullptr);
// The same for a value that is already a text form.
std::string friendlyErrorText(const l10n::AppLocalizations& catalog, const std::optional<std::string>& errorText,
                              const ErrorFallback& fallback = nullptr);

}  // namespace qzv::widgets
