// Why a file of an import run did not become a song, the English texts of the reasons, and the
// import error log that the skipped-files dialog saves.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/enums.h"
#include "library/storage_errors.h"

namespace qzv::import_export {

enum class ImportSkipReasonKind {
  duplicate,
  sheetStoreFailed,
  pdfDamaged,
  pdfPasswordProtected,
  notAPdf,
  notSheetFile,
  pdfTextUnavailable,
  unsupportedType,
  couldNotImport,
  importFailed,
  readFailed,
  unreadableEncoding,
  readOrParseFailed,
  unreadable,
  noText,
  emptyFile,
  tooLargeForSong,
};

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

template <>
struct qzv::core::EnumNames<qzv::import_export::ImportSkipReasonKind> {
  static constexpr std::string_view type = "ImportSkipReason";
  static constexpr std::array<std::string_view, 17> names{
      "duplicate",   "sheetStoreFailed", "pdfDamaged", "pdfPasswordProtected", "notAPdf",
      "notSheetFile", "pdfTextUnavailable", "unsupportedType", "couldNotImport", "importFailed",
      "readFailed",  "unreadableEncoding", "readOrParseFailed", "unreadable", "noText",
      "emptyFile",   "tooLargeForSong"};
};
