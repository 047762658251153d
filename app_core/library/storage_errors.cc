// Failed writes told in words.
#include "library/storage_errors.h"

#include <filesystem>

#include "database/library_folder.h"
#include "database/sqlite.h"
#include "l10n/messages/reachability.h"

namespace qzv::library {

FileSystemErrorKind classifyFileSystemError(const std::error_code& code) {
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) return FileSystemErrorKind::noPermission;
  switch (code.value()) {
    case 1:
    case 13:
    case 30:
      return FileSystemErrorKind::noPermission;
    case 2:
    case 20:
      return FileSystemErrorKind::folderMissing;
    case 28:
      return FileSystemErrorKind::diskFull;
    default:
      return FileSystemErrorKind::other;
  }
}

std::optional<FileSystemErrorKind> storageFailureKind(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const database::LibraryUnreachableException&) {
    return std::nullopt;
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    if (category == std::generic_category() || category == std::system_category())
      return classifyFileSystemError(e.code());
  } catch (const database::SqliteException& e) {
    if (e.code() == 13) return FileSystemErrorKind::diskFull;       // SQLITE_FULL
    if (e.code() == 8) return FileSystemErrorKind::noPermission;    // SQLITE_READONLY
  } catch (...) {
  }
  return std::nullopt;
}

std::string fileSystemErrorSentence(const l10n::AppLocalizations& catalog, FileSystemErrorKind kind) {
  const l10n::ReachabilityMessages r(catalog);
  switch (kind) {
    case FileSystemErrorKind::noPermission:
      return std::string(r.storageLocationNoPermission());
    case FileSystemErrorKind::folderMissing:
      return std::string(r.storageLocationFolderGone());
    case FileSystemErrorKind::diskFull:
      return std::string(r.storageLocationNoSpace());
    case FileSystemErrorKind::other:
      break;
  }
  return std::string(r.storageLocationWriteFailed());
}

std::optional<std::string> storageErrorText(const l10n::AppLocalizations& catalog, const std::exception_ptr& error) {
  const auto kind = storageFailureKind(error);
  if (!kind) return std::nullopt;
  return fileSystemErrorSentence(catalog, *kind);
}

}  // namespace qzv::library
