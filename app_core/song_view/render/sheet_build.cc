// Building the measured content of a song sheet: header, sections, lines, grids, breaks.
#include <algorithm>
#include <cmath>
#include <set>

#include "chordpro/grid.h"
#include "chordpro/music/chord_name.h"
#include "chordpro/music/notes.h"
#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "chordpro/print_support.h"
#include "chordpro/text_util.h"
#include "chords/chord_screen_rules.h"
#include "chords/labelled_chord_diagram.h"
#include "chords/symbol_voicings.h"
#include "core/utf16.h"
#include "settings/chord_selection.h"
#include "song_view/render/sheet_model.h"
#include "song_view/render/song_renderer.h"
#include "song_view/render/text_metrics.h"
#include "styles/fingering_keys.h"

namespace qzv::song_view {

using chordpro::DisplaySettings;
using chordpro::LineKind;
using chordpro::LineSegment;
using chordpro::SectionType;
using chordpro::SongLine;
using chordpro::SongSection;
using chordpro::SongTextStyle;

namespace {

bool isBarMark(char c) { return c == '|' || c == '/' || c == ':'; }

// Used to tell sung text from mere bar signs: "| / |" leaves only spaces, which the callers then
// treat as no lyric.
std::string withoutBarMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!isBarMark(c)) out += c;
  }
  return out;
}

