// Painters of the title block, header, footer and every layout block of a song.
#include "printing/compose/song_painters.h"

#include <algorithm>
#include <cmath>

#include "chordpro/music/chord_name.h"
#include "chords/symbol_voicings.h"
#include "chordpro/text_util.h"
#include "printing/compose/print_colors.h"
#include "printing/engine/chord_diagrams.h"
#include "printing/engine/layout_estimates.h"

namespace qzv::printing {

using chordpro::SongTextStyle;
using settings::ChordDiagramPosition;

namespace {


// Turns a song's metadata and layout blocks into PDF content nodes, with sizes, colours and
// switches read from the shared layout context, which stays unchanged. The title block first
// becomes plain lines with roles and then styled text. Page headers and footers are built per
// page, because their text and numbers depend on the page. Each layout block goes through one
// dispatcher, which picks its painter and then adds the side inset and the leading below. Null
// content means that there is nothing to place, while a zero-sized box stands for a block that
// prints nothing.
PdfContent gap(double height) { return pdfBox(0.0, height); }

// Text of white space alone counts as missing, so a blank album or credit leaves no line behind.
bool present(const std::optional<std::string>& text) { return text && !chordpro::trim(*text).empty(); }

}  // namespace

// ---- Title block ----

std::vector<TitleLine> titleBlockLines(const chordpro::SongHeaderMeta& meta, const std::optional<std::string>& untransposed,
                                       chordpro::ChordNotation notation, const settings::PrintSettings& print) {
  std::vector<TitleLine> lines;
  if (print.showTitle && meta.title && !meta.title->empty()) lines.push_back({TitleLineRole::title, *meta.title});
  if (print.showArtist && meta.artist && !meta.artist->empty()) lines.push_back({TitleLineRole::artist, *meta.artist});
  long long capo = 0;
  // Text that does not parse as an integer leaves the capo at 0, which prints nothing. The reset
  // also covers a value written before the parse failed.
  if (meta.capo && !chordpro::parseInteger(chordpro::trimView(*meta.capo), capo)) capo = 0;
  if (print.showKeyCapo) {
    if (meta.key && !meta.key->empty()) {
      std::string text = "Key: " + chordpro::formatChordForNotation(*meta.key, notation);
      // The keys are compared as written, before either is put into the chosen notation. A song in
      // G moved from A reads "Key: G (original: A)", and one that was not moved reads just "Key:
      // G".
      if (untransposed && !untransposed->empty() && *untransposed != *meta.key) {
        text += " (original: " + chordpro::formatChordForNotation(*untransposed, notation) + ")";
      }
      if (capo >= 1) text += " / Capo " + std::to_string(capo);
      lines.push_back({TitleLineRole::keyCapo, text});
    } else if (capo > 0) {
      // Without a key the capo gets a line of its own, so "2" prints as "Capo: 2". Zero and
      // negative numbers print nothing in either branch.
      lines.push_back({TitleLineRole::keyCapo, "Capo: " + std::to_string(capo)});
    }
  }
  if (print.showMeta) {
    std::vector<std::string> parts;
    if (present(meta.album)) parts.push_back(chordpro::trim(*meta.album));
    if (present(meta.duration)) parts.push_back("Duration: " + chordpro::trim(*meta.duration));
    if (!parts.empty()) {
      // The bullet stands only between two parts, so an album or a duration alone prints without
      // it.
      lines.push_back({TitleLineRole::albumDuration, parts.size() == 2 ? parts[0] + "  •  " + parts[1] : parts[0]});
    }
    const std::pair<const char*, const std::optional<std::string>*> credits[] = {
        {"Composer: ", &meta.composer}, {"Lyricist: ", &meta.lyricist}, {"Arranger: ", &meta.arranger}};
    for (const auto& [prefix, value] : credits) {
      if (present(*value)) lines.push_back({TitleLineRole::credit, prefix + chordpro::trim(**value)});
    }
    if (present(meta.copyright)) {
      std::string text = chordpro::trim(*meta.copyright);
      // rfind with position 0 tests only the start of the text. "2001 Name" becomes "© 2001 Name",
      // and a text that already begins with the sign keeps just that one.
      if (text.rfind("©", 0) != 0) text = "© " + text;
      lines.push_back({TitleLineRole::copyright, text});
    }
  }
  return lines;
}

std::vector<PdfContent> buildSongTitleBlock(const SongLayoutContext& ctx) {
  const auto& d = ctx.display();
  const double s = ctx.scale;
  // Every face is resolved first: a missing family stops the song even when its line is off.
  const PdfFontRef& titleFace = ctx.faceOf(d.titleStyle);
  const PdfFontRef& metaFace = ctx.faceOf(d.metadataStyle);
  const PdfFontRef& keyFace = ctx.faceOf(d.keyCapoStyle);
  std::vector<PdfContent> out;
  for (const TitleLine& line : titleBlockLines(ctx.meta, ctx.in.untransposedKey, ctx.in.notation, ctx.in.print)) {
    // These defaults serve the artist and credit lines. The switch below replaces them for the
    // other roles, and style, face and size have to change together there, or a line would mix two
    // styles.
    const SongTextStyle* style = &d.metadataStyle;
    const PdfFontRef* face = &metaFace;
    double size = d.metadataStyle.fontSizeForLayout() * s;
    switch (line.role) {
      case TitleLineRole::title:
        style = &d.titleStyle;
        face = &titleFace;
        size = d.titleStyle.fontSizeForLayout() * s;
        break;
      case TitleLineRole::keyCapo:
      case TitleLineRole::albumDuration:
        style = &d.keyCapoStyle;
        face = &keyFace;
        size = d.keyCapoStyle.fontSizeForLayout() * s;
        break;
      case TitleLineRole::copyright: size = std::max(1.0, d.metadataStyle.fontSizeForLayout() - 2) * s; break;
      default: break;
    }
    PdfTextStyle text = ctx.textStyle(*face, size, ctx.resolveStyleColor(style->color, std::nullopt));
    // The style holds line height as a multiple of the size, while the text style takes the extra
    // space in points. A height of 1.2 at size 20 adds 4, and a height below 1 adds nothing.
    text.lineSpacing = std::max(0.0, (style->lineHeightForLayout() - 1) * size);
    out.push_back(pdfText(line.text, text));
  }
  // Leaving before the gap and rule keeps a song without title lines from starting with a stray
  // separator.
  if (out.empty()) return out;
  out.push_back(gap(6 * s));
  if (ctx.in.print.showHeaderSeparator) {
    out.push_back(pdfRule(0.5, kRuleGrey));
    out.push_back(gap(6 * s));
  }
  return out;
}

// ---- Header and footer ----

int sectionPageNumber(const SongLayoutContext& ctx, const PdfPageContext& page) {
  // With an offset of 5, page number 5 shows as 1 and 7 shows as 3. Without a placement the offset
  // is 0, so the shown number is the page number plus one.
  return page.pageNumber - (ctx.in.placement ? ctx.in.placement->pageOffset : 0) + 1;
}

int sectionPageTotal(const SongLayoutContext& ctx, const PdfPageContext& page) {
  // The placement's total wins when it has one. Otherwise the page count of the whole document is
  // shown.
  return ctx.in.placement && ctx.in.placement->pageTotal ? *ctx.in.placement->pageTotal : page.pagesCount;
}

namespace {

PdfTextStyle headerFooterStyle(const SongLayoutContext& ctx) {
  // The size of 11 is not multiplied by the song's scale, so running text keeps its size when a
  // song is shrunk to fit.
  return ctx.textStyle(ctx.loadedFontFamily(ctx.display().metadataStyle.fontFamily).regular, 11, kHeaderGrey);
}

std::string expandForPage(const SongLayoutContext& ctx, const std::string& text, const PdfPageContext& page) {
  // The total is passed before the page number. Both are integers, so swapping them would still
  // compile and print "5 of 2" for "2 of 5".
  return expandHeaderFooterTemplate(
      text, ctx.headerFooterValues.withPageAndTotal(sectionPageTotal(ctx, page), sectionPageNumber(ctx, page)));
}

}  // namespace

PdfContent buildSongPageHeader(const SongLayoutContext& ctx, const PdfPageContext& page) {
  std::vector<PdfContent> parts;
  const auto& print = ctx.in.print;
  if (print.showHeaderFooter && !print.headerText.empty()) {
    const std::string text = expandForPage(ctx, print.headerText, page);
    // A template can expand to nothing. Its rule and gaps are then left out too, so no empty band
    // takes space from the page.
    if (!text.empty()) {
      parts.push_back(pdfText(text, headerFooterStyle(ctx)));
      parts.push_back(gap(4));
      parts.push_back(pdfRule(0.5, kRuleGrey));
      parts.push_back(gap(6));
    }
  }
  // The diagrams have their own setting and appear even when the header and footer are switched
  // off.
  if (print.chordDiagramPosition == ChordDiagramPosition::topOfPage) {
    if (PdfContent band = diagramBand(ctx)) parts.push_back(band);
  }
  return parts.empty() ? nullptr : pdfColumn(std::move(parts));
}

PdfContent buildSongPageFooter(const SongLayoutContext& ctx, const PdfPageContext& page) {
  std::vector<PdfContent> parts;
  const auto& print = ctx.in.print;
  if (print.chordDiagramPosition == ChordDiagramPosition::bottomOfPage) {
    if (PdfContent band = diagramBand(ctx)) parts.push_back(band);
  }
  // Unlike the header, the footer is drawn even without text, because it may still have to carry
  // the page count.
  if (print.showHeaderFooter) {
    parts.push_back(gap(6));
    parts.push_back(pdfRule(0.5, kRuleGrey));
    parts.push_back(gap(4));
    std::vector<PdfContent> row;
    const std::string text = expandForPage(ctx, print.footerText, page);
    if (!text.empty()) row.push_back(pdfText(text, headerFooterStyle(ctx)));
    // The spacer takes the free width between the text and the count, which puts the count at the
    // right edge even when there is no text on the left.
    row.push_back(pdfSpacer());
    // The test reads the template before expansion, since afterwards a page number is just digits.
    // A template that places the page or total itself does not get a second count.
    if (!mentionsPageOrTotal(print.footerText)) {
      row.push_back(pdfText(std::to_string(sectionPageNumber(ctx, page)) + " / " +
                                std::to_string(sectionPageTotal(ctx, page)),
                            headerFooterStyle(ctx)));
    }
    parts.push_back(pdfRow(std::move(row), PdfAlign::end));
  }
  return parts.empty() ? nullptr : pdfColumn(std::move(parts));
}

// ---- Blocks ----

std::string_view barLineSymbol(chordpro::GridBarType bar) {
  // There is no default case, so a compiler can warn about a bar type added later. A value outside
  // the enum falls through to the plain bar after the switch.
  switch (bar) {
    case chordpro::GridBarType::single: return "|";
    case chordpro::GridBarType::doubleBar: return "||";
    case chordpro::GridBarType::endBar: return "|.";
    case chordpro::GridBarType::repeatStart: return "|:";
    case chordpro::GridBarType::repeatStop: return ":|";
    case chordpro::GridBarType::repeatBoth: return ":|:";
  }
  return "|";
}

// Only one asterisk is removed, so "*N.C." gives "N.C." and "**x" gives "*x". The result is a copy
// that does not depend on the caller's buffer.
std::string stripLeadingAsterisk(std::string_view text) {
  return std::string(!text.empty() && text.front() == '*' ? text.substr(1) : text);
}

namespace {

SongTextStyle chordStyleOf(const SongLayoutContext& ctx) {
  // The style is copied because the fallback family is written into it, and the display settings
  // must stay as they are.
  SongTextStyle style = ctx.display().chordSymbolStyle;
  if (!style.fontFamily) style.fontFamily = ctx.display().chordSymbolFontFamily;
  return style;
}

// A voicing chosen for this one occurrence goes before the one shared by all chords of that name.
// The pointer refers into the context's maps, so it holds only as long as their entries do. Null
// means that the chord has to be printed as text.
const chords::ChordVoicing* voicingFor(const SongLayoutContext& ctx, const LayoutSegment& seg) {
  if (seg.occurrenceId) {
    if (auto it = ctx.in.voicingsByOccurrence.find(*seg.occurrenceId); it != ctx.in.voicingsByOccurrence.end()) {
      return &it->second;
    }
  }
  if (!seg.chord) return nullptr;
  if (auto it = ctx.in.voicingsByName.find(*seg.chord); it != ctx.in.voicingsByName.end()) return &it->second;
  return nullptr;
}

int voicingNumberOf(const SongLayoutContext& ctx, const std::optional<int>& occurrence) {
  // A chord without an occurrence, or one without an entry, counts as voicing 1.
  if (!occurrence) return 1;
  const auto& numbers = ctx.used.voicingNumberByOccurrence;
  auto it = numbers.find(*occurrence);
  return it == numbers.end() ? 1 : it->second;
}

// Only these four ASCII characters match. The bytes of a multi-byte UTF-8 character never do, so
// testing a string's first or last byte cannot split such a character.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The chord-over-lyric piece as one node; its sums and maxima run in the order of the nodes it
// stands for, so that every position comes out the same to the last bit.
class ChordLyricNode : public PdfNode {
 public:
  explicit ChordLyricNode(ChordLyricPiece piece) : p_(std::move(piece)) {}

