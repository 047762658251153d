// The song PDF generator over the song engine, and the write of saved PDFs.
#include "printing/output/song_pdf_output.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>

#include "settings/diagram_colors.h"
#include "core/product.h"
#include "diagnostics/file_io.h"
#include "settings/app_preferences.h"
#include "settings/theme_data.h"
#include "printing/compose/page_formats.h"

namespace qzv::printing {

// Binds a song and its print settings into a function that makes the PDF for a given page format,
// and puts finished PDFs in their place on disk. `buildSongPdfGenerator` settles the diagram
// colours and voicings once; each call of its result then fills a request, runs a new engine on a
// new document and returns the bytes. Bytes in memory are saved with `writePdfFile`, while
// `BuiltPdfFile` reserves a file that is filled through its path and then moved to the target.
DiagramColorPreferences lightThemeDiagramColors(const settings::AppPreferences& p) {
  // Both themes are built but only the light one's scheme is read, so a dark interface still
  // prints with light colours.
  const settings::ColorScheme scheme =
      settings::buildAppThemes(p.lightThemeId, p.darkThemeId, p.themeMode).light.scheme;
  const settings::DiagramColorSet set = settings::chordDiagramPalette(scheme, p.chordColorBassLight, settings::Brightness::light,
                                                                  p.chordColorRootLight, p.chordColorDotLight);
  // The last value records whether the user chose the dot colour, which the colour alone could not
  // tell.
  return {PdfColor::argb(set.root), PdfColor::argb(set.bass), PdfColor::argb(set.dot), p.chordColorDotLight.has_value()};
}

const chordpro::SectionLabels& songPrintSectionLabels() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for each engine. The labels are matched by position.
  static const chordpro::SectionLabels labels{"VERSE", "CHORUS", "PRE-CHORUS", "BRIDGE", "INTRO", "OUTRO", "TAB", "GRID"};
  return labels;
}

SongPdfGenerator buildSongPdfGenerator(SongPrintInput song, settings::PrintSettings print,
                                       std::shared_ptr<const chordpro::DisplaySettings> display,
                                       settings::AppPreferences prefs, std::vector<settings::PdfFontChoice> choices,
                                       PrintChordVoicings voicings) {
  // Without diagrams the voicings are dropped before the capture, so the generator does not carry
  // them.
  if (print.chordDiagramPosition == settings::ChordDiagramPosition::off) voicings = {};
  const DiagramColorPreferences diagramColors = lightThemeDiagramColors(prefs);
  // The generator owns what it captures and changes none of it, so it can outlive the caller's
  // objects and be called again with another format. The colours are worked out above because
  // `prefs` is moved from here.
  return [song = std::move(song), print = std::move(print), display = std::move(display), prefs = std::move(prefs),
          choices = std::move(choices), voicings = std::move(voicings), diagramColors](const PdfPageFormat& format) {
    SongPdfRequest r;
    r.text = song.text;
    r.print = print;
    r.display = display ? display : chordpro::DisplaySettings::defaults();
    r.pageFormat = format;
    // Reads the display settings just resolved, so it must follow the line that replaces a null
    // pointer with the defaults.
    r.diagramFontScale = r.display->chordDiagramFontScale;
    r.voicingsByName = voicings.byName;
    r.diagramNameBelow = prefs.chordDiagramNameBelow;
    r.notation = prefs.chordNotation;
    r.fallbackKey = song.key;
    r.voicingsByOccurrence = voicings.byOccurrence;
    r.fontChoices = choices.empty() ? settings::builtInPdfFontChoices() : choices;
    r.numberSectionLabels = prefs.numberSectionLabels;
    r.untransposedKey = song.sourceKey;
    r.fingerNumbers = prefs.showFingerNumbersInSongPreviewAndPdf;
    r.hashComments = prefs.showHashComments;
    r.voicingSubscripts = prefs.showVoicingSubscripts;
    r.sourceDrivenSpacing = prefs.sourceDrivenSpacing;
    r.coloredDiagrams = prefs.coloredChordDiagramsInSongPreviewAndPdf;
    r.diagramColorPreferences = diagramColors;
    PdfDocument document;
    SongPdfEngine(songPrintSectionLabels()).appendSongTo(document, std::move(r));
    return document.save(song.title);
  };
}

std::filesystem::path withPdfExtension(std::filesystem::path chosen) {
  std::string name = chosen.string();
  // Names shorter than four characters are compared whole. "Score.PDF" stays as it is and
  // "Score.v2" becomes "Score.v2.pdf": the ending is added and never replaces another.
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
  // The cast is needed because `tolower` is undefined for negative values, which bytes of a UTF-8
  // name can be where `char` is signed.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail != ".pdf") chosen += ".pdf";
  return chosen;
}

void writePdfFile(const std::filesystem::path& target, const std::string& bytes) {
  diagnostics::fileio::replaceAtomically(target, bytes);
}

std::filesystem::path BuiltPdfFile::defaultFolder() {
  return std::filesystem::path(g_get_user_cache_dir()) / core::kApplicationId / "built-pdf";
}

BuiltPdfFile::BuiltPdfFile(const std::filesystem::path& folder) {
  // A name no other file has, made with the mode (and the user's mask) that a saved PDF gets when
  // it is written in place, since the file may become the saved one as it is.
  static std::atomic<unsigned> made{0};
  std::random_device random;
  std::filesystem::create_directories(folder);
  // The process id, the counter and the random number keep names apart, and `O_EXCL` makes the
  // check and the creation one step. Only a name already taken is tried again, up to nine attempts
  // in all; another error throws at once, with no file left to remove.
  for (int attempt = 0;; ++attempt) {
    path_ = folder / ("tamberlo-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-" +
                      std::to_string(random()) + ".pdf");
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    if (errno != EEXIST || attempt == 8) {
      throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
    }
  }
}

BuiltPdfFile::~BuiltPdfFile() {
  // After a copy to another file system `moved_` is still false, so the source file is removed
  // here as well.
  if (!moved_) ::unlink(path_.c_str());
}

void BuiltPdfFile::moveTo(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) == 0) {
    moved_ = true;
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    // The file already stands at the target, so a folder that cannot be opened is not reported as
    // a failure.
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
    return;
  }
  // `EXDEV` means that the target is on another file system, where a rename cannot reach. With
  // other errors the target is untouched and the built file stays at `path_`.
  if (errno != EXDEV) throw std::system_error(errno, std::generic_category(), "cannot replace " + target.string());
  diagnostics::fileio::replaceAtomicallyWithFile(target, path_);
}

}  // namespace qzv::printing
