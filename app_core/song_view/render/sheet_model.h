// The song sheet as data, without a display.
//
// Two steps. `buildSheet` turns a parsed song and its effective display settings into measured
// content: every text with its style and width, every chord segment with its chip, gaps and
// kerning, grid cells, labels, bars and break markers. It does not depend on the width and is what
// the renderer memoises. `layoutSheet` places that content at a width: rows of segments broken
// where they no longer fit, long texts wrapped, every block's top and bottom (the page turner's
// markers), the paint operations in drawing order, and the hit areas of chord chips, lyric drops
// and line drops. A resize runs only the second step, over the stored widths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chordpro/parsed_song.h"
#include "chords/labelled_chord_diagram.h"
#include "chords/symbol_voicings.h"
#include "chordpro/records/display_settings.h"
#include "core/text_style.h"
#include "song_view/render/sheet_style.h"

namespace qzv::song_view {

// The catalog texts the sheet shows, taken once from the catalog of the screen (or a test's).
struct SheetTexts {
  std::string verse = "VERSE", chorus = "CHORUS", preChorus = "PRE-CHORUS", bridge = "BRIDGE", intro = "INTRO",
              outro = "OUTRO", tab = "TAB", grid = "GRID", block = "BLOCK";
  std::string pageBreak = "Page break", columnBreak = "Column break";
  std::function<std::string(const std::string& key)> keyFact = [](const std::string& k) { return "Key: " + k; };
  std::function<std::string(const std::string& key, const std::string& original)> keyFactWithOriginal =
      [](const std::string& k, const std::string& o) { return "Key: " + k + " (original: " + o + ")"; };
  std::function<std::string(int capo)> capoFact = [](int c) { return "Capo " + std::to_string(c); };
  std::function<std::string(const std::string& year)> yearFact = [](const std::string& y) { return "Year: " + y; };
  std::function<std::string(const std::string& d)> durationFact = [](const std::string& d) { return "Duration: " + d; };
  std::function<std::string(const std::string& name)> composerCredit = [](const std::string& n) { return "Composer: " + n; };
  std::function<std::string(const std::string& name)> lyricistCredit = [](const std::string& n) { return "Lyricist: " + n; };
  std::function<std::string(const std::string& name)> arrangerCredit = [](const std::string& n) { return "Arranger: " + n; };
  // Names the catalog the texts came from (its locale): part of the render memo's key.
  std::string identity = "en";
};

// A chord's voicing list as the sheet's diagrams draw from it: the user's stored shapes first,
// else generated ones (favourites first), or failed. A list the inputs do not hold yet is loading.
struct DiagramVoicingList {
  bool failed = false;
  std::vector<chords::ChordVoicing> voicings;
  bool operator==(const DiagramVoicingList&) const = default;
};

// Everything a sheet is built from besides the parsed song.
struct SheetInputs {
  std::shared_ptr<const chordpro::DisplaySettings> settings;
  std::optional<std::string> displayKey;  // the song row's key, else the detected one; none without a row
  std::optional<int> capo;                 // the display settings' capo, only with a song row
  int transposition = 0;                   // header key fact and fingering choice only: the text is transposed
  bool showBreakMarkers = true;
  // Chord-occurrence key (chord, NUL, occurrence number) to the voicing number (2 or more).
  std::map<std::string, int> voicingNumbers;
  // The chosen fingerings by id (read from the library), drawn by diagrams on top of the lines.
  std::map<std::string, chords::ChordVoicing> fingeringVoicings;
  // The voicing lists of the chords whose diagrams have no shape of their own, by (capo, chord,
  // instrument, tuning id); the content names the keys it looked up (`diagramLookups`).
  std::map<chords::ChordVoicingRequest, DiagramVoicingList> diagramVoicings;
  bool chordTapEnabled = true;   // a tap on a chord chip opens the fingering chooser
  bool chordDropEnabled = false;  // chords can be dragged and dropped (editing possible)
  SheetPreferences preferences;
  SheetColors colors;
  FontFaceList fonts;
  SheetTexts texts;
};

// One text the painter draws: its style (colour included) and its measured one-line width.
struct TextRun {
  std::string text;
  core::TextStyle style;
  double width = 0;      // one line
  double lineBox = 0;    // height of one line's box: size × line height
};

// One chord with the lyric text that follows it.
struct ChordSegmentBox {
  int serial = 0;
  std::optional<std::string> chord;
  int occurrence = 0;
  std::optional<int> sourcePosition;  // where its text starts in the source
  std::optional<int> chordStart, chordEnd;  // the chord's bracket in the source
  int chipRun = -1;                   // the chord chip (or bar marks) in the chord row; -1 none
  int chipDiagram = -1;               // diagrams on top of the lines: the chip's diagram; -1 none
  bool chipTappable = false;          // a chord name: tap, menu
  int lyricRun = -1;                  // the lyric without trailing white space; -1 none
  bool lyricVisible = true;
  std::string lyricText;              // the whole lyric, for drop carets
  double chordRowHeight = 0;          // 0 without a chord row
  double gapBelowChord = 0;
  double lyricHeight = 0;             // 0 without a lyric row
  double width = 0;                   // the box, gaps included
  double shiftLeft = 0;               // kerning a glued word's second half closes up
};

struct LyricLineBox {
  std::vector<ChordSegmentBox> segments;
  std::optional<std::pair<int, int>> dropPosition;  // source position and text length
  int dropSerial = 0;                                // the segment a drop on the line goes to
  bool dropTarget = false;
  bool fillsWidth = true;
};

// A text that wraps at the width it gets, optionally boxed.
struct TextBox {
  int run = -1;
  bool boxed = false;
  core::Argb borderColor = 0xFF888888;
  double padX = 0, padY = 0, radius = 0;
};

// One grid line: fixed-width boxes of bars, cells and side texts.
struct GridCell {
  double x = 0;      // from the row's left
  int run = -1;      // -1 for an empty box
};
struct GridRowBox {
  std::vector<GridCell> cells;
  double width = 0;
  double height = 0;
  int plainRun = -1;  // a line without bars: its plain text
};

struct SheetLine {
  enum class Kind { lyric, text, grid, blank, inlineFlow };
  Kind kind = Kind::lyric;
  LyricLineBox lyric;
  TextBox text;
  GridRowBox grid;
  double blankHeight = 0;
  std::vector<LyricLineBox> flowLines;  // inline flow: the line, then continuation lines
  double flowSpacing = 0, flowRunSpacing = 0;
  double bottomPadding = 0;
};

struct SectionBox {
  chordpro::SectionType kind = chordpro::SectionType::verse;
  bool hidden = false;        // draws nothing (comments, tabs or grids switched off)
  bool blankOnly = false;     // only empty boxes: no bar, no label, no margin
  core::Argb barColor = 0;
  double padLeft = 0, padRight = 0, padTop = 0, padBottom = 0, marginBottom = 0;
  std::optional<TextBox> label;
  double labelBottomPadding = 0;
  std::vector<SheetLine> lines;
};

struct HeaderBox {
  struct Element {
    TextBox text;
    double gapAbove = 0;
  };
  std::vector<Element> elements;     // title, subtitle, artist, album
  std::vector<int> facts;            // runs of the facts row
  std::vector<Element> credits;      // composer, lyricist, arranger, copyright
  double padLeft = 0;
  bool empty() const { return elements.empty() && facts.empty() && credits.empty(); }
};

struct BreakBox {
  bool pageBreak = true;
  bool visible = true;
  int labelRun = -1;
  double scale = 1;
  core::Argb color = 0;
};

struct DiagramStripBox {
  std::vector<chordpro::ChordDefinition> definitions;
  std::vector<int> diagrams;  // indices into the content's diagrams, one per definition
  double scale = 1;
};

struct SheetBlockBox {
  enum class Kind { section, breakMarker, diagramStrip };
  Kind kind = Kind::section;
  SectionBox section;
  BreakBox breakMarker;
  DiagramStripBox strip;
};

// The measured content of one song: what the render memo keeps.
struct SheetContent {
  std::vector<TextRun> runs;
  HeaderBox header;
  std::vector<SheetBlockBox> blocks;
  // The chord diagrams of the strips, and the colour scheme they are painted in.
  std::vector<chords::LabelledChordDiagram> diagrams;
  settings::ColorScheme diagramScheme{};
  // The voicing lists the diagrams looked up, each once, in order of first use.
  std::vector<chords::ChordVoicingRequest> diagramLookups;
  // Whether some diagram shows its loading ring.
  bool diagramsLoading() const {
    for (const auto& d : diagrams) {
      if (d.loading) return true;
    }
    return false;
  }
  // Set when the song could not be built: the raw text in the editor's monospace style.
  bool rawText = false;
};

class SheetTextWidths;
// `widths`: the texts this sheet measured at its last build, read first and kept for the next.
SheetContent buildSheet(const chordpro::ParsedSong& song, const SheetInputs& inputs,
                        SheetTextWidths* widths = nullptr);
// The content that shows a text as it stands (a first render that failed).
SheetContent rawTextSheet(const std::string& text);

// ---- placed at a width ----

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct PaintOp {
  enum class Kind { fill, stroke, text, rule, pageIcon, columnsIcon, chordDiagram };
  Kind kind = Kind::fill;
  Rect rect;
  core::Argb color = 0;
  double radius = 0;
  double lineWidth = 1;
  int run = -1;              // text: the run
  double wrapWidth = -1;     // text: wraps at this width (-1: one line)
  double baseline = 0;       // text: from rect.y to the first baseline
  int sidewaysRow = -1;      // part of a grid row that scrolls sideways on its own
  int diagram = -1;          // chordDiagram: the content's diagram
};

// A block of the sheet: its top and bottom and the two flags the page turner reads.
struct RenderedBlock {
  double top = 0, bottom = 0;
  bool isSectionLabel = false;
  bool isNewPage = false;
  std::string text;  // what the block reads as, for assistive technologies
};

struct ChipArea {
  Rect rect;
  std::string chord;
  int occurrence = 0;
  int serial = 0;
  std::string label;
  std::optional<int> chordStart, chordEnd;  // the bracket's offsets in the shown text
};

struct LyricDropArea {
  Rect rect;        // the lyric's box (below the chord row)
  int serial = 0;
  int run = -1;
  std::string text;
};

struct LineDropArea {
  Rect rect;
  int sourcePosition = 0;
  int length = 0;  // UTF-16 code units: a drop lands behind the segment's whole text
  int serial = 0;  // the segment that takes the drop
};

struct SideWaysRow {
  Rect rect;             // the visible band
  double contentWidth = 0;
};

struct SheetLayout {
  double width = 0;
  double height = 0;
  std::vector<PaintOp> ops;
  std::vector<RenderedBlock> blocks;
  std::vector<ChipArea> chips;
  std::vector<LyricDropArea> lyricDrops;
  std::vector<LineDropArea> lineDrops;
  std::vector<SideWaysRow> sidewaysRows;
  // The operations' indices ordered by their tops and the tallest one's height (made by
  // `layoutSheet`), so that a repaint finds what reaches its band without walking the whole song.
  std::vector<std::uint32_t> opsByTop;
  double tallestOp = 0;