  // The width is the wider of the two rows plus the right padding, and the height is their sum. A
  // chord 20 wide with 5 of padding over a lyric 30 wide, with a right padding of 6, gives 36. A
  // chord row of 10, a gap of 2 and a lyric 14 high give 26. The lyric's drop is not counted in
  // the height.
  PdfSize layout(PdfLayoutContext& layout, double maxWidth) override {
    // An unbounded width is passed on as it is. A bounded one is held at zero or more, so padding
    // wider than the space cannot give the children a negative width.
    const double inner = std::isfinite(maxWidth) ? std::max(0.0, maxWidth - p_.rightPad) : maxWidth;
    double width = 0, height = 0;
    auto add = [&](PdfSize s) {
      width = std::max(width, s.width);
      height += s.height;
    };
    if (p_.chord) {
      const double chordWidth = std::isfinite(inner) ? std::max(0.0, inner - p_.chordPad) : inner;
      // An unpainted chord is laid out too, since its width still counts, but it takes no chord
      // padding.
      const PdfSize s = p_.chord->layout(layout, p_.chordShown ? chordWidth : inner);
      add({p_.chordShown ? s.width + p_.chordPad : s.width, p_.chordRow});
    }
    if (p_.gap) add({0.0, *p_.gap});
    if (p_.lyric) add(p_.lyric->layout(layout, inner));
    size_ = {width + p_.rightPad, height};
    return size_;
  }