// Steps back one whole white-space character at a time, since such a character can take several
// bytes in UTF-8. The result is a view into the argument and must not outlive it.
std::string_view trimRight(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t n = chordpro::whiteSpaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view gridBarText(chordpro::GridBarType t) {
  switch (t) {
    case chordpro::GridBarType::doubleBar: return "||";
    case chordpro::GridBarType::endBar: return "|.";
    case chordpro::GridBarType::repeatStart: return "|:";
    case chordpro::GridBarType::repeatStop: return ":|";
    case chordpro::GridBarType::repeatBoth: return ":|:";
    default: return "|";
  }
}

// Counts UTF-16 units rather than bytes, so a sharp sign counts as 1 although it takes 3 bytes in
// UTF-8; the grid columns would come out too wide otherwise.
int charCount(std::string_view s) { return static_cast<int>(core::utf16Length(s)); }

bool isCommentKind(SectionType k) {
  return k == SectionType::comment || k == SectionType::commentItalic || k == SectionType::commentBlock ||
         k == SectionType::commentBox;
}

// Collects one sheet. Texts and diagrams go into flat lists in out_, and the boxes refer to them
// by index, so entries must not be reordered or removed once added. The inputs are held by
// reference and have to outlive the builder, and build moves the result away, so a builder serves
// for one song.
class Builder {
 public:
  // The settings are copied and clamped first, and the scale is then read from the clamped copy.
  // This depends on d_ being declared before scale_, because members are initialised in
  // declaration order.
  explicit Builder(const SheetInputs& in)
      : in_(in),
        d_(clampHeaderStyles(in.settings ? *in.settings : *DisplaySettings::defaults(), in.fonts)),
        scale_(d_.scaleForLayout()),
        spaced_(in.preferences.sourceDrivenSpacing) {}

  SheetContent build(const chordpro::ParsedSong& song) {
    // About two texts a segment: moving the runs on growth would cost more than measuring them.
    std::size_t segments = 16;
    // Each line counts one more than its segments: a single line of 4 segments gives 16 + 5 = 21,
    // so room for 42 runs is reserved.
    for (const SongSection& s : song.sections) {
      for (const SongLine& l : s.lines) segments += l.segments.size() + 1;
    }
    out_.runs.reserve(2 * segments);
    // The header goes first, so its runs come before those of the blocks in the shared list.
    buildHeader(song);
    buildBlocks(song);
    return std::move(out_);
  }

 private:
  // Returns an index instead of a reference, because the list may move its elements when it grows.
  // The line box is the font size times the line height: size 20 at 1.1 gives 22.
  int addRun(std::string text, const core::TextStyle& style) {
    TextRun r;
    // The width has to be taken before the text is moved into the run.
    r.width = measureTextWidth(text, style);
    r.lineBox = style.size.value_or(14) * style.lineHeight.value_or(1.0);
    r.text = std::move(text);
    r.style = style;
    out_.runs.push_back(std::move(r));
    return static_cast<int>(out_.runs.size()) - 1;
  }

  double fontSizeOf(const SongTextStyle& s) const { return s.fontSizeForLayout() * scale_; }

  // One diagram of a strip: the definition's own shape, else the first shape of the chord's list
  // on the song's instrument, tuning and capo; coloured from the song's diagram colours of the
  // theme's brightness.
  chords::LabelledChordDiagram stripDiagram(const chordpro::ChordDefinition& definition) {
    const auto& p = in_.preferences;
    return diagramTile(definition,
                       definition.display.value_or(chordpro::formatChordForNotation(definition.name, p.chordNotation)),
                       d_.inlineChordDirectiveScale, std::nullopt);
  }

  // A chord of a lyric line drawn as its diagram (diagrams on top of the lines), showing the
  // fingering chosen for the occurrence when there is one.
  chords::LabelledChordDiagram lineDiagram(const std::string& chord, int occurrence, std::string label) {
    // Filled on the first line diagram and reused for the rest of the build, so a sheet without
    // such diagrams never computes it.
    if (!fingerings_) fingerings_ = styles::scopedFingeringAssignments(d_, in_.transposition);
    // Only the name is filled in, so no shape of its own is handed to diagramTile, and the
    // assigned fingering is passed beside it.
    chordpro::ChordDefinition definition;
    definition.name = chord;
    auto tile = diagramTile(definition, std::move(label), d_.chordDiagramScaleForLayout() * scale_,
                            styles::fingeringForChordOccurrence(*fingerings_, chord, occurrence));
    tile.framed = d_.chordDiagramShowFrame;
    return tile;
  }

  // The voicing list of a chord on the song's instrument and tuning with the capo, as the inputs
  // hold it; none while it loads. Every look-up is recorded, so that the lists can be provided.
  const DiagramVoicingList* voicingListFor(const std::string& chord, chords::ChordInstrument instrument, int capo) {
    const bool piano = instrument == chords::ChordInstrument::piano;
    // A piano chord is keyed with capo 0 and one fixed tuning name, so the song's capo and tuning
    // do not split its list into several entries.
    chords::ChordVoicingRequest key{piano ? 0 : capo, chord, std::string(chordpro::chordInstrumentName(instrument)),
                                    piano ? std::string("piano") : d_.tuningId};
    // The search comes before the next line because the key is moved away there. The set lets a
    // chord that occurs many times be recorded once.
    auto it = in_.diagramVoicings.find(key);
    if (lookedUp_.insert(key).second) out_.diagramLookups.push_back(std::move(key));
    // Null means that the inputs have no entry yet, which the tile shows as loading. An entry that
    // failed or is empty is returned like any other.
    return it == in_.diagramVoicings.end() ? nullptr : &it->second;
  }

  // What a diagram without a shape of its own draws from the chord's list: the assigned fingering
  // when the list has it, else the stored fingering of that id when it was made for the song's
  // instrument and tuning, else the list's first shape.
  std::optional<chords::ChordVoicing> chooseVoicing(const std::vector<chords::ChordVoicing>& list,
                                                    const std::optional<std::string>& assignedId,
                                                    chords::ChordInstrument instrument) const {
    if (assignedId) {
      for (const auto& v : list) {
        if (v.id == *assignedId) return v;
      }
      // A stored fingering outside the list is accepted only if it fits the instrument and, except
      // on a piano, the tuning; a shape made for other strings would be wrong here.
      const auto it = in_.fingeringVoicings.find(*assignedId);
      if (it != in_.fingeringVoicings.end() && it->second.instrument == instrument &&
          (instrument == chords::ChordInstrument::piano || it->second.tuningId == d_.tuningId)) {
        return it->second;
      }
    }
    // An assigned id found in neither place also ends here and gets the first shape. An empty list
    // gives no voicing.
    if (list.empty()) return std::nullopt;
    return list.front();
  }

  // Finds the shape first and fills in the look afterwards. The shape comes from the definition
  // itself, else from the chord's list, else the tile is marked as loading; strips and lyric lines
  // both go through here.
  chords::LabelledChordDiagram diagramTile(const chordpro::ChordDefinition& definition, std::string label, double size,
                                           const std::optional<std::string>& assignedId) {
    const bool dark = in_.colors.scheme.dark;
    const auto& p = in_.preferences;
    chords::LabelledChordDiagram t;
    t.chord = definition.name;
    t.label = std::move(label);
    t.size = size;
    t.fontScale = d_.chordDiagramFontScale;
    t.instrument = settings::instrumentFromName(d_.instrument);
    t.tuningId = d_.tuningId;
    t.capo = chords::clampChordCapo(in_.capo.value_or(d_.capo));
    if (auto own = chords::chordDefinitionVoicing(definition)) {
      // A shape of its own is drawn as given, on the instrument it was written for.
      t.instrument = own->instrument;
      t.tuningId = own->tuningId;
      t.voicing = std::move(own);
    } else if (const DiagramVoicingList* list = voicingListFor(definition.name, t.instrument, t.capo)) {
      // A failed list leaves the tile with neither a voicing nor the loading mark, which keeps it
      // distinct from one that is still waiting.
      if (!list->failed) t.voicing = chooseVoicing(list->voicings, assignedId, t.instrument);
    } else {
      t.loading = true;
    }
    // The capo is cleared only after the list was looked up, since the look-up key needs the real
    // capo. From here on it affects only how the tile is drawn.
    if (p.capoChartsUseWrittenShape || t.instrument == chords::ChordInstrument::piano) t.capo = 0;
    // The name style's colour first, then the song's chord colour.
    t.nameColor = d_.chordDiagramNameStyle.color ? d_.chordDiagramNameStyle.color : d_.chordSymbolStyle.color;
    t.nameFamily = d_.chordDiagramNameStyle.fontFamily;
    t.nameBold = d_.chordDiagramNameStyle.bold;
    t.nameItalic = d_.chordDiagramNameStyle.italic;
    t.colored = p.coloredChordDiagrams;
    t.fingerNumbers = p.showFingerNumbers;
    t.nameBelow = p.chordDiagramNameBelow;
    t.lineColor = dark ? d_.chordDiagramLineColorDark : d_.chordDiagramLineColor;
    t.backgroundColor = dark ? d_.chordDiagramBackgroundColorDark : d_.chordDiagramBackgroundColor;
    t.dotColor = dark ? d_.chordDiagramDotColorDark : d_.chordDiagramDotColor;
    t.rootColor = dark ? d_.chordDiagramRootColorDark : d_.chordDiagramRootColor;
    t.bassColor = dark ? d_.chordDiagramBassColorDark : d_.chordDiagramBassColor;
    t.dotsMatchLines = d_.chordDiagramDotsMatchLines;
    // Set only when a tile is made, so the content records the colour scheme just for sheets that
    // have diagrams.
    out_.diagramScheme = in_.colors.scheme;
    return t;
  }

  // ---- header ----

  void buildHeader(const chordpro::ParsedSong& song) {
    HeaderBox& h = out_.header;
    // A song without metadata gets an empty header, even when the inputs carry a display key or a
    // capo.
    if (song.metadata.empty()) return;
    // Metadata values as owned texts (none when the directive is absent).
    auto meta = [&](std::string_view key) -> std::optional<std::string> {
      if (auto v = song.meta(key)) return std::string(*v);
      return std::nullopt;
    };
    const core::Argb text = in_.colors.onSurface;
    // The size reduction is taken off before scaling: a style of 14 with a reduction of 2 at scale
    // 1.5 gives 18. The gap above is stored unscaled.
    auto element = [&](const std::string& value, const SongTextStyle& style, double sizeDelta, double gapAbove) {
      const double size = (style.fontSizeForLayout() - sizeDelta) * scale_;
      HeaderBox::Element e;
      e.text.run = addRun(value, textStyleOf(style, size, style.lineHeightForLayout(), text));
      e.gapAbove = gapAbove;
      return e;
    };
    if (d_.showTitleBlock) {
      for (std::string_view key : {"title", "subtitle"}) {
        std::optional<std::string> v = meta(key);
        if (v && !v->empty()) h.elements.push_back(element(*v, key == "title" ? d_.titleStyle : d_.metadataStyle, 0, 0));
      }
    }
    if (d_.showAuthorBlock) {
      std::optional<std::string> artist = meta("artist");
      // The author stands in only when there is no artist directive at all; an artist that is
      // present but empty does not fall back.
      if (!artist) artist = meta("author");
      if (artist && !artist->empty()) h.elements.push_back(element(*artist, d_.metadataStyle, 0, 2));
      std::optional<std::string> album = meta("album");
      if (album && !album->empty()) h.elements.push_back(element(*album, d_.metadataStyle, 2, 2));
    }
    if (d_.showKeyBlock) {
      const SongTextStyle& fs = d_.keyCapoStyle;
      core::TextStyle factStyle = textStyleOf(fs, fontSizeOf(fs), 1.0, text);
      auto fact = [&](std::string value) { h.facts.push_back(addRun(std::move(value), factStyle)); };
      const auto notation = in_.preferences.chordNotation;
      // Key.
      std::optional<std::string> key;
      std::optional<std::string> keyDirective = meta("key");
      const std::string displayKey = in_.displayKey.value_or("");
      // A key directive is used as it stands, while the display key still has to be moved by the
      // transposition. The directive wins when both are there.
      if (keyDirective && !keyDirective->empty()) {
        key = *keyDirective;
      } else if (!displayKey.empty()) {
        key = in_.transposition == 0 ? displayKey
                                     : chordpro::transposeChordText(displayKey, in_.transposition, displayKey);
      }
      if (key) {
        // The original key is added only when it differs from the one shown: display key G with a
        // transposition of 2 and no directive shows A together with G.
        if (in_.transposition != 0 && !displayKey.empty() && displayKey != *key) {
          fact(in_.texts.keyFactWithOriginal(chordpro::formatChordForNotation(*key, notation),
                                             chordpro::formatChordForNotation(displayKey, notation)));
        } else {
          fact(in_.texts.keyFact(chordpro::formatChordForNotation(*key, notation)));
        }
      }
      // Capo: the song's capo whenever there is a song row, else the directive.
      long long capo = 0;
      // A capo of 0 in the inputs also overrides the directive, so no capo fact appears then.
      if (in_.capo) {
        capo = *in_.capo;
      } else if (std::optional<std::string> c = meta("capo")) {
        // A directive that is not a whole number counts as no capo, and the check below hides zero
        // and negative values.
        if (!chordpro::parseInteger(chordpro::trimView(*c), capo)) capo = 0;
      }
      if (capo > 0) fact(in_.texts.capoFact(static_cast<int>(capo)));
      if (std::optional<std::string> tempo = meta("tempo")) fact(*tempo + " BPM");
      if (std::optional<std::string> time = meta("time")) fact(*time);
      if (std::optional<std::string> year = meta("year"); year && !chordpro::isBlank(*year)) {
        fact(in_.texts.yearFact(chordpro::trim(*year)));
      }
      if (std::optional<std::string> duration = meta("duration"); duration && !chordpro::isBlank(*duration)) {
        fact(in_.texts.durationFact(chordpro::trim(*duration)));
      }
      // Blank values make no credit. The credits sit inside the switch for the key block, so
      // turning that block off removes them along with the facts.
      auto credit = [&](std::string_view key, const std::function<std::string(const std::string&)>& line) {
        std::optional<std::string> v = meta(key);
        if (v && !chordpro::isBlank(*v)) h.credits.push_back(element(line(chordpro::trim(*v)), d_.metadataStyle, 0, 2));
      };
      credit("composer", in_.texts.composerCredit);
      credit("lyricist", in_.texts.lyricistCredit);
      credit("arranger", in_.texts.arrangerCredit);
      if (std::optional<std::string> c = meta("copyright"); c && !chordpro::isBlank(*c)) {
        std::string v = chordpro::trim(*c);
        if (v.rfind("\xC2\xA9", 0) != 0) v = "\xC2\xA9 " + v;
        h.credits.push_back(element(v, d_.metadataStyle, 2, 2));
      }
    }
    // The same left padding as a section without an indent gets, so header and section texts start
    // at the same place.
    h.padLeft = 10 * scale_ + 3;
  }

  // ---- blocks ----

  void buildBlocks(const chordpro::ParsedSong& song) {
    // Sections are filtered before they are numbered or grouped. A hidden section therefore takes
    // no number and does not split a run of diagrams, and every index below refers to this list,
    // not to the song's.
    std::vector<SongSection> visible;
    visible.reserve(song.sections.size());
    for (const SongSection& s : song.sections) {
      if (isSectionVisibleInSheet(s, d_)) visible.push_back(chordpro::dropEmptySectionLines(s));
    }
    logRender(song, visible.size());
    const std::vector<chordpro::SectionNumber> numbers = chordpro::numberRepeatedSections(visible);
    // The kind of the latest section that counts as content. A tab that follows takes its bar
    // colour from it.
    std::optional<SectionType> lastContent;
    for (std::size_t i = 0; i < visible.size(); ++i) {
      const SongSection& s = visible[i];
      // A break makes its own block and leaves the last content kind alone, so a tab after a page
      // break still belongs to the section before it.
      if (s.kind == SectionType::newPage || s.kind == SectionType::columnBreak) {
        SheetBlockBox b;
        b.kind = SheetBlockBox::Kind::breakMarker;
        b.breakMarker = breakMarker(s.kind == SectionType::newPage);
        out_.blocks.push_back(std::move(b));
        continue;
      }
      if (s.kind == SectionType::chordDiagram) {
        // The run is gathered from its first section, then the index moves to its last one. With
        // diagrams at 3, 4 and 5 the index ends at 5 and the loop goes on at 6.
        std::vector<chordpro::ChordDefinition> run = collectChordDiagramRun(visible, i);
        while (i + 1 < visible.size() && visible[i + 1].kind == SectionType::chordDiagram) ++i;
        if (!run.empty()) {
          SheetBlockBox b;
          b.kind = SheetBlockBox::Kind::diagramStrip;
          b.strip.scale = scale_;
          for (const auto& definition : run) {
            // The index is taken before the diagram is added, so it is the position the diagram
            // will get.
            b.strip.diagrams.push_back(static_cast<int>(out_.diagrams.size()));
            out_.diagrams.push_back(stripDiagram(definition));
          }
          // The definitions are moved into the strip only after the loop above has finished
          // reading them.
          b.strip.definitions = std::move(run);
          out_.blocks.push_back(std::move(b));
        }
        continue;
      }
      const bool blank = isBlankSection(s);
      // Tabs, grids, two of the comment kinds and blank sections do not count as content: they may
      // inherit a kind, but never replace the one that is remembered.
      const bool content = !(s.kind == SectionType::tab || s.kind == SectionType::grid ||
                             s.kind == SectionType::comment || s.kind == SectionType::commentItalic || blank);
      // Inline diagram flow: a lyric section followed by an inline chord directive.
      std::optional<std::vector<SongLine>> flow;
      // The index runs ahead while a flow is collected, and the number has to be that of the
      // section the flow began with.
      const std::size_t first = i;
      // Text broken up by inline diagrams becomes one block. For lyric, diagram, continuing lyric,
      // diagram, continuing lyric, the first section takes both later lines as its flow, and the
      // index ends on the fifth section.
      if (isLyricSectionWithContent(s) && i + 1 < visible.size() && isInlineDiagram(visible[i + 1]) &&
          !collectChordDiagramRun(visible, i + 1).empty()) {
        // The flow is set even if no text follows the diagram. An empty flow is not the same as
        // none: lyricLines still lays out the last line as an inline one.
        flow.emplace();
        i = skipRun(visible, i + 1);
        while (i + 1 < visible.size()) {
          const SongSection& next = visible[i + 1];
          // Just the first line of the next section is taken over, so a section with more lines
          // must stay a block of its own.
          if (!(next.continuesLine && next.lines.size() == 1 && isLyricSectionWithContent(next))) break;
          flow->push_back(next.lines.front());
          ++i;
          if (i + 1 < visible.size() && isInlineDiagram(visible[i + 1]) &&
              !collectChordDiagramRun(visible, i + 1).empty()) {
            i = skipRun(visible, i + 1);
            continue;
          }
          // Without another inline diagram behind the text just taken, nothing links the following
          // section to this line.
          break;
        }
      }
      SheetBlockBox b;
      // The inherited kind is passed before the remembered one is updated, so a section never
      // inherits from itself.
      b.section = section(s, content ? std::nullopt : lastContent, numbers[first], flow);
      out_.blocks.push_back(std::move(b));
      if (content) lastContent = s.kind;
    }
  }

  static bool isInlineDiagram(const SongSection& s) { return s.kind == SectionType::chordDiagram && s.continuesLine; }

  // The index of the last section of the diagram run that starts at `start`.
  static std::size_t skipRun(const std::vector<SongSection>& v, std::size_t start) {
    std::size_t i = start;
    while (i + 1 < v.size() && v[i + 1].kind == SectionType::chordDiagram) ++i;
    return i;
  }

  // Only counts go to the log, none of the song's text.
  void logRender(const chordpro::ParsedSong& song, std::size_t visible) {
    logSheetRender(static_cast<int>(song.sections.size()), static_cast<int>(visible),
                   static_cast<int>(song.metadata.size()));
  }

  BreakBox breakMarker(bool page) {
    BreakBox b;
    b.pageBreak = page;
    b.visible = in_.showBreakMarkers;
    b.scale = scale_;
    b.color = in_.colors.outline;
    // A hidden marker still gets its box, so the break stays in the list of blocks; it just has no
    // label to measure.
    if (b.visible) {
      core::TextStyle st;
      st.family = sheetFontFamily(std::nullopt);
      st.size = 10 * scale_;
      st.letterSpacing = 0.5;
      st.lineHeight = 1.2;
      st.color = b.color;
      b.labelRun = addRun(page ? in_.texts.pageBreak : in_.texts.columnBreak, st);
    }
    return b;
  }

  // ---- sections ----

  const SongTextStyle& styleOfSection(const SongSection& s) const {
    // The trimmed label has to equal the name of a custom style exactly, and the first match wins.
    // A block without a match takes the style of its kind.
    if (s.kind == SectionType::customBlock && s.label) {
      const std::string name = chordpro::trim(*s.label);
      for (const auto& [n, st] : d_.customBlockStyles) {
        if (n == name) return st;
      }
    }
    return sectionStyleFor(s.kind, d_);
  }

  // The indent is later added on both sides of the section, so an indented chorus is narrower, not
  // just shifted.
  double indentOf(SectionType k) const {
    switch (k) {
      case SectionType::preChorus: return d_.preChorusInsetForLayout() * scale_;
      case SectionType::chorus: return d_.chorusInsetForLayout() * scale_;
      case SectionType::bridge: return d_.bridgeInsetForLayout() * scale_;
      case SectionType::customBlock: return d_.customBlockInsetForLayout() * scale_;
      default: return 0;
    }
  }

  // Gives a pointer into the inputs' texts, or null for a kind without a name, which labelOf turns
  // into no label.
  const std::string* kindName(SectionType k) const {
    const SheetTexts& t = in_.texts;
    switch (k) {
      case SectionType::verse: return &t.verse;
      case SectionType::chorus: return &t.chorus;
      case SectionType::preChorus: return &t.preChorus;
      case SectionType::bridge: return &t.bridge;
      case SectionType::intro: return &t.intro;
      case SectionType::outro: return &t.outro;
      case SectionType::tab: return &t.tab;
      case SectionType::grid: return &t.grid;
      default: return nullptr;
    }
  }

  // A label written in the song comes first, except on a grid, which uses its general name. A
  // verse without one is named only if the preference is on and the section is explicit; a custom
  // block falls back to the general block text.
  std::optional<std::string> labelOf(const SongSection& s, const chordpro::SectionNumber& number) const {
    if (!d_.showSectionLabels) return std::nullopt;
    bool own = false;
    std::optional<std::string> label;
    if (s.label && s.kind != SectionType::grid && !chordpro::isBlank(*s.label)) {
      label = chordpro::trim(*s.label);
      own = true;
    } else if (s.kind != SectionType::customBlock) {
      if (s.kind == SectionType::verse) {
        if (in_.preferences.showVerseLabel && s.isExplicit) label = in_.texts.verse;
      } else if (const std::string* name = kindName(s.kind)) {
        label = *name;
      }
    } else {
      label = in_.texts.block;
    }
    // Only generated names get a number, and only when the kind repeats: the second of three
    // unlabelled choruses has its number 2 appended, while a single chorus stays plain.
    if (label && in_.preferences.numberSectionLabels && number.number && number.total > 1 && !own &&
        s.kind != SectionType::customBlock) {
      *label += " " + std::to_string(*number.number);
    }
    return label;
  }

  static bool isBlankSection(const SongSection& s) {
    // all_of is true for an empty list, so without this check a section with no lines would count
    // as blank.
    return !s.lines.empty() &&
           std::all_of(s.lines.begin(), s.lines.end(), [](const SongLine& l) { return chordpro::isBlankSongLine(l); });
  }

  SectionBox section(const SongSection& s, std::optional<SectionType> inherited, const chordpro::SectionNumber& number,
                     const std::optional<std::vector<SongLine>>& flow) {
    SectionBox box;
    box.kind = s.kind;
    // A hidden section returns early with just its kind and the flag; no texts are measured for
    // it, but its block remains in the list.
    if ((isCommentKind(s.kind) && !d_.showComments) || (s.kind == SectionType::tab && !d_.showTabs) ||
        (s.kind == SectionType::grid && !d_.showGrid)) {
      box.hidden = true;
      return box;
    }
    if (isBlankSection(s)) {
      box.blankOnly = true;
      const double vs = d_.verseStyle.fontSizeForLayout() * scale_;
      // The verse style sets the height whatever the section's kind. At size 16 and scale 1, a
      // line spacing of 1.5 and a line height of 1.1 give 26.4 in the spaced mode; otherwise the
      // result is 19.44.
      const double h = spaced_ ? vs * d_.lineSpacingForLayout() * d_.verseStyle.lineHeightForLayout() : vs * 0.84 + 6 * scale_;
      for (std::size_t i = 0; i < s.lines.size(); ++i) {
        SheetLine l;
        l.kind = SheetLine::Kind::blank;
        l.blankHeight = h;
        box.lines.push_back(std::move(l));
      }
      return box;
    }
    const SongTextStyle& style = styleOfSection(s);
    const double lyricSize = fontSizeOf(style);
    const core::Argb text = in_.colors.onSurface;
    core::TextStyle lyricStyle = textStyleOf(style, lyricSize, 1.1, text);
    const double indent = indentOf(s.kind);

    // Bar and label colours.
    std::optional<core::Argb> labelOpaque;
    // A tab draws the bar of the content section before it, or sets none if there is no such
    // section. Its own bar colour, when set, changes only the label.
    if (s.kind == SectionType::tab) {
      if (inherited) {
        const SongTextStyle& inh = sectionStyleFor(*inherited, d_);
        box.barColor = sectionBarColor(*inherited, in_.colors, inh.barColor);
        labelOpaque = sectionBarColorOpaque(*inherited, in_.colors, inh.barColor);
      }
      if (style.barColor) labelOpaque = core::Argb{*style.barColor};
    } else {
      box.barColor = sectionBarColor(s.kind, in_.colors, style.barColor);
      labelOpaque = style.barColor ? std::optional<core::Argb>(core::Argb{*style.barColor})
                                   : sectionBarColorOpaque(s.kind, in_.colors, std::nullopt);
    }
    // Alpha 0 makes the bar invisible. The padding further down does not depend on it, so the text
    // stays where it is when bars are turned off.
    if (!d_.showSectionBars || isCommentKind(s.kind)) box.barColor = 0x00000000;
    // The faint text colour covers cases such as a tab at the start of a song, which has no
    // section to inherit from and no colour of its own.
    const core::Argb labelColor = labelOpaque.value_or(core::withAlpha(in_.colors.onSurface, 0.35));

    if (std::optional<std::string> label = labelOf(s, number)) {
      const SongTextStyle& ls = d_.sectionLabelStyle;
      core::TextStyle st = textStyleOf(ls, fontSizeOf(ls), 1.0, labelColor);
      // Set once more after textStyleOf, so the section's colour wins whatever colour that call
      // chose.
      st.color = labelColor;
      st.letterSpacing = 0.8;
      TextBox tb;
      tb.run = addRun(*label, st);
      box.label = tb;
      box.labelBottomPadding = spaced_ ? 0 : 4 * scale_;
    }

    if (isCommentKind(s.kind)) {
      for (const SongLine& line : s.lines) {
        box.lines.push_back(commentLine(line, style, lyricSize, s.kind == SectionType::commentItalic,
                                        s.kind == SectionType::commentBox));
      }
    } else if (s.kind == SectionType::tab) {
      // Tab columns line up only in a fixed-width font, so a monospaced family is asked for unless
      // the style names another.
      core::TextStyle mono = lyricStyle;
      mono.family = sheetFontFamily(style.fontFamily ? style.fontFamily : std::optional<std::string>("Menlo"));
      for (const SongLine& line : s.lines) {
        SheetLine l;
        l.kind = SheetLine::Kind::text;
        l.text.run = addRun(joinedText(line), mono);
        box.lines.push_back(std::move(l));
      }
    } else if (s.kind == SectionType::grid) {
      core::TextStyle mono = lyricStyle;
      mono.family = sheetFontFamily(style.fontFamily ? style.fontFamily : std::optional<std::string>("Menlo"));
      core::TextStyle chordMono = mono;
      // The entries of a grid take the chord colour, while its bars and margin texts keep the
      // colour of the section text.
      chordMono.color = chordColor();
      gridLines(s, mono, chordMono, box);
    } else {
      lyricLines(s, style, lyricStyle, flow, box);
    }

    // At scale 1 an indent of 16 gives 29 on the left and 20 on the right. In the spaced mode the
    // vertical padding and margin are 0, so the distances come from the lines themselves.
    box.padLeft = 3 + 10 * scale_ + indent;
    box.padRight = indent + 4;
    box.padTop = box.padBottom = spaced_ ? 0 : 4 * scale_;
    box.marginBottom = spaced_ ? 0 : 12 * scale_;
    return box;
  }

  // Only the texts are joined; chords attached to the segments are left out.
  static std::string joinedText(const SongLine& line) {
    std::string t;
    for (const LineSegment& seg : line.segments) t += seg.text;
    return t;
  }

  core::Argb chordColor() const {
    return d_.chordSymbolStyle.color ? core::Argb{*d_.chordSymbolStyle.color} : in_.colors.primary;
  }

  // Serves whole comment sections as well as single comment lines within lyrics.
  SheetLine commentLine(const SongLine& line, const SongTextStyle& style, double size, bool italic, bool boxed) {
    core::TextStyle st = textStyleOf(style, size, 1.1, in_.colors.onSurface);
    // The kind of comment decides the slant and overrides what the style says.
    st.italic = italic;
    SheetLine l;
    l.kind = SheetLine::Kind::text;
    l.text.run = addRun(joinedText(line), st);
    if (boxed) {
      l.text.boxed = true;
      l.text.borderColor = style.color ? core::Argb{*style.color} : 0xFF888888;
      l.text.padX = 6 * scale_;
      l.text.padY = 2 * scale_;
      l.text.radius = 3 * scale_;
    }
    l.bottomPadding = spaced_ ? 0 : 2 * scale_;
    return l;
  }

  // A line can carry the name of a custom block although its section has another kind. It then
  // takes that block's style; a name without a style keeps the section's.
  core::TextStyle lineTextStyle(const SongLine& line, const core::TextStyle& sectionLyric) const {
    if (!line.blockLabel) return sectionLyric;
    const std::string name = chordpro::trim(*line.blockLabel);
    for (const auto& [n, st] : d_.customBlockStyles) {
      if (n == name) return textStyleOf(st, fontSizeOf(st), 1.1, in_.colors.onSurface);
    }
    return sectionLyric;
  }

  // Turns each line into a comment, a blank, a lyric or an inline flow. When there is a flow, its
  // texts are attached to one chosen line, so they appear beside it instead of below it.
  void lyricLines(const SongSection& s, const SongTextStyle& style, const core::TextStyle& lyricStyle,
                  const std::optional<std::vector<SongLine>>& flow, SectionBox& box) {
    const double lyricSize = *lyricStyle.size;
    int flowLine = -1;
    if (flow && !flow->empty()) {
      // Searched from the end, because the continuing text belongs to the last line that has
      // content. If all lines are blank the index stays at -1, which matches no line.
      for (int i = static_cast<int>(s.lines.size()) - 1; i >= 0; --i) {
        if (!chordpro::isBlankSongLine(s.lines[i])) {
          flowLine = i;
          break;
        }
      }
    } else if (flow) {
      // A flow of diagrams alone: the line still closes the section as an inline line.
      for (int i = static_cast<int>(s.lines.size()) - 1; i >= 0; --i) {
        if (!chordpro::isBlankSongLine(s.lines[i])) {
          flowLine = i;
          break;
        }
      }
    }
    const double lineFactor = d_.lineSpacingForLayout() * style.lineHeightForLayout();
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
      const SongLine& line = s.lines[i];
      if (line.kind != LineKind::lyric) {
        if (!d_.showComments) continue;
        const SongTextStyle& cs = d_.commentStyle;
        box.lines.push_back(commentLine(line, cs, fontSizeOf(cs), line.kind == LineKind::commentItalic,
                                        line.kind == LineKind::commentBox));
        continue;
      }
      if (chordpro::isBlankSongLine(line)) {
        SheetLine l;
        l.kind = SheetLine::Kind::blank;
        l.blankHeight = spaced_ ? lyricSize * lineFactor : lyricSize * 0.84 + 6 * scale_;
        box.lines.push_back(std::move(l));
        continue;
      }
      // With chords and lyrics both off there is nothing to draw. Blank lines were handled before
      // this, so they keep their height.
      if (!d_.showChords && !d_.showLyrics) continue;
      SheetLine l;
      // The text style already has a line height of 1.1, so only the excess is added below. Size
      // 20 with a factor of 1.5 adds 8, plus 6 at scale 1 unless the spacing is driven by the
      // source.
      const double pad = (spaced_ ? 0 : 6 * scale_) + std::max(0.0, lineFactor - 1.1) * lyricSize;
      if (static_cast<int>(i) == flowLine) {
        l.kind = SheetLine::Kind::inlineFlow;
        l.flowLines.push_back(lyricLine(line.segments, lineTextStyle(line, lyricStyle), true));
        // The flow's lines come after the section's own line, in song order, each with its own
        // style.
        for (const SongLine& extra : *flow) {
          l.flowLines.push_back(lyricLine(extra.segments, lineTextStyle(extra, lyricStyle), true));
        }
        l.flowSpacing = 8 * scale_;
        l.flowRunSpacing = 4 * scale_;
      } else {
        l.kind = SheetLine::Kind::lyric;
        l.lyric = lyricLine(line.segments, lineTextStyle(line, lyricStyle), false);
      }
      l.bottomPadding = pad;
      box.lines.push_back(std::move(l));
    }
  }

  // The height is the same for the whole line, so names and diagrams share one row. A guitar
  // diagram with a font scale of 1 takes 54 + 36 = 90 at scale 1, and the frame adds an unscaled
  // 8.
  double chordRowHeight(double chordSize) const {
    if (!d_.showChords) return 0;
    if (d_.chordChartPosition == chordpro::ChordChartPosition::topOfEachLine) {
      const double base = d_.instrument == "piano" ? 36 : 54;
      return (base + (1 + d_.chordDiagramFontScale) * 18) * d_.chordDiagramScaleForLayout() * scale_ +
             (d_.chordDiagramShowFrame ? 8 : 0);
    }
    return chordSize;
  }

  // Lays out one line as a row of boxes, each with a chord above its syllable. The two widths are
  // worked out separately and the larger one becomes the box, so neither the chords nor the
  // syllables of neighbouring boxes collide.
  LyricLineBox lyricLine(const chordpro::SegmentList& segments, const core::TextStyle& lyricStyle, bool inlineFlow) {
    LyricLineBox line;
    const SongTextStyle& cs = d_.chordSymbolStyle;
    const double s = cs.fontSizeForLayout() * scale_ * d_.chordSymbolScaleForLayout();
    core::TextStyle chordStyle;
    chordStyle.family = sheetFontFamily(cs.fontFamily ? cs.fontFamily : d_.chordSymbolFontFamily);
    chordStyle.size = s;
    chordStyle.weight = cs.bold ? 700 : 600;
    chordStyle.italic = cs.italic;
    chordStyle.lineHeight = 1.0;
    chordStyle.color = chordColor();
    const double rowHeight = chordRowHeight(s);
    const bool showChords = d_.showChords;
    const bool showLyrics = d_.showLyrics;
    const bool diagramsInline = d_.chordChartPosition == chordpro::ChordChartPosition::topOfEachLine;
    const double spacing = d_.chordSpacingForLayout();
    const double font = lyricStyle.size.value_or(s);
    // A spacing of 0.5 is neutral. Below it the chord row shrinks, by at most 45 percent, and
    // above it a gap opens. With font size 20 and a row of 16, a spacing of 0.1 takes off 2.8 and
    // 0.9 adds 2.8.
    const double overlap = spacing < 0.5 ? std::min((0.5 - spacing) * font * 0.35, 0.45 * rowHeight) : 0.0;
    const double gapBelow = spacing > 0.5 ? (spacing - 0.5) * font * 0.35 : 0.0;
    const double lyricBox = font * lyricStyle.lineHeight.value_or(1.1);
    // Decides whether boxes without a syllable keep an empty lyric row; a line of chords alone
    // needs none.
    const bool lineHasLyrics = std::any_of(segments.begin(), segments.end(), segmentHasLyric);
    double previousChordPart = 0;  // the room the last segment's chord takes, its gap included

    for (std::size_t i = 0; i < segments.size(); ++i) {
      const LineSegment& seg = segments[i];
      ChordSegmentBox b;
      b.serial = seg.id;
      b.chord = seg.chord;
      b.occurrence = seg.chordOccurrence.value_or(0);
      b.sourcePosition = seg.textStart;
      b.chordStart = seg.chordStart;
      b.chordEnd = seg.chordEnd;
      b.lyricText = std::string(seg.text);
      const bool hasChord = seg.chord && !seg.chord->empty();
      // The flags below sort the segment by its text. "la" is text; "|" without a chord is bars
      // only and moves up to the chord row; a space under a chord is blank; "/" under a chord
      // still counts as a lyric.
      const std::string stripped = chordpro::trim(withoutBarMarks(seg.text));
      const bool hasText = !stripped.empty();
      const bool trimmedEmpty = chordpro::isBlank(seg.text);
      const bool barsOnly = !hasChord && !trimmedEmpty && stripped.empty();
      const bool blankUnderChord = hasChord && !seg.text.empty() && trimmedEmpty;
      const bool lyricRow = hasText || (hasChord && !trimmedEmpty && stripped.empty());
      // The next segment continues the same word, so no gap may open between the two syllables.
      const bool glued = i + 1 < segments.size() && chordpro::followsDirectly(seg, segments[i + 1]);

      // Widths.
      const std::string_view drawn = trimRight(seg.text);
      // The drawn text ends before its trailing spaces, so their width is added separately; the
      // next syllable would otherwise move too close.
      double trailing = 0;
      if (blankUnderChord) {
        trailing = measureTextWidth(std::string(seg.text), lyricStyle);
      } else if (hasText && drawn.size() < seg.text.size()) {
        trailing = measureTextWidth(std::string(seg.text.substr(drawn.size())), lyricStyle);
      }
      double gap = 0;
      // The first match wins, and a blank under a chord comes before the glued case, so it keeps
      // its gap. With a chord size of 16, a chord without text gets 12.8 and one over text gets 8.
      if (blankUnderChord) gap = 0.8 * s;
      else if (glued) gap = 0;
      else if (diagramsInline) gap = 10;
      else if (hasChord && seg.text.empty()) gap = 0.8 * s;
      else if (hasChord) gap = 0.5 * s;
      else if (barsOnly) gap = 0.5 * s;

      double lyricWidth = 0;
      const bool showsLyricRow = !drawn.empty() && !blankUnderChord && !barsOnly;
      if (showsLyricRow) {
        // The run is made and measured even when lyrics are off. The chords then keep the
        // distances the words gave them.
        b.lyricRun = addRun(std::string(drawn), lyricStyle);
        b.lyricVisible = showLyrics;
        lyricWidth = out_.runs[b.lyricRun].width;
        b.lyricHeight = lyricBox;
      } else if (showChords && (hasChord || barsOnly) && !lyricRow && lineHasLyrics) {
        b.lyricRun = addRun(" ", lyricStyle);  // keeps the rows aligned
        b.lyricVisible = false;
        b.lyricHeight = lyricBox;
      } else if (blankUnderChord && lineHasLyrics) {
        // With chords shown, the branch above already takes this case. Here they are hidden, and
        // the box keeps the row's height without a run.
        b.lyricHeight = lyricBox;
      }
      const double lyricPart = lyricWidth + trailing + gap;

      double chordPart = 0;
      if (showChords && (hasChord || barsOnly)) {
        std::string label;
        if (barsOnly) {
          label = chordpro::trim(seg.text);
        } else if (chordpro::isChordName(*seg.chord)) {
          label = chordpro::formatChordForNotation(*seg.chord, in_.preferences.chordNotation);
          // The zero character separates the name from the number. Without it, C7 at occurrence 1
          // and C at occurrence 71 would both read "C71".
          auto it = in_.voicingNumbers.find(std::string(*seg.chord) + std::string(1, '\0') + std::to_string(b.occurrence));
          if (it != in_.voicingNumbers.end()) label = chordpro::chordSubscriptSuffix(label, it->second);
          b.chipTappable = true;
        } else {
          // Text that is no chord name is shown as written, apart from one leading asterisk:
          // "*riff" becomes "riff". It is not tappable and never becomes a diagram.
          label = std::string(*seg.chord);
          if (!label.empty() && label.front() == '*') label.erase(0, 1);
        }
        const bool asDiagram = diagramsInline && b.chipTappable;
        if (asDiagram) {
          // The index is taken before the diagram is added. The label is copied into the diagram
          // here because the next step moves it into the run.
          b.chipDiagram = static_cast<int>(out_.diagrams.size());
          out_.diagrams.push_back(lineDiagram(std::string(*seg.chord), b.occurrence, label));
        }
        b.chipRun = addRun(std::move(label), chordStyle);
        b.chordRowHeight = std::max(0.0, rowHeight - overlap);
        b.gapBelowChord = gapBelow;
        // A chord drawn as a diagram also has a text run, but its room is that of the diagram.
        const double chipWidth = asDiagram ? out_.diagrams[static_cast<std::size_t>(b.chipDiagram)].width()
                                           : out_.runs[b.chipRun].width;
        // The chord never runs into the next one: half the chord size stays free behind it, also
        // over a glued or short syllable (the lyric's box widens to it).
        chordPart = chipWidth + 0.5 * s;
      }
      // A chord that needs 38 over a syllable that needs 20 makes the box 38 wide, so the next
      // chord starts clear of it.
      b.width = std::max(chordPart, lyricPart);

      // A word split by a chord closes up as the font would set it, but only as far as the lyric
      // gives room: a box the chord widened keeps the chord's gap.
      if (i > 0 && chordpro::followsDirectly(segments[i - 1], seg)) {
        // The room is what the previous box has beyond its chord: with a width of 40 and a chord
        // part of 38, a kerning of 3 moves this segment by only 2. If the chord set the width,
        // nothing moves.
        const double room = std::max(0.0, line.segments.back().width - previousChordPart);
        b.shiftLeft = std::min(room, kerningOverlap(std::string(segments[i - 1].text), std::string(seg.text), lyricStyle));
      }
      // Updated only after the shift was computed, which still needs the value of the segment
      // before.
      previousChordPart = chordPart;
      line.segments.push_back(std::move(b));
    }
    line.fillsWidth = !inlineFlow;
    line.dropPosition = lineDropPosition(segments);
    if (const auto index = lineDropSegment(segments)) line.dropSerial = LineSegment(segments[*index]).id;
    // A line within a flow is never a target, and neither is one whose lyrics are hidden, as a
    // drop is placed relative to the text.
    line.dropTarget = !inlineFlow && in_.chordDropEnabled && showLyrics && !segments.empty() && line.dropPosition;
    return line;
  }

  // ---- grids ----

  struct GridCells {
    std::vector<std::optional<std::string>> tokens;
    std::map<int, std::string> bars;
    std::string left, right;
  };

  // Each bar is stored under the index of the entry it precedes. Cells "C ." and "G" give three
  // entries, C, an empty one and G, with bars at 0, 2 and 3.
  static GridCells gridLineCells(const chordpro::BarLineSplit& g) {
    GridCells c;
    c.left = g.leading;
    c.right = g.trailing;
    auto barAt = [&](std::size_t i) {
      // A bar missing from the split counts as a single one, so each cell has a bar before it.
      return std::string(gridBarText(i < g.bars.size() ? g.bars[i] : chordpro::GridBarType::single));
    };
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
      c.bars[static_cast<int>(c.tokens.size())] = barAt(i);
      const std::optional<std::string>& cell = g.cells[i];
      if (!cell || cell->empty()) {
        // An empty cell still takes one entry. Otherwise the next bar would get the same index and
        // replace this one in the map.
        c.tokens.emplace_back();
        continue;
      }
      for (std::string_view tok : chordpro::splitWhiteSpace(*cell)) {
        if (tok.empty() || tok == ".") c.tokens.emplace_back();
        else c.tokens.emplace_back(std::string(tok));
      }
    }
    c.bars[static_cast<int>(c.tokens.size())] = barAt(g.cells.size());
    return c;
  }

  // Works in two passes: the first splits all lines and finds the widest content of each column,
  // the second places the cells. A row therefore cannot be laid out until the others have been
  // read.
  void gridLines(const SongSection& s, const core::TextStyle& mono, const core::TextStyle& chordMono, SectionBox& box) {
    std::vector<std::string> texts;
    std::vector<std::optional<GridCells>> grids;
    for (const SongLine& line : s.lines) {
      texts.push_back(joinedText(line));
      auto split = chordpro::splitBarLine(texts.back());
      grids.push_back(split ? std::optional<GridCells>(gridLineCells(*split)) : std::nullopt);
    }
    // Assumes that a character of the fixed-width font is 0.6 of the font size wide; cells are
    // sized from character counts, not from measured text.
    const double cw = mono.size.value_or(14) * 0.6;
    int cellChars = 2, columns = 0, leftChars = 0, rightChars = 0;
    std::map<int, int> barChars;
    for (const auto& g : grids) {
      if (!g) continue;
      columns = std::max(columns, static_cast<int>(g->tokens.size()));
      for (const auto& t : g->tokens) {
        if (t) cellChars = std::max(cellChars, charCount(*t));
      }
      // The index operator creates a missing entry as 0, so the first bar at an index sets its
      // width.
      for (const auto& [idx, bar] : g->bars) barChars[idx] = std::max(barChars[idx], charCount(bar));
      leftChars = std::max(leftChars, charCount(g->left));
      rightChars = std::max(rightChars, charCount(g->right));
    }
    // One character is added as spacing: at size 14 a cell of 2 characters is 3 * 8.4 = 25.2 wide.
    auto boxWidth = [&](int n) { return (n + 1) * cw; };
    const double rowHeight = mono.size.value_or(14) * mono.lineHeight.value_or(1.1);
    for (std::size_t li = 0; li < texts.size(); ++li) {
      SheetLine l;
      l.kind = SheetLine::Kind::grid;
      GridRowBox& row = l.grid;
      row.height = rowHeight;
      // A line that is not a bar line, such as a remark between rows, is kept as plain text and
      // has no influence on the columns.
      if (!grids[li]) {
        row.plainRun = addRun(texts[li], mono);
        row.width = out_.runs[row.plainRun].width;
        box.lines.push_back(std::move(l));
        continue;
      }
      const GridCells& g = *grids[li];
      double x = 0;
      // The position moves on even when the cell has no text, which is what keeps the columns of
      // all rows aligned.
      auto cell = [&](const std::string* text, const core::TextStyle& st, double w) {
        GridCell c;
        c.x = x;
        if (text && !text->empty()) c.run = addRun(*text, st);
        row.cells.push_back(c);
        x += w;
      };
      if (leftChars >= 1) cell(&g.left, mono, boxWidth(leftChars));
      for (int col = 0; col < columns; ++col) {
        // If any row has a bar at this index, all grid rows reserve its width, and a row without
        // one gets an empty cell.
        const int bc = barChars.count(col) ? barChars[col] : 0;
        if (bc >= 1) {
          auto it = g.bars.find(col);
          cell(it == g.bars.end() ? nullptr : &it->second, mono, boxWidth(bc));
        }
        // Rows with fewer entries than the longest are filled up with empty cells.
        const std::string* tok =
            col < static_cast<int>(g.tokens.size()) && g.tokens[col] ? &*g.tokens[col] : nullptr;
        cell(tok, chordMono, boxWidth(cellChars));
      }
      // Closing bars of the longest rows lie one past the last column, so the loop above does not
      // reach them. A shorter row's closing bar was already placed at its own index.
      const int last = barChars.count(columns) ? barChars[columns] : 0;
      if (last >= 1) {
        auto it = g.bars.find(columns);
        cell(it == g.bars.end() ? nullptr : &it->second, mono, boxWidth(last));
      }
      if (rightChars >= 1) cell(&g.right, mono, boxWidth(rightChars));
      row.width = x;
      box.lines.push_back(std::move(l));
    }
  }

  const SheetInputs& in_;
  DisplaySettings d_;
  double scale_;
  bool spaced_;
  SheetContent out_;
  std::optional<styles::FingeringMap> fingerings_;  // the choices in force, read once
  std::set<chords::ChordVoicingRequest> lookedUp_;
};

}  // namespace

