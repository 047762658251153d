// One song import run: from the chosen files, folders or drop to the songs written in one
// transaction. `SongImportController` holds the run's status (one run at a time); the screens
// watch it, give it the platform's choosers and the choices dialogs, and show its outcome.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "import_export/import_kinds.h"
#include "import_export/skip_reasons.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core

namespace qzv::import_export {

// ---- statuses

// `archiveDamaged` and `archiveTooLarge`: every file given was an archive, and none could be read
// (damaged, or not a zip archive) or one was refused by the limits below (a zip bomb).
enum class ImportFailureKind {
  errorText,
  folderUnreadable,
  fileInaccessible,
  noSongFilesInFolder,
  noImportableFiles,
  archiveDamaged,
  archiveTooLarge,
};
struct ImportFailure {
  ImportFailureKind kind = ImportFailureKind::errorText;
  std::string detail;  // the text, the file system's message, or the refused archive's file name
  // What kept the library from being written (a full disk, a refused write): the screens tell its
  // sentence in place of the detail.
  std::optional<library::FileSystemErrorKind> storage;
  std::string englishText() const;
  bool operator==(const ImportFailure&) const = default;
};

struct ImportIdle {
  bool operator==(const ImportIdle&) const = default;
};
struct ImportBusy {
  int total = 0;
  int done = 0;
  bool operator==(const ImportBusy&) const = default;
};
struct ImportAwaitingChoices {
  ImportPreferences preferences;
  ImportPlan plan;
  SkippedFilesSummary skipped;
  bool skipChoices = false;
  std::optional<std::filesystem::path> tempFolder;
  bool operator==(const ImportAwaitingChoices&) const = default;
};
struct ImportFinished {
  int imported = 0;
  std::vector<ImportFileError> errors;
  std::optional<std::string> lastSongId;
  SkippedFilesSummary skipped;
  bool operator==(const ImportFinished&) const = default;
};
struct ImportFailed {
  ImportFailure failure;
  SkippedFilesSummary skipped;
  bool operator==(const ImportFailed&) const = default;
};
struct ImportBlockedByLiveSession {
  bool operator==(const ImportBlockedByLiveSession&) const = default;
};
struct ImportBlockedReceiveOnly {
  bool operator==(const ImportBlockedReceiveOnly&) const = default;
};
using SongImportStatus = std::variant<ImportIdle, ImportBusy, ImportAwaitingChoices, ImportFinished, ImportFailed,
                                      ImportBlockedByLiveSession, ImportBlockedReceiveOnly>;

struct ImportChoicesResult {
  ImportPreferences preferences;
  bool saveAsDefaults = false;
  bool operator==(const ImportChoicesResult&) const = default;
};
struct PdfImportChoice {
  ResolvedAction action = ResolvedAction::pdfExtractText;  // pdfSheet or pdfExtractText
  bool applyToRest = false;
  bool operator==(const PdfImportChoice&) const = default;
};

// What the run asks of the screens and the platform. Each gives nothing when the user cancels.
struct ImportPrompts {
  std::function<core::Task<std::optional<std::string>>(std::string title, std::optional<std::string> initialDir,
                                                       std::vector<std::string> extensions)>
      openFile;
  std::function<core::Task<std::optional<std::string>>(std::string title, std::optional<std::string> initialDir)>
      chooseFolder;
  std::function<core::Task<std::optional<ImportChoicesResult>>(ImportPreferences, ImportPlan)> choices;
  std::function<core::Task<std::optional<PdfImportChoice>>(std::string path, int index, int count)> pdfChoice;
};

// Where a sheet song's file goes: copies the file for the new song id and gives the attachment
// pointer's JSON text. Absent while this device has no sheet store; sheet imports then fail with
// their reason.
using SheetStore = std::function<std::string(const std::string& songId, const std::filesystem::path& file,
                                             const std::string& mime, const std::string& previewKind)>;

// ---- the steps

// An archive that gave no files: damaged (or not a zip archive), or beyond the run's limits.
struct RefusedArchive {
  std::string path;
  bool tooLarge = false;
  bool operator==(const RefusedArchive&) const = default;
};
struct ExpandedFiles {
  std::vector<std::string> files;
  std::optional<std::filesystem::path> tempFolder;
  std::vector<RefusedArchive> refused;
};
// Limits of one run: files taken, archive members and bytes written from archives.
struct ImportLimits {
  std::size_t maxFiles = 20'000;
  std::uintmax_t maxArchiveFileBytes = 1ULL << 30;
  std::int64_t maxArchiveEntries = 20'000;
  std::int64_t maxExtractedBytes = 1LL << 30;
};
// The longest text one song may have, in bytes: about 100,000 lines of lyrics and chords. A text
// file (or a document's text) beyond it is skipped with its reason, and the rest of the run goes on.
inline constexpr std::uintmax_t kMaxSongTextBytes = 4ULL << 20;
// The failure of a run whose files gave nothing to import: the first refused archive's, else
// "no importable files".
ImportFailure noFilesFailure(const ExpandedFiles& expanded);
// Blocking (file system). Archives are expanded into a private temporary folder.
ExpandedFiles expandImportFiles(const std::vector<std::string>& paths, const ImportLimits& limits = {});
struct ScannedFolders {
  std::vector<std::string> files;
  SkippedFilesSummary skipped;
};
// Blocking; links are not followed. A root that cannot be read throws std::filesystem::filesystem_error.
ScannedFolders scanImportFolders(const std::vector<std::string>& roots, const ImportLimits& limits = {});
void deleteImportTempFolder(const std::optional<std::filesystem::path>& folder);

// Reads the whole file as text (a UTF-8 byte order mark dropped): the file system's error, or
// DocumentFormatError for bytes that are not UTF-8 text or a file above the document cap. Blocking.
std::string readTextFile(const std::filesystem::path& path);

// The values of a new song from a ChordPro text (the id is not set).
database::SongsCompanion songCompanionFromChordPro(std::string_view text, const std::string& path,
                                                   bool stripFieldDirectives = true);
std::vector<std::string> tagsFromTagDirectives(std::string_view text);
std::vector<std::string> tagsForImportedSong(const database::SongsCompanion& values);
// "title\0artist"
std::string duplicateKey(const std::string& title, const std::string& artist);

// Sheet songs.
enum class SheetPdfDefect { notPdf, passwordProtected, damaged };
bool looksLikePdf(std::string_view bytes);
std::optional<SheetPdfDefect> checkPdfFile(std::string_view bytes);
std::string sheetMimeType(std::string_view ext);
using FileImportResult = std::variant<database::SongsCompanion, ImportSkipReason>;
FileImportResult sheetSongFromFile(const std::filesystem::path& path, const SheetStore& store);

// One file of the plan to song values (with a new id) or a reason. Blocking.
FileImportResult importFileValues(const ImportPlanItem& item, bool stripFieldDirectives, const SheetStore& store);

struct PendingSong {
  std::string path;
  database::SongsCompanion values;  // with its id
  std::vector<std::string> tags;
};
// Inside the import's transaction: links the song to each named tag in order, the live tag of that
// name (letter case ignored) or a new one; `tagIds` keeps the ids found so far by lower-case name.
void attachImportedTags(database::Connection& c, const std::string& songId, const std::vector<std::string>& names,
                        database::DateTime now, std::map<std::string, std::string>& tagIds);
// Writes the songs, the tags they name (found by name or created) and the links in one
// transaction; a failure writes none of them. Gives the id of the last song written.
core::Task<std::optional<std::string>> storeImportedSongsWithTags(database::LibraryDatabase& db,
                                                                  std::vector<PendingSong> songs);
// The duplicate keys of the live songs.
core::Task<std::set<std::string>> existingDuplicateKeys(database::LibraryDatabase& db);

struct ImportRunResult {
  int imported = 0;
  std::vector<ImportFileError> errors;
  std::optional<std::string> lastSongId;
  bool operator==(const ImportRunResult&) const = default;
};

// ---- the controller

class SongImportController : public core::Notifier<SongImportStatus> {
 public:
  explicit SongImportController(core::Container& container);