  // The steps down must match those in layout(): the chord row and then the gap, with each skipped
  // under the same condition. The children are painted with what layout() worked out for them, so
  // it has to run first.
  void paint(cairo_t* cr, double x, double y) const override {
    double cy = y;
    if (p_.chord) {
      if (p_.chordShown) p_.chord->paint(cr, x, cy);
      cy += p_.chordRow;
    }
    if (p_.gap) cy += *p_.gap;
    if (p_.lyric) p_.lyric->paint(cr, x, cy + p_.drop);
  }

 private:
  ChordLyricPiece p_;
};

}  // namespace

PdfContent pdfChordLyricPiece(ChordLyricPiece piece) { return std::make_shared<ChordLyricNode>(std::move(piece)); }

// Each segment becomes a piece with the chord over its text, pieces that touch inside a word are
// joined in a row, and the finished words go into a wrapping row. Chords appear as names, or as
// small diagrams when diagrams stand at the top of the line. Attachments follow after the last
// word.
PdfContent paintLyricLine(const SongLayoutContext& ctx, const LyricLineBlock& line) {
  const auto& print = ctx.in.print;
  const auto& d = ctx.display();
  const double s = ctx.scale;
  // Attachments keep a line alive even when chords and lyrics are both switched off.
  if (!print.showChords && !print.showLyrics && line.attachments.empty()) return pdfBox(0.0, 0.0);
  const SongTextStyle& lyricStyle = styleOrKind(line.style, line.kind, d);
  const SongTextStyle chordStyle = chordStyleOf(ctx);
  const PdfFontRef& lyricFace = ctx.faceOf(lyricStyle);
  const PdfFontRef& chordFace = ctx.faceOf(chordStyle);
  bool showsChords = false, showsLyrics = false;
  for (const auto& seg : line.segments) {
    // Whether a chord row exists is decided for the line as a whole. If any segment shows a chord,
    // the others reserve the same row, which keeps all lyrics on one baseline.
    showsChords |= print.showChords && seg.chord.has_value();
    showsLyrics |= print.showLyrics && !seg.text.empty();
  }
  if (!showsChords && !showsLyrics && line.attachments.empty()) return pdfBox(0.0, 0.0);

  const double E = chordStyle.fontSizeForLayout() * s;
  const double F = lyricStyle.fontSizeForLayout() * s;
  const double spacing = chordSpacingOf(d);
  const double J = E - chordRowOverlap(E, spacing, F);
  const double G = chordLyricGap(spacing, F);
  const double drop = 0.077 * F;
  const bool inLine = print.chordDiagramPosition == ChordDiagramPosition::topOfLine;
  // Inline diagrams are capped by the usable column width. A width of 200 without inset gives 0.94
  // * 200 / 48.5, about 3.88. Below 40 the width counts as 40, so the cap never falls under about
  // 0.78.
  const double k = inLine ? std::min(ctx.diagramScale,
                                     0.94 * std::max(40.0, std::max(36.0, ctx.columnWidth - 2 * sectionKindInset(line.kind, d) * s)) / 48.5)
                          : ctx.diagramScale;
  const PdfTextStyle chordText = ctx.textStyle(chordFace, E, ctx.resolveStyleColor(chordStyle.color, SongLayoutContext::accent()));
  const PdfTextStyle lyricText = ctx.textStyle(lyricFace, F, ctx.resolveStyleColor(lyricStyle.color, std::nullopt));
  // The space width is a fraction of the font size, with 0.3 standing in when the style has no
  // loaded face.
  const double spaceWidth = lyricFace ? lyricFace->spaceWidth : 0.3;

  auto chordLabel = [&](const std::string& chord, const std::optional<int>& occurrence) {
    // Only real chord names are put into the chosen notation and numbered by voicing. Other text
    // in chord position, such as "*N.C.", prints as written without its leading asterisk.
    if (chordpro::isChordName(chord)) {
      return chordpro::chordSubscriptSuffix(chordpro::formatChordForNotation(chord, ctx.in.notation),
                                            voicingNumberOf(ctx, occurrence));
    }
    return stripLeadingAsterisk(chord);
  };

  bool hasInlineDiagram = false;
  for (const LineAttachment& attachment : line.attachments) {
    hasInlineDiagram = hasInlineDiagram || std::holds_alternative<InlineDiagramAttachment>(attachment);
  }
  // Inline diagrams are taller than text, so with one on the line everything aligns at the bottom
  // and the lyrics stand level with its lower edge.
  const PdfAlign cross = hasInlineDiagram ? PdfAlign::end : PdfAlign::start;
  // The segment columns of one word ("In[Em]firmary") stay together: the wrapping row breaks
  // only between words, never at a chord inside one.
  std::vector<PdfContent> pieces, word;  // the line's words so far, and the pieces of the last one
  pieces.reserve(line.segments.size() + line.attachments.size());
  // A word of one piece goes in directly, and several pieces are wrapped in a row that the line
  // can only move as a whole. The clear is needed because moving out of front() leaves an emptied
  // element in the vector.
  const auto endWord = [&] {
    if (word.size() == 1) pieces.push_back(std::move(word.front()));
    else if (!word.empty()) pieces.push_back(pdfRow(std::move(word), cross));
    word.clear();
  };
  bool previousEndsInWord = false;
  for (const LayoutSegment& seg : line.segments) {
    const bool chordShown = print.showChords && seg.chord.has_value();
    const bool textShown = print.showLyrics && !seg.text.empty();
    if (!chordShown && !textShown) continue;
    // In "In[Em]firmary" the first text ends in a letter and the next begins with one, so they
    // join. In "the [G]house" the space ends the word. A chord without text resets the flag, so
    // the line may break after it. front() and back() need non-empty text, which textShown has
    // already established.
    const bool continuesWord = previousEndsInWord && textShown && !isWhiteSpace(seg.text.front());
    previousEndsInWord = textShown && !isWhiteSpace(seg.text.back());
    std::string stripped;
    // Bar marks, slashes and colons do not count as lyrics. Text such as " | " therefore ends up
    // empty and is spaced like a bar rather than a word.
    for (char c : seg.text) {
      if (c != '|' && c != '/' && c != ':') stripped += c;
    }
    stripped = chordpro::trim(stripped);
    const bool realLyric = print.showLyrics && !stripped.empty();
    const bool barOnly = !chordShown && !chordpro::trim(seg.text).empty() && stripped.empty();
    const bool blankUnderChord = chordShown && !seg.text.empty() && chordpro::isBlank(seg.text);
    const bool keepTogether = seg.joinsNext && realLyric;
    // When the lyric runs on into the next segment, the space goes after the chord instead of
    // after the whole piece. The syllables can touch while neighbouring chords stay apart.
    const double togetherPad = keepTogether ? 0.5 * E : 0;

    // Trailing white space is cut from the drawn text and given back as right padding. "la" with
    // two spaces at size 12 and a space width of 0.3 adds 2 * 0.3 * 12 = 7.2. A tab counts as one
    // space.
    std::string text = seg.text;
    std::size_t trailing = 0;
    while (!text.empty() && isWhiteSpace(text.back())) {
      text.pop_back();
      ++trailing;
    }
    const bool lyricShown = showsLyrics && textShown && !text.empty();
    double gapAfter;
    // The order decides: a chord over blanks keeps its wide gap even with inline diagrams. With a
    // chord size of 10, a chord over a word gets 5 and one over blanks gets 8. The blanks still
    // add their own width, so two of them at 3.6 each make 15.2 in all.
    if (blankUnderChord) gapAfter = 0.8 * E;
    else if (keepTogether) gapAfter = 0;
    else if (inLine) gapAfter = 6 * s;
    else if (chordShown && realLyric) gapAfter = 0.5 * E;
    else if (!chordShown && barOnly) gapAfter = 0.5 * E;
    else if (!chordShown) gapAfter = 0;
    else gapAfter = 0.8 * E;
    const double rightPad = gapAfter + static_cast<double>(trailing) * spaceWidth * F;
    PdfContent piece;
    if (!inLine) {
      ChordLyricPiece p;
      if (showsChords) {
        p.chordShown = chordShown;
        // The "x" is never painted. It gives a segment without a chord the same row as its
        // neighbours, so its lyric does not slide up.
        p.chord = chordShown ? pdfText(chordLabel(*seg.chord, seg.occurrenceId), chordText) : pdfText("x", chordText);
        p.chordRow = J;
        p.chordPad = togetherPad;
        // The gap belongs between two rows, so a line that shows only chords does not get it.
        if (showsLyrics && G > 0) p.gap = G;
      }
      if (lyricShown) p.lyric = pdfText(text, lyricText);
      p.drop = drop;
      p.rightPad = rightPad;
      piece = pdfChordLyricPiece(std::move(p));
    } else {
      std::vector<PdfContent> column;
      if (showsChords) {
        if (chordShown) {
          const chords::ChordVoicing* voicing = voicingFor(ctx, seg);
          // A diagram needs both a voicing and a real chord name. Otherwise the label is printed
          // in the same cell.
          PdfContent cell = voicing && chordpro::isChordName(*seg.chord)
                                ? buildChordDiagramCell(ctx, *seg.chord, *voicing, k, voicingNumberOf(ctx, seg.occurrenceId),
                                                        false, ctx.in.diagramNameBelow, false)
                                : pdfText(chordLabel(*seg.chord, seg.occurrenceId), chordText);
          column.push_back(pdfPadding({0, 0, togetherPad, 0}, cell));
        } else {
          // Holds the diagram row: an invisible copy of the line's first diagram.
          const LayoutSegment* model = nullptr;
          for (const auto& other : line.segments) {
            if (other.chord && voicingFor(ctx, other)) {
              model = &other;
              break;
            }
          }
          if (!model) {
            for (const auto& other : line.segments) {
              if (other.chord) {
                model = &other;
                break;
              }
            }
          }
          const chords::ChordVoicing* voicing = model ? voicingFor(ctx, *model) : nullptr;
          // If no chord on the line has a voicing, a box without width holds the diagram row by
          // height alone.
          column.push_back(voicing ? pdfInvisible(buildChordDiagramCell(ctx, *model->chord, *voicing, k, 1, false,
                                                                        ctx.in.diagramNameBelow, false))
                                   : pdfBox(0.0, inlineDiagramHeight(k, ctx.in.diagramFontScale)));
        }
        if (showsLyrics && G > 0) column.push_back(gap(G));
      }
      // The shift moves the lyric by the same drop that the single-node piece applies when it
      // paints.
      if (lyricShown) column.push_back(pdfShifted(pdfText(text, lyricText), 0, drop));
      piece = pdfPadding({0, 0, rightPad, 0}, pdfColumn(std::move(column)));
    }
    // The previous word must be closed before the new piece is added, or that piece would be
    // joined to it.
    if (!continuesWord) endWord();
    word.push_back(std::move(piece));
  }
  // The last word is still waiting at this point, since words are otherwise closed only when the
  // next one begins.
  endWord();
  for (const LineAttachment& attachment : line.attachments) {
    if (auto* diagram = std::get_if<InlineDiagramAttachment>(&attachment)) {
      pieces.push_back(pdfPadding({8 * s, 0, 0, 0}, chordDiagramForDefinition(ctx, diagram->definition)));
      continue;
    }
    std::vector<PdfContent> columns;
    // A continuation follows the same chord and lyric switches but has no reserved chord row. Its
    // columns align at the bottom instead, so texts with and without a chord stand level.
    for (const LayoutSegment& seg : std::get<ContinuationAttachment>(attachment).segments) {
      const bool chordShown = print.showChords && seg.chord.has_value();
      const bool textShown = print.showLyrics && !seg.text.empty();
      if (!chordShown && !textShown) continue;
      std::vector<PdfContent> column;
      if (chordShown) {
        std::string label = chordpro::formatChordForNotation(*seg.chord, ctx.in.notation);
        // The number is added by hand from the second voicing on, so a first voicing prints the
        // bare name.
        if (const int n = voicingNumberOf(ctx, seg.occurrenceId); n >= 2) label += chordpro::toSubscriptDigits(n);
        column.push_back(pdfText(label, chordText));
      }
      if (textShown) column.push_back(pdfText(seg.text, lyricText));
      columns.push_back(pdfColumn(std::move(column)));
    }
    if (!columns.empty()) pieces.push_back(pdfPadding({8 * s, 0, 0, 0}, pdfRow(std::move(columns), PdfAlign::end)));
  }
  if (pieces.empty()) return pdfBox(0.0, 0.0);
  // A tab line is read down its strings with the lines above and below it: it never wraps. Its block
  // was sized and wrapped as a unit before (tab_blocks.h); what is left wider is scaled to fit.
  if (line.kind == SType::tab) return pdfFitWidth(pdfWrap(std::move(pieces), cross));
  return pdfWrap(std::move(pieces), cross);
}

PdfContent paintSectionLabel(const SongLayoutContext& ctx, const SectionLabelBlock& block) {
  const double s = ctx.scale;
  const bool sd = ctx.in.sourceDrivenSpacing;
  // A hidden label still leaves a small gap so that sections stay apart, except where the source's
  // own blank lines set the spacing.
  if (!ctx.in.print.showSectionHeaders) return gap(sd ? 0 : 6 * s);
  const SongTextStyle& style = styleOrKind(block.style, block.kind, ctx.display());
  // Labels are bold whatever the style says, and only the italic setting is taken from it.
  const PdfFontRef& face = ctx.loadedFontFamily(style.fontFamily).face(true, style.italic);
  PdfContent text = pdfText(block.label, ctx.textStyle(face, style.fontSizeForLayout() * s,
                                                         ctx.resolveStyleColor(style.color, std::nullopt)));
  return sd ? text : pdfPadding({0, 10 * s, 0, 2 * s}, text);
}

PdfContent paintCommentBlock(const SongLayoutContext& ctx, const CommentBlock& block) {
  const double s = ctx.scale;
  const SongTextStyle& style = ctx.display().commentStyle;
  // Bold comes from the comment style, but italic comes from the block, so two comments in one
  // song can differ.
  const PdfFontRef& face = ctx.loadedFontFamily(style.fontFamily).face(style.bold, block.italic);
  PdfContent text = pdfText(block.text, ctx.textStyle(face, style.fontSizeForLayout() * s,
                                                        ctx.resolveStyleColor(style.color, std::nullopt)));
  if (block.boxed) {
    // The frame takes the style's colour when there is one and the grey otherwise. The final
    // value_or only unwraps the optional result.
    text = pdfFramed(text, PdfInsets::symmetric(4 * s, 1.5 * s), 0.7 * s,
                     ctx.resolveStyleColor(style.color, PdfColor::rgb(97, 97, 97)).value_or(PdfColor{}), 2 * s);
  }
  const double outer = ctx.in.sourceDrivenSpacing ? 0 : 2 * s;
  return pdfPadding({0, outer, 0, outer}, text);
}

PdfContent paintGridBlock(const SongLayoutContext& ctx, const GridRowBlock& row) {
  const double s = ctx.scale;
  const SongTextStyle& barStyle = styleForKind(SType::grid, ctx.display());
  const SongTextStyle chordStyle = chordStyleOf(ctx);
  // Bars and chords share the grid's size. The chord style adds its face and colour, but its own
  // size plays no part.
  const double size = barStyle.fontSizeForLayout() * s;
  const PdfTextStyle bar = ctx.textStyle(ctx.faceOf(barStyle), size, ctx.resolveStyleColor(barStyle.color, std::nullopt));
  const PdfTextStyle chord =
      ctx.textStyle(ctx.faceOf(chordStyle), size, ctx.resolveStyleColor(chordStyle.color, SongLayoutContext::accent()));
  // All slots in a row are as wide as its longest chord needs, counted in characters with a
  // minimum of 2. "Am7" as the longest at size 10 gives (3 + 2) * 10 * 0.55 = 27.5.
  std::size_t longest = 2;
  for (const auto& cell : row.cells) {
    if (!cell) continue;
    for (auto piece : chordpro::splitWhiteSpace(*cell)) {
      if (!piece.empty() && piece != ".") longest = std::max(longest, core::utf16Length(piece));
    }
  }
  const double slot = (static_cast<double>(longest) + 2) * size * 0.55;
  // A missing bar prints as a plain one, so a row of n cells gets n + 1 bars even when its list of
  // bars is shorter.
  auto barAt = [&](std::size_t i) { return std::string(i < row.bars.size() ? barLineSymbol(row.bars[i]) : "|"); };
  std::vector<PdfContent> items{pdfText(barAt(0), bar)};
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const auto pieces = row.cells[i] ? chordpro::splitWhiteSpace(*row.cells[i]) : std::vector<std::string_view>{};
    // An empty or missing cell still takes one slot, which keeps its bars from running together.
    if (pieces.empty()) items.push_back(pdfBox(slot, size));
    for (auto piece : pieces) {
      // A "." marks a beat without a new chord. It takes a full slot but prints nothing, so the
      // beats stay evenly spaced.
      items.push_back(piece.empty() || piece == "." ? pdfBox(slot, size) : pdfBox(slot, std::nullopt, pdfText(std::string(piece), chord)));
    }
    items.push_back(pdfText(barAt(i + 1), bar));
  }
  PdfContent content = pdfRow(std::move(items), PdfAlign::center);
  return ctx.in.sourceDrivenSpacing ? content : pdfPadding({0, 0, 0, 6 * s}, content);
}

