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