// Bar signs count as a lyric only under a chord: "/" below a G does, while "/" on its own does
// not.
bool segmentHasLyric(const LineSegment& segment) {
  if (!chordpro::isBlank(withoutBarMarks(segment.text))) return true;
  return segment.chord && !chordpro::isBlank(segment.text);
}

// Picks the last segment with real text, skipping trailing bars and blanks. If no segment has any,
// the last one is used; an empty line has none.
std::optional<std::size_t> lineDropSegment(const chordpro::SegmentList& segments) {
  if (segments.empty()) return std::nullopt;
  // The index is compared before it is lowered, so the unsigned counter visits 0 and stops without
  // wrapping round.
  for (std::size_t i = segments.size(); i-- > 0;) {
    if (!chordpro::isBlank(withoutBarMarks(LineSegment(segments[i]).text))) return i;
  }
  return segments.size() - 1;
}

// The first number is where the segment's text starts in the source, else where its chord ends,
// else 0. The second is the length of the text in UTF-16 units.
std::optional<std::pair<int, int>> lineDropPosition(const chordpro::SegmentList& segments) {
  const auto index = lineDropSegment(segments);
  if (!index) return std::nullopt;
  const LineSegment pick = segments[*index];
  const int position = pick.textStart ? *pick.textStart : pick.chordEnd.value_or(0);
  return std::make_pair(position, static_cast<int>(core::utf16Length(pick.text)));
}

