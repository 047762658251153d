// The PDF content of one song: the title block, the running header and footer, and one painter per
// kind of layout block (the chord-over-lyric line among them). All read the song's layout context.
#pragma once

#include <string>
#include <vector>

#include "printing/engine/song_layout_context.h"

namespace qzv::printing {

// ---- Title block ----

enum class TitleLineRole { title, artist, keyCapo, albumDuration, credit, copyright };
struct TitleLine {
  TitleLineRole role;
  std::string text;
  bool operator==(const TitleLine&) const = default;
};
// The lines of the song's title block as the print settings switch them on: title, artist,
// "Key: G (original: A) / Capo 2", album and duration, composer, lyricist, arranger, "© ...".
std::vector<TitleLine> titleBlockLines(const chordpro::SongHeaderMeta& meta, const std::optional<std::string>& untransposedKey,
                                       chordpro::ChordNotation notation, const settings::PrintSettings& print);
// The title block: its lines, then a space and the separator rule; empty without lines.
std::vector<PdfContent> buildSongTitleBlock(const SongLayoutContext& ctx);

// ---- Header and footer ----

// The page's number counted from the first page after the song's page offset, and the total shown.
int sectionPageNumber(const SongLayoutContext& ctx, const PdfPageContext& page);
int sectionPageTotal(const SongLayoutContext& ctx, const PdfPageContext& page);
// Null when the page has neither header text nor diagrams at the top of the page.
PdfContent buildSongPageHeader(const SongLayoutContext& ctx, const PdfPageContext& page);
// Null when the page has neither footer nor diagrams at the bottom of the page.
PdfContent buildSongPageFooter(const SongLayoutContext& ctx, const PdfPageContext& page);

// ---- Blocks ----

PdfContent paintLayoutBlock(const SongLayoutContext& ctx, const LayoutBlock& block);

// One chord-over-lyric piece of a line: the chord row of height `chordRow` (the chord with
// `chordPad` after it; with `chordShown` false its text holds the row's width unpainted; no row
// without a chord text), then `gap`, then the lyric dropped by `drop`, all padded by `rightPad` on
// the right. It lays out and paints as padding around a column of a fixed-height box, a gap box and
// a shifted text would, as one node instead of eight (a book builds thousands).
struct ChordLyricPiece {
  PdfContent chord;  // none: the line shows no chords
  bool chordShown = true;
  double chordRow = 0, chordPad = 0;
  std::optional<double> gap;
  PdfContent lyric;  // none: no lyric under the chord
  double drop = 0, rightPad = 0;
};
PdfContent pdfChordLyricPiece(ChordLyricPiece piece);
PdfContent paintLyricLine(const SongLayoutContext& ctx, const LyricLineBlock& line);
PdfContent paintSectionLabel(const SongLayoutContext& ctx, const SectionLabelBlock& block);
PdfContent paintCommentBlock(const SongLayoutContext& ctx, const CommentBlock& block);
PdfContent paintGridBlock(const SongLayoutContext& ctx, const GridRowBlock& row);
PdfContent paintChordDiagramBlock(const SongLayoutContext& ctx, const ChordDiagramBlock& block);
PdfContent chordDiagramForDefinition(const SongLayoutContext& ctx, const chordpro::ChordDefinition& definition);
std::string_view barLineSymbol(chordpro::GridBarType bar);
std::string stripLeadingAsterisk(std::string_view text);

// The band of chord diagrams at the top or bottom of the song or page (null without diagrams).
PdfContent diagramBand(const SongLayoutContext& ctx);

}  // namespace qzv::printing
