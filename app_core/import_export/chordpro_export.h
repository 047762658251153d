// Songs out as ChordPro files: the export text of a song with its column values written as
// directives and a closing line, the file names, and the library archive (one ".pro" file per song,
// archived songs under "archived/"), built in steps that let the window repaint, written to a
// temporary name and renamed into place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "database/rows.h"

namespace qzv::import_export {

inline constexpr const char* kLibraryArchiveName = "TamberLo_ChordPro.zip";

struct ExportEntry {
  std::string name;
  std::string text;
  bool operator==(const ExportEntry&) const = default;
};

// Idle when total is 0; else running with `done` of `total` steps.
struct ExportProgress {
  int total = 0;
  int done = 0;
  bool running() const { return total >= 1; }
  bool operator==(const ExportProgress&) const = default;
};
class ChordProExportProgress : public core::Notifier<ExportProgress> {
 public:
  ChordProExportProgress() = default;
  void start(int total) { set({total, 0}); }
  void advance(int done) { set({state().total, done}); }
  void reset() { set({}); }
};

std::string chordProTextOrTitleLine(const database::Song& song);
std::string chordProExportText(const database::Song& song, bool writeDetectedKey, bool trailingPlacement);
std::string appendDirectiveLine(std::string_view text, std::string_view line);
// "# exported by <product> - <version without its build suffix>"
std::string chordProExportHeader();
std::string fileNameFromTitle(std::string_view title, std::string_view fallback);
std::string chordProExportFileName(const database::Song& song);
bool isZipExportable(const database::Song& song, bool includeArchived);
// Each song gets an entry of its own: a numbered name that another song already has is numbered
// further («A», «A», «A_1» give «A.pro», «A_1.pro», «A_1_1.pro»).
std::vector<ExportEntry> namedChordProEntries(const std::vector<const database::Song*>& songs,
                                              std::string_view closingLine, bool writeDetectedKey,
                                              bool trailingPlacement);
std::vector<ExportEntry> chordProZipEntries(const std::vector<database::Song>& songs, std::string_view closingLine,
                                            bool writeDetectedKey, bool includeArchived, bool trailingPlacement);
// The archive, yielding to the event loop after every fourth entry; progress as it goes.
core::Task<std::string> encodeChordProZip(std::vector<ExportEntry> entries, ChordProExportProgress& progress);

// ".zip" added unless the path already ends with it (letter case ignored).
std::string withZipExtension(std::string path);
// "e", "s", "m", "l", "xl", "xxl".
std::string sizeClass(std::size_t bytes);

}  // namespace qzv::import_export
