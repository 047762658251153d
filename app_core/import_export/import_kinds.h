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

#include "core/enum_list.h"
#include "core/task.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::import_export {

inline constexpr const char* kImportPreferencesKey = "song_import_preferences_v1";
inline constexpr const char* kSkipPlanDialogKey = "song_import_skip_plan_dialog_v1";
inline constexpr const char* kLastFileDirKey = "song_import_last_file_dir";
inline constexpr const char* kLastFolderDirKey = "song_import_last_folder_dir";

#define QZV_IMPORT_CATEGORY(X)                                                                                        \
  X(chordPro, "chordPro") X(plainText, "plainText") X(wordOdt, "wordOdt") X(pdf, "pdf") X(image, "image")             \
  X(unsupported, "unsupported")
enum class ImportCategory { QZV_IMPORT_CATEGORY(QZV_ENUM_MEMBER) };
#define QZV_CHORD_PRO_ACTION(X) X(import, "import") X(skip, "skip")
enum class ChordProAction { QZV_CHORD_PRO_ACTION(QZV_ENUM_MEMBER) };
#define QZV_PLAIN_TEXT_ACTION(X) X(autodetect, "autodetect") X(chordsOverLyrics, "chordsOverLyrics") X(skip, "skip")
enum class PlainTextAction { QZV_PLAIN_TEXT_ACTION(QZV_ENUM_MEMBER) };
#define QZV_WORD_ODT_ACTION(X) X(chordsOverLyrics, "chordsOverLyrics") X(skip, "skip")
enum class WordOdtAction { QZV_WORD_ODT_ACTION(QZV_ENUM_MEMBER) };
#define QZV_PDF_ACTION(X) X(askEachTime, "askEachTime") X(extractText, "extractText") X(sheet, "sheet") X(skip, "skip")
enum class PdfAction { QZV_PDF_ACTION(QZV_ENUM_MEMBER) };
#define QZV_IMAGE_ACTION(X) X(sheet, "sheet") X(skip, "skip")
enum class ImageAction { QZV_IMAGE_ACTION(QZV_ENUM_MEMBER) };
#define QZV_RESOLVED_ACTION(X)                                                                                        \
  X(chordProImport, "chordProImport") X(chordsOverLyrics, "chordsOverLyrics") X(pdfExtractText, "pdfExtractText")     \
  X(pdfSheet, "pdfSheet") X(imageSheet, "imageSheet") X(skip, "skip")
enum class ResolvedAction { QZV_RESOLVED_ACTION(QZV_ENUM_MEMBER) };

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

namespace qzv::core {
QZV_ENUM_NAMES(import_export::ImportCategory, "ImportCategory", QZV_IMPORT_CATEGORY)
QZV_ENUM_NAMES(import_export::ChordProAction, "ChordProAction", QZV_CHORD_PRO_ACTION)
QZV_ENUM_NAMES(import_export::PlainTextAction, "PlainTextAction", QZV_PLAIN_TEXT_ACTION)
QZV_ENUM_NAMES(import_export::WordOdtAction, "WordOdtAction", QZV_WORD_ODT_ACTION)
QZV_ENUM_NAMES(import_export::PdfAction, "PdfAction", QZV_PDF_ACTION)
QZV_ENUM_NAMES(import_export::ImageAction, "ImageAction", QZV_IMAGE_ACTION)
QZV_ENUM_NAMES(import_export::ResolvedAction, "ResolvedAction", QZV_RESOLVED_ACTION)
}  // namespace qzv::core
#undef QZV_IMPORT_CATEGORY
#undef QZV_CHORD_PRO_ACTION
#undef QZV_PLAIN_TEXT_ACTION
#undef QZV_WORD_ODT_ACTION
#undef QZV_PDF_ACTION
#undef QZV_IMAGE_ACTION
#undef QZV_RESOLVED_ACTION
