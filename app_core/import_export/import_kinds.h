// What an import does with each file: the extension sets of the importable kinds, the test that
// tells ChordPro from text with chords above the lyrics, the filters that keep system clutter and
// unsafe paths out of archive and folder imports, the summary of skipped files, and the user's
// per-kind import choices with their storage.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"
#include "core/task.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::import_export {

inline constexpr const char* kImportPreferencesKey = "song_import_preferences_v1";
inline constexpr const char* kSkipPlanDialogKey = "song_import_skip_plan_dialog_v1";
inline constexpr const char* kLastFileDirKey = "song_import_last_file_dir";
inline constexpr const char* kLastFolderDirKey = "song_import_last_folder_dir";

enum class ImportCategory { chordPro, plainText, wordOdt, pdf, image, unsupported };
enum class ChordProAction { import, skip };
enum class PlainTextAction { autodetect, chordsOverLyrics, skip };
enum class WordOdtAction { chordsOverLyrics, skip };
enum class PdfAction { askEachTime, extractText, sheet, skip };
enum class ImageAction { sheet, skip };
enum class ResolvedAction { chordProImport, chordsOverLyrics, pdfExtractText, pdfSheet, imageSheet, skip };

struct ImportPreferences {
  ChordProAction chordPro = ChordProAction::import;
  PlainTextAction plainText = PlainTextAction::autodetect;
  WordOdtAction wordOdt = WordOdtAction::chordsOverLyrics;
  PdfAction pdf = PdfAction::askEachTime;
  ImageAction image = ImageAction::sheet;
  bool operator==(const ImportPreferences&) const = default;
};

struct ImportPlanItem {
  std::string path;
  ImportCategory category = ImportCategory::unsupported;
  ResolvedAction action = ResolvedAction::skip;
  bool operator==(const ImportPlanItem&) const = default;
};

struct ImportPlan {
  std::vector<ImportPlanItem> items;
  std::vector<ImportPlanItem> actionable() const;
  bool operator==(const ImportPlan&) const = default;
};

struct SkippedFilesSummary {
  int count = 0;
  std::vector<std::string> extensions;  // lower-case, with the leading "."
  bool operator==(const SkippedFilesSummary&) const = default;
};

// The sets, lower-case with the leading ".".
const std::vector<std::string>& chordProExtensions();
const std::vector<std::string>& chordProWithTxtExtensions();
const std::vector<std::string>& plainTextExtensions();
const std::vector<std::string>& wordOdtExtensions();
const std::vector<std::string>& documentExtensions();
const std::vector<std::string>& imageExtensions();
// The file chooser's and the drops' filter: the 17 extensions in set order.
const std::vector<std::string>& importableExtensions();
bool isDocumentExtension(std::string_view ext);
// ChordPro set with ".txt", document set or image set: what a folder scan or an archive takes.
bool isCandidateExtension(std::string_view ext);

// The lower-cased extension of the file name with its ".", from the last "." of the name; a "."
// that starts the name begins no extension. Empty when there is none.
std::string lowerExtension(std::string_view path);

ImportPlanItem importKindForExtension(std::string_view ext, const std::string& path, const ImportPreferences& prefs);
ImportPlan resolveImportActions(const std::vector<std::string>& paths, const ImportPreferences& prefs);

bool looksLikeChordPro(std::string_view text);
// Reads at most 2,048 bytes; any failure gives false.
bool fileLooksLikeChordPro(const std::filesystem::path& path);
bool isJunkZipEntry(std::string_view path);
std::optional<std::string> safeZipEntryPath(std::string_view entryPath);
SkippedFilesSummary summarizeSkippedFiles(const std::vector<std::string>& paths);

std::string encodeImportPreferences(const ImportPreferences& prefs);
ImportPreferences decodeImportPreferences(const std::optional<std::string>& stored);
ImportPreferences loadImportPreferences(const core::PreferenceStore& store);
bool readSkipImportChoices(const core::PreferenceStore& store);
// Writes both keys; a failure is logged ("prefs_save_err") and otherwise ignored.
core::Task<void> saveImportPreferences(core::PreferenceStore& store, ImportPreferences prefs);

}  // namespace qzv::import_export

template <>
struct qzv::core::EnumNames<qzv::import_export::ImportCategory> {
  static constexpr std::string_view type = "ImportCategory";
  static constexpr std::array<std::string_view, 6> names{"chordPro", "plainText", "wordOdt", "pdf", "image", "unsupported"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::ChordProAction> {
  static constexpr std::string_view type = "ChordProAction";
  static constexpr std::array<std::string_view, 2> names{"import", "skip"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::PlainTextAction> {
  static constexpr std::string_view type = "PlainTextAction";
  static constexpr std::array<std::string_view, 3> names{"autodetect", "chordsOverLyrics", "skip"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::WordOdtAction> {
  static constexpr std::string_view type = "WordOdtAction";
  static constexpr std::array<std::string_view, 2> names{"chordsOverLyrics", "skip"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::PdfAction> {
  static constexpr std::string_view type = "PdfAction";
  static constexpr std::array<std::string_view, 4> names{"askEachTime", "extractText", "sheet", "skip"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::ImageAction> {
  static constexpr std::string_view type = "ImageAction";
  static constexpr std::array<std::string_view, 2> names{"sheet", "skip"};
};
template <>
struct qzv::core::EnumNames<qzv::import_export::ResolvedAction> {
  static constexpr std::string_view type = "ResolvedAction";
  static constexpr std::array<std::string_view, 6> names{"chordProImport", "chordsOverLyrics", "pdfExtractText",
                                               "pdfSheet",       "imageSheet",       "skip"};
};