PdfContent paintChordDiagramBlock(const SongLayoutContext& ctx, const ChordDiagramBlock& block) {
  const double s = ctx.scale;
  std::vector<PdfContent> cells;
  for (const auto& definition : block.definitions) cells.push_back(chordDiagramForDefinition(ctx, definition));
  return pdfPadding({0, 4 * s, 0, 4 * s}, pdfWrap(std::move(cells), PdfAlign::start, 8 * s, 4 * s));
}

PdfContent chordDiagramForDefinition(const SongLayoutContext& ctx, const chordpro::ChordDefinition& definition) {
  const std::string label = definition.display.value_or(definition.name);
  std::optional<chords::ChordVoicing> voicing;
  // A definition with keys gets no voicing and ends up as text. Among the others, the definition's
  // own frets go before the song's voicing of that name, so a shape written in the song is the one
  // drawn.
  if (!definition.keys) {
    if (definition.frets) {
      voicing = chords::chordDefinitionVoicing(definition);
    } else if (auto it = ctx.in.voicingsByName.find(definition.name); it != ctx.in.voicingsByName.end()) {
      voicing = it->second;
    }
  }
  if (voicing) {
    return buildChordDiagramCell(ctx, label, *voicing, ctx.diagramScale, 1, false, ctx.in.diagramNameBelow, false);
  }
  // Without a voicing the name is printed at verse size in the font and colour of diagram names,
  // so the chord is still mentioned.
  return pdfText(chordpro::formatChordForNotation(label, ctx.in.notation),
                 ctx.textStyle(ctx.diagramNameFont, ctx.display().verseStyle.fontSizeForLayout() * ctx.scale,
                               ctx.diagramNameColor));
}

