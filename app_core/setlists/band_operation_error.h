// The one sentence a screen shows for a failed band operation or other user action, in place of
// the raw error: receive-only and role refusals, library and file failures, the backend's
// refusals, network and format failures, and a locked encryption key.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "database/library_folder.h"
#include "library/storage_errors.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::setlists {

using library::classifyFileSystemError;
using library::FileSystemErrorKind;

// The HTTP client's own failures, time-outs, and texts that name a socket or connection failure.
bool isNetworkError(const std::exception_ptr& error);

// The sentence of a library-unreachable cause.
std::string errorKindMessage(const database::LibraryUnreachable& detail, const l10n::AppLocalizations& catalog);

// The notice of a set-list file that was not imported: a file that is no set-list file, a set list
// past the entry cap with both numbers, a failed write by its storage sentence, otherwise the
// general import failure. Never fails.
std::string setlistFileImportErrorText(const l10n::AppLocalizations& catalog, const std::exception_ptr& error);

// Never fails; `fallback` replaces the general failure sentence only.
std::string mapBandOperationError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error,
                                  const std::optional<std::string>& fallback = std::nullopt);

// The sentence of a failed share or of adding people to a band: the invite codes it knows, then
// words of the error's text form, then that text itself (without a leading "Exception: "), else
// the general failure sentence. Never fails.
std::string mapShareError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error);

// The create-invite dialog's sentence; a failure it has no sentence of its own for is logged on
// "band_invites" as "create invite failed".
std::string mapCreateInviteError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error);
// The join dialog's sentence: a few codes have their own; everything else is an invalid code.
std::string mapRedeemInviteError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error);

}  // namespace qzv::setlists