  ImportPrompts& prompts() { return prompts_; }
  bool inProgress() const;

  core::Task<void> importSongFile();
  core::Task<void> importSongFolder();
  core::Task<std::optional<std::string>> importDroppedFiles(std::vector<std::string> paths);
  core::Task<std::optional<std::string>> importDroppedFolders(std::vector<std::string> paths);
  // Folders and files of one drop in one run.
  core::Task<void> importDropped(std::vector<std::string> paths);

  core::Task<void> planImport(std::vector<std::string> paths, std::optional<std::filesystem::path> tempFolder,
                              SkippedFilesSummary skipped);
  // The choices step: asks (unless remembered), then runs the import.
  core::Task<void> confirmImportChoices();
  core::Task<void> runConfirmedImport(ImportPlan plan, ImportPreferences preferences, bool saveAsDefaults);
  core::Task<ImportRunResult> executeImportPlan(ImportPlan plan);
  // Ends a run that awaits its choices (idle, temporary folder deleted).
  void cancelPendingImport();
  void resetToIdle() { set(ImportIdle{}); }

 private:
  bool startChecks(int total);
  core::Task<void> importFolders(std::vector<std::string> roots, std::string prefix);
  core::PreferenceStore& preferences();
  // Whether a live session forbids this user to change songs (library::LiveSessionEditLock).
  bool liveSessionBlocksEdits();

  core::Container& container_;
  ImportPrompts prompts_;
  // Sheets go to the attachments store in the application-data folder.
  std::filesystem::path sheetRoot_;
  core::Lifetime lifetime_;
};

// The notice texts of the outcome, in English (the screens show the catalog's).
std::string importCountText(int imported, int failed);

}  // namespace qzv::import_export
