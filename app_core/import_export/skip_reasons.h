// Why a file of an import run did not become a song, the English texts of the reasons, and the
// import error log that the skipped-files dialog saves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/enum_list.h"
#include "library/storage_errors.h"

namespace qzv::import_export {

#define QZV_IMPORT_SKIP_REASON_KIND(X)                                                                                \
  X(duplicate, "duplicate") X(sheetStoreFailed, "sheetStoreFailed") X(pdfDamaged, "pdfDamaged")                       \
  X(pdfPasswordProtected, "pdfPasswordProtected") X(notAPdf, "notAPdf") X(notSheetFile, "notSheetFile")               \
  X(pdfTextUnavailable, "pdfTextUnavailable") X(unsupportedType, "unsupportedType")                                   \
  X(couldNotImport, "couldNotImport") X(importFailed, "importFailed") X(readFailed, "readFailed")                     \
  X(unreadableEncoding, "unreadableEncoding") X(readOrParseFailed, "readOrParseFailed") X(unreadable, "unreadable")   \
  X(noText, "noText") X(emptyFile, "emptyFile") X(tooLargeForSong, "tooLargeForSong")
enum class ImportSkipReasonKind { QZV_IMPORT_SKIP_REASON_KIND(QZV_ENUM_MEMBER) };

// A kind with its details: title and artist of a duplicate, the error text of sheetStoreFailed,
// importFailed and readFailed, the extension of unsupportedType.
struct ImportSkipReason {
  ImportSkipReasonKind kind = ImportSkipReasonKind::couldNotImport;
  std::string detail;  // title, error text or extension
  std::string artist;  // duplicate only
  // sheetStoreFailed: what kept the file from being stored (a full disk), told in place of the detail.
  std::optional<library::FileSystemErrorKind> storage;
  bool operator==(const ImportSkipReason&) const = default;

  static ImportSkipReason of(ImportSkipReasonKind kind, std::string detail = {}) { return {kind, std::move(detail), {}, std::nullopt}; }
  static ImportSkipReason duplicateOf(std::string title, std::string artist) {
    return {ImportSkipReasonKind::duplicate, std::move(title), std::move(artist), std::nullopt};
  }
};

// One file that did not become a song.
struct ImportFileError {
  std::string path;
  ImportSkipReason reason;
  bool operator==(const ImportFileError&) const = default;
};

std::string importSkipReasonText(const ImportSkipReason& reason);
// The log with its "Generated:" stamp taken from `now` (local time).
std::string writeImportErrorLog(const std::vector<ImportFileError>& errors,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// "import_errors_" + year-month-day + ".txt", from the local date of `now`.
std::string importErrorLogFileName(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qzv::import_export

namespace qzv::core {
QZV_ENUM_NAMES(import_export::ImportSkipReasonKind, "ImportSkipReason", QZV_IMPORT_SKIP_REASON_KIND)
}  // namespace qzv::core
#undef QZV_IMPORT_SKIP_REASON_KIND
