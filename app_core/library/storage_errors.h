// Failed writes told in words: what kept the library or a file from being written (a full disk, no
// permission, a folder gone) and the catalog's sentence of it. Every screen that reports a failed
// write (the imports, the editor's saves, set lists and their files, band operations) goes through
// this one mapping instead of showing the raw error.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::library {

enum class FileSystemErrorKind { noPermission, folderMissing, diskFull, other };
// By the operating-system error code: 1, 13, 30 no permission; 2, 20 folder missing; 28 disk full.
FileSystemErrorKind classifyFileSystemError(const std::error_code& code);

// The kind of a failed write: a file-system error by its code, and the library database's own
// "database or disk is full" (SQLITE_FULL) and "attempt to write a readonly database"
// (SQLITE_READONLY). None for every other error, and for an unreachable library, which has
// sentences of its own.
std::optional<FileSystemErrorKind> storageFailureKind(const std::exception_ptr& error);

// The catalog's sentence of a kind.
std::string fileSystemErrorSentence(const l10n::AppLocalizations& catalog, FileSystemErrorKind kind);

// The sentence of a failed write; none for other errors.
std::optional<std::string> storageErrorText(const l10n::AppLocalizations& catalog, const std::exception_ptr& error);

}  // namespace qzv::library
