// The account's classified failures as sentences for people: the cloud room's mapper of the widget
// kit's friendly error texts, registered by the composition root.
#pragma once

#include <optional>
#include <string>

#include "cloud/backend/auth_error.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud {

// The catalog message of the kind; none for a kind without one (the caller's fallback).
std::optional<std::string> authErrorText(const l10n::AppLocalizations& catalog, AuthErrorKind kind);

// Registers the mapper of `AuthErrorMessage` with the kit's friendly error texts.
void registerAuthErrorTexts();

}  // namespace qzv::cloud