SheetContent buildSheet(const chordpro::ParsedSong& song, const SheetInputs& inputs, SheetTextWidths* widths) {
  // The scope has to stay alive until the build returns, because texts are measured all the way
  // through it.
  const SheetWidthsScope scope(widths);
  return Builder(inputs).build(song);
}

// Shows the text line by line without parsing it. Font, size and colour are fixed, so neither the
// song's settings nor the theme play a part.
SheetContent rawTextSheet(const std::string& text) {
  SheetContent c;
  c.rawText = true;
  core::TextStyle mono;
  mono.family = "monospace";
  mono.size = 14;
  mono.lineHeight = 1.3;
  mono.color = 0xFF1C1B1F;
  std::size_t start = 0;
  SheetBlockBox b;
  // The comparison includes the end, so an empty text still gives one line, and "a" followed by a
  // line break gives two, the second one empty.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    TextRun r;
    r.text = text.substr(start, end - start);
    r.style = mono;
    r.width = measureTextWidth(r.text, mono);
    r.lineBox = 14 * 1.3;
    c.runs.push_back(std::move(r));
    SheetLine l;
    l.kind = SheetLine::Kind::text;
    l.text.run = static_cast<int>(c.runs.size()) - 1;
    b.section.lines.push_back(std::move(l));
    // Skips the line break. After the last line this lies beyond the end of the text, which ends
    // the loop.
    start = end + 1;
  }
  b.section.kind = SectionType::tab;
  c.blocks.push_back(std::move(b));
  return c;
}

}  // namespace qzv::song_view
