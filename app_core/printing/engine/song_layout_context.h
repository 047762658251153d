// Everything prepared for one song on PDF pages: the inputs of `SongPdfEngine::appendSongTo`, the
// parsed song and its blocks, the used chord voicings, scale, margins, column width, styles, loaded
// fonts and colours. Made once per song and read by every page builder; the document's builders
// hold it until the document is saved.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/music/notes.h"
#include "chordpro/music/print_voicings.h"
#include "chordpro/parsed_song.h"
#include "chordpro/records/display_settings.h"
#include "chords/chord_records.h"
#include "printing/compose/header_footer_template.h"
#include "printing/engine/layout_blocks.h"
#include "printing/engine/pdf_build_log.h"
#include "printing/engine/pdf_font_families.h"
#include "printing/pdf/pdf_document.h"
#include "settings/print_settings.h"
#include "settings/stored_settings.h"

namespace qzv::printing {

using VoicingsByName = std::map<std::string, chords::ChordVoicing, std::less<>>;
using VoicingsByOccurrence = std::map<int, chords::ChordVoicing>;

// Where a song's pages stand in a book and how they are numbered: pages in front of the song's page
// numbering, the total shown (none: the document's page count), and the index of its first page in
// the document (none: the page it was appended at). A book lays each song out alone first and tells
// it its place afterwards: the page builders read the place as the document is saved.
struct SongPagePlacement {
  int pageOffset = 0;
  std::optional<int> pageTotal;
  std::optional<int> firstPage;
};

// The chord-diagram colours of the light theme (the user's, else the theme's palette); each one not
// given takes the built-in colour: root amber, bass violet, tone green.
struct DiagramColorPreferences {
  std::optional<PdfColor> root, bass, dot;
  bool dotChosen = false;  // the dot colour is the user's (monochrome output keeps it)
  bool operator==(const DiagramColorPreferences&) const = default;
};

// The inputs of one song's pages.
struct SongPdfRequest {
  std::string text;
  // The text already parsed (a book keeps each song's parse for both of its passes); none: parsed here.
  std::shared_ptr<const chordpro::ParsedSong> parsed;
  settings::PrintSettings print;
  std::shared_ptr<const chordpro::DisplaySettings> display = chordpro::DisplaySettings::defaults();
  PdfPageFormat pageFormat;  // width and height; the format's own margins are not used
  double diagramFontScale = 0;
  VoicingsByName voicingsByName;  // empty when diagrams are off
  bool diagramNameBelow = false;
  chordpro::ChordNotation notation = chordpro::ChordNotation::western;
  std::optional<std::string> fallbackKey;      // shown when the text has no key
  VoicingsByOccurrence voicingsByOccurrence;
  std::vector<settings::PdfFontChoice> fontChoices = settings::builtInPdfFontChoices();
  bool numberSectionLabels = false;
  std::optional<std::string> untransposedKey;  // the key before transposition
  bool fingerNumbers = false;
  bool hashComments = false;
  bool voicingSubscripts = true;
  bool sourceDrivenSpacing = true;
  std::optional<HeaderFooterValues> headerFooterValues;
  bool coloredDiagrams = false;
  DiagramColorPreferences diagramColorPreferences;
  // Named options.
  PdfFontRef firstFallbackFont;       // none: the monospace font
  std::shared_ptr<const SongPagePlacement> placement;  // none: numbered from the document's first page
  std::shared_ptr<PdfFontCache> fontCache;  // shared by the songs of a book; none: a fresh one
  std::shared_ptr<PdfBuildLog> log;         // keeps the debug events of a build off the main thread

  // Whether `other` gives the same pages (the parse, placement, font cache and log aside).
  bool sameLayoutAs(const SongPdfRequest& other) const;
};

struct DiagramColors {
  std::optional<PdfColor> line, background, dot, root, bass;
  bool dotsMatchLines = false;
};

using UsedVoicings = chordpro::SongChordsForPrint<chords::ChordVoicing>;

struct SongLayoutContext {
  SongPdfRequest in;
  std::vector<PdfFontRef> fallbackFonts;
  std::shared_ptr<const chordpro::ParsedSong> song;
  chordpro::SongHeaderMeta meta;
  std::vector<LayoutBlock> blocks;
  UsedVoicings used;                       // voicing numbers empty when subscripts are off
  double scale = 1;
  double diagramScale = 1;                 // chordDiagramScale × scale
  PdfInsets margins;
  double columnWidth = 0;
  double contentWidth = 0;
  int columns = 1;
  std::shared_ptr<PdfFontCache> fonts;
  DiagramColors diagramColors;
  PdfColor diagramNameColor;
  PdfFontRef diagramNameFont;
  double fittedChartScale = 1;
  double sideScale = 1;
  int sideDiagramsPerColumn = 1;
  double sideWidth = 0;
  HeaderFooterValues headerFooterValues;

  static constexpr PdfColor accent() { return {77 / 255.0, 139 / 255.0, 111 / 255.0, 1}; }
  static constexpr PdfColor ink() { return {30 / 255.0, 32 / 255.0, 28 / 255.0, 1}; }

  bool monochrome() const { return in.print.printMonochrome; }
  const chordpro::DisplaySettings& display() const { return *in.display; }
  // The family loaded under `name`, else the default family; fails with "No font loaded for
  // family=<name> and no fallback" when neither is loaded.
  const PdfFontFamily& loadedFontFamily(const std::optional<std::string>& name) const;
  // The face of a style (its family, bold and italic).
  const PdfFontRef& faceOf(const chordpro::SongTextStyle& style) const;
  // The ink colour in monochrome; else the style colour; else `fallback` (none: black).
  std::optional<PdfColor> resolveStyleColor(std::optional<chordpro::ArgbColor> color,
                                            std::optional<PdfColor> fallback) const;
  // A text style of the song: face, size, colour, the song's fallback fonts.
  PdfTextStyle textStyle(const PdfFontRef& face, double size, std::optional<PdfColor> color) const;
};

// The blocks of a text the parser rejects: one plain lyric line per text line.
std::vector<LayoutBlock> plainLineBlocks(std::string_view text);

}  // namespace qzv::printing
