// The PDF bytes of one song for any page format, as the print, save and share outputs and the
// preview build them, and the write of a saved PDF.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printing/engine/song_pdf_engine.h"

namespace qzv::settings {
struct AppPreferences;
}

namespace qzv::printing {

// The song as the print output takes it: text already transposed by the steps.
struct SongPrintInput {
  std::string text;
  std::string title;
  int steps = 0;
  std::optional<std::string> sourceKey;  // the key before transposition, when transposed
  std::optional<std::string> key;        // the key to print
};

// The chosen voicings of a song's diagrams, by chord name and by occurrence id.
struct PrintChordVoicings {
  VoicingsByName byName;
  VoicingsByOccurrence byOccurrence;
};

using SongPdfGenerator = std::function<std::string(const PdfPageFormat&)>;

// The chord-diagram colours of the light theme the preferences choose: the user's colours of that
// brightness, else the theme's palette (its primary colour for tones, amber and violet, or
// fallbacks that stand out from it, for roots and bass notes). Printed diagrams take them where the
// song sets no colour of its own.
DiagramColorPreferences lightThemeDiagramColors(const settings::AppPreferences& preferences);

// The English section labels every song print uses, whatever the language of the interface.
const chordpro::SectionLabels& songPrintSectionLabels();

// A generator of the song's PDF: a fresh document, engine and font cache per call. The voicings are
// used only when the settings place diagrams.
SongPdfGenerator buildSongPdfGenerator(SongPrintInput song, settings::PrintSettings print,
                                       std::shared_ptr<const chordpro::DisplaySettings> display,
                                       settings::AppPreferences preferences,
                                       std::vector<settings::PdfFontChoice> fontChoices, PrintChordVoicings voicings);

// The path a saved PDF gets: ".pdf" appended unless it ends so in any letter case.
std::filesystem::path withPdfExtension(std::filesystem::path chosen);

// Writes a saved PDF: through a temporary file beside the target, flushed, renamed over it, so that
// a failed write leaves any earlier file whole. Throws std::system_error with the reason.
void writePdfFile(const std::filesystem::path& target, const std::string& bytes);

// A PDF built into a temporary file of its own, so that a long one is never held in memory whole,
// and then moved to where it is saved. The file goes with this object unless it was moved.
class BuiltPdfFile {
 public:
  // An empty file in `folder` (created when missing): by default the application's folder in the
  // user's cache, which is on disk (a temporary folder may be memory) and mostly on the file system
  // the file is saved to. Throws std::system_error.
  explicit BuiltPdfFile(const std::filesystem::path& folder = defaultFolder());
  static std::filesystem::path defaultFolder();
  ~BuiltPdfFile();
  BuiltPdfFile(const BuiltPdfFile&) = delete;
  BuiltPdfFile& operator=(const BuiltPdfFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Puts the file at `target` as `writePdfFile` would its bytes: renamed over it, or, on another
  // file system, copied into a temporary file beside it that is flushed and renamed over it.
  void moveTo(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  bool moved_ = false;
};

}  // namespace qzv::printing