PdfContent paintLayoutBlock(const SongLayoutContext& ctx, const LayoutBlock& block) {
  // A line with others below it is painted as a column. Each line goes through this method on its
  // own and so gets its own inset and leading.
  if (const auto* staff = std::get_if<LyricLineBlock>(&block); staff && !staff->linesBelow.empty()) {
    LyricLineBlock top = *staff;
    // The copy must lose its lower lines before the call, or the same branch would be taken again
    // without end.
    top.linesBelow.clear();
    std::vector<PdfContent> lines{paintLayoutBlock(ctx, top)};
    for (const LyricLineBlock& line : staff->linesBelow) lines.push_back(paintLayoutBlock(ctx, line));
    return pdfColumn(std::move(lines));
  }
  const auto& d = ctx.display();
  const double s = ctx.scale;
  PdfContent content = std::visit(
      [&](const auto& b) -> PdfContent {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, GridRowBlock>) return paintGridBlock(ctx, b);
        else if constexpr (std::is_same_v<T, ChordDiagramBlock>) return paintChordDiagramBlock(ctx, b);
        else if constexpr (std::is_same_v<T, CommentBlock>) return paintCommentBlock(ctx, b);
        else if constexpr (std::is_same_v<T, LyricLineBlock>) return paintLyricLine(ctx, b);
        else if constexpr (std::is_same_v<T, SectionLabelBlock>) return paintSectionLabel(ctx, b);
        else if constexpr (std::is_same_v<T, SpacerBlock>) {
          // With spacing taken from the source, a blank line is as high as its style's font.
          // Otherwise it is a fixed 8 times the scale.
          return gap(ctx.in.sourceDrivenSpacing ? styleOrKind(b.style, b.kind, d).fontSizeForLayout() * s : 8 * s);
        } else {
          // Block kinds without a painter take no height, but they still yield a node, so callers
          // need not test for null.
          return gap(0);
        }
      },
      block);
  // Lines, labels, spacers and comments are indented by their section kind. Grids and chord
  // diagrams leave this empty and start at the column's edge.
  std::optional<SType> indentKind;
  if (auto* b = std::get_if<LyricLineBlock>(&block)) indentKind = b->kind;
  if (auto* b = std::get_if<SectionLabelBlock>(&block)) indentKind = b->kind;
  if (auto* b = std::get_if<SpacerBlock>(&block)) indentKind = b->kind;
  if (auto* b = std::get_if<CommentBlock>(&block)) indentKind = b->kind;
  double inset = 0;
  if (indentKind) inset = std::max(0.0, sectionKindInset(*indentKind, d) * s);
  double leading = 0;
  // Only lyric lines and grid rows get extra leading. The other blocks bring their own space above
  // and below.
  if (auto* b = std::get_if<LyricLineBlock>(&block)) leading = extraLeading(styleOrKind(b->style, b->kind, d), d, s);
  if (std::holds_alternative<GridRowBlock>(block)) leading = extraLeading(styleForKind(SType::grid, d), d, s);
  // The inset on both sides and the extra leading below, as one padding (the same sizes and places
  // as an inset padding in a column above a gap).
  if (inset > 0 || leading > 0) content = pdfPadding({inset, 0, inset, std::max(0.0, leading)}, content);
  return content;
}

PdfContent diagramBand(const SongLayoutContext& ctx) {
  PdfContent grid = buildChordDiagramGrid(ctx);
  // The header and footer builders test for this null to decide whether the band exists, so an
  // empty column must not be returned in its place.
  if (!grid) return nullptr;
  return pdfColumn({gap(6 * ctx.scale), pdfAlign(grid, PdfAlign::center)}, PdfAlign::center);
}

}  // namespace qzv::printing
