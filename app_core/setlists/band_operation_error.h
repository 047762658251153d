// The one sentence a screen shows for a failed band operation or other user action, in place of
// the raw error: receive-only and role refusals, library and file failures, the backend's
// refusals, network and format failures, and a locked encryption key.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "database/library_folder.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::setlists {

enum class FileSystemErrorKind { noPermission, folderMissing, diskFull, other };
// By the operating-system error code: 1, 13, 30 no permission; 2, 20 folder missing; 28 disk full.
FileSystemErrorKind classifyFileSystemError(const std::error_code& code);

// The HTTP client's own failures, time-outs, and texts that name a socket or connection failure.
bool isNetworkError(const std::exception_ptr& error);

// The sentence of a library-unreachable cause.
std::string errorKindMessage(const database::LibraryUnreachable& detail, const l10n::AppLocalizations& catalog);

// Never fails; `fallback` replaces the general failure sentence only.
std::string mapBandOperationError(const l10n::AppLocalizations& catalog, const std::exception_ptr& error,
                                  const std::optional<std::string>& fallback = std::nullopt);

}  // namespace qzv::setlists