  // The indices of the operations that reach into the band [top, bottom], in paint order.
  std::vector<std::uint32_t> opsBetween(double top, double bottom) const;
  const ChipArea* chipAt(double x, double y) const;
  // The drop of a chord at a point: the segment's serial and the character index (UTF-16 code
  // units) of the nearest caret of its lyric; none outside every lyric.
  struct DropCaret {
    int serial = 0;
    int index = 0;
    Rect caret;
  };
  std::optional<DropCaret> dropCaretAt(const SheetContent& content, double x, double y) const;
  const LineDropArea* lineDropAt(double x, double y) const;
};

SheetLayout layoutSheet(const SheetContent& content, double width);

// How far a pointer may move between press and release for the press to stay a tap: 8 for a
// mouse; the device's touch slop (18 when it gives none) otherwise.
inline constexpr double kMouseTapSlop = 8.0;
inline constexpr double kTouchTapSlop = 18.0;
class ChipPressTracker {
 public:
  void press(double x, double y, double slop = kMouseTapSlop);
  void move(double x, double y);
  // True when the press ends as a tap.
  bool release(double x, double y);
  bool dragging() const { return pressed_ && moved_; }

 private:
  bool pressed_ = false;
  bool moved_ = false;
  double x0_ = 0, y0_ = 0, slop_ = kMouseTapSlop;
};

// Where a chord dropped on a line goes: the last segment whose text holds more than bar marks and
// white space, else the last segment; its source position and whole text length.
std::optional<std::pair<int, int>> lineDropPosition(const chordpro::SegmentList& segments);
// The index of that segment; none for a line without segments.
std::optional<std::size_t> lineDropSegment(const chordpro::SegmentList& segments);

// Whether the segment has lyric text (bar marks alone do not count unless under a chord).
bool segmentHasLyric(const chordpro::LineSegment& segment);

}  // namespace qzv::song_view
