// The ChordPro code editor without a display: its highlighting (the palette, the style colours
// and weights, and the runs of a text), the directives a save would drop (the warning row and the
// underline), the caret's line, the text style and font scale, the label of a dragged selection
// and the move of a dragged selection.
//
// Offsets count UTF-16 code units, as the edit buffer's selection does, except those of the
// highlighting runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.h"
#include "core/text_style.h"
#include "editor/editor_value.h"

namespace qzv::editor {

// The six colours of the highlighting, opaque, one set per theme brightness.
struct HighlightPalette {
  core::Argb comment;           // hash comment lines
  core::Argb sectionDirective;  // names of section and break directives
  core::Argb otherDirective;    // names of all other directives; their value at 75 % opacity
  core::Argb chordBracket;      // the brackets of a chord, at 60 % opacity
  core::Argb chordName;         // the text between the brackets
  core::Argb errorUnderline;    // wavy underline of directives a save would drop
};
const HighlightPalette& highlightPalette(bool dark);

inline constexpr double kDirectiveValueOpacity = 0.75;
inline constexpr double kChordBracketOpacity = 0.6;
inline constexpr int kDirectiveNameWeight = 500;
inline constexpr int kChordNameWeight = 600;

// The 41 names (trimmed, lower case) whose directives take the section colour.
const std::array<std::string_view, 41>& sectionDirectiveNames();
bool isSectionDirectiveName(std::string_view lowerName);

// The styles of the highlighting.
enum class HighlightStyle { comment, sectionName, directiveName, directiveValue, chordBracket, chordName };
// The colour a style draws in: the palette's colour, the partly transparent ones blended over the
// editor's background `surface` (opaque).
core::Argb highlightStyleColor(HighlightStyle style, bool dark, core::Argb surface);
// The font weight a style sets, or none (the surrounding weight). A directive's value, which lies
// inside its name's style, sets the text's own weight (400).
std::optional<int> highlightStyleWeight(HighlightStyle style);

// One stretch of a style, in characters (code points, as the text view counts them).
struct HighlightRun {
  int start = 0;
  int end = 0;
  HighlightStyle style = HighlightStyle::comment;
  bool operator==(const HighlightRun&) const = default;
};
// The highlighting of a whole text, in text order: lines starting with "#"; directives in braces
// on one line or continued by a backslash at the line's end (the name up to the first ":" in the
// section colour for the 41 section names, else the directive colour; the value from the ":" to
// the "}"); comment directives, whose value runs to the first "}" over line breaks; chords in
// brackets on one line (brackets and name apart).
std::vector<HighlightRun> highlightRuns(std::string_view text);

// The 0-based line of a collapsed, valid caret (line feeds before it, the caret clamped to the
// text); none for a range or no selection.
std::optional<int> caretLineIndex(const EditorValue& value);

// A directive that the normaliser drops on save: the offsets of its "{" and just past its "}", the
// 0-based line of its "{", and its label for the notice.
struct UnrecognizedDirective {
  int offset = 0;
  int end = 0;
  int line = 0;
  std::string label;
  bool operator==(const UnrecognizedDirective&) const = default;
};
// Every braced directive (braces matched with nesting; an unmatched "{" is plain text) that
// `chordpro::isKnownDirective` rejects, except those whose "{" is on `caretLine`, in text order.
std::vector<UnrecognizedDirective> findUnrecognizedDirectives(std::string_view text, std::optional<int> caretLine);
// The body trimmed, cut at its first ":" and trimmed again; more than 40 characters become the
// first 39 and "…".
std::string directiveNoticeLabel(std::string_view body);

// The label of a dragged selection: line breaks as blanks, trimmed; more than 28 characters
// become the first 27 and "…".
std::string selectionDragLabel(std::string_view text);

// The value after dropping the selected text at `offset` (clamped to the text): the text moved
// there and selected. None without a non-empty selection or for a drop onto the selection itself
// or its edges.
std::optional<EditorValue> movedSelectionValue(const EditorValue& value, int offset);

// The pointer gesture on selected text. A press it takes part in (no modifier held, over the
// selection: the caller decides) becomes a drag once the pointer has moved more than 4 logical
// pixels from it; a release before that is a tap, counted (the count starts again only when a drag
// starts or the pointer is cancelled). Positions are global.
class EditorSelectionDragRecognizer {
 public:
  static constexpr double kDragSlop = 4;
  struct Callbacks {
    std::function<void(double x, double y)> onDragStart = [](double, double) {};
    std::function<void(double x, double y)> onDragUpdate = [](double, double) {};
    std::function<void(double x, double y)> onDragEnd = [](double, double) {};
    std::function<void()> onDragCancel = [] {};
    std::function<void(double x, double y, int count)> onTap = [](double, double, int) {};
  };

  explicit EditorSelectionDragRecognizer(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
  // A press; `accepted` says whether the recognizer takes part in it. True when it tracks it.
  bool down(double x, double y, bool accepted);
  void move(double x, double y);
  void up(double x, double y, std::uint32_t time);
  // The pointer was taken away (a grab broken, the window left).
  void cancel();
  bool tracking() const { return tracking_; }
  bool dragging() const { return dragging_; }
  int tapCount() const { return tapCount_; }

 private:
  // Stops tracking the pointer; a drag still flagged then is cancelled.
  void stopTracking();

  Callbacks callbacks_;
  bool tracking_ = false;
  bool dragging_ = false;
  double downX_ = 0, downY_ = 0;
  int tapCount_ = 0;
  std::optional<std::uint32_t> lastTapTime_;
  std::optional<std::pair<double, double>> lastTapPosition_;
};

// The code editor's text: "Source Code Pro" and its fallbacks, 13 px times the editor font scale,
// weight 400, line height 1.5, in `color`.
inline constexpr std::array<std::string_view, 8> kEditorFontFamilies = {
    "Source Code Pro", "SF Mono", "Menlo", "Consolas", "Roboto Mono", "Droid Sans Mono", "Courier New", "monospace"};
inline constexpr double kEditorFontSize = 13;
core::TextStyle editorTextStyle(double fontScale, std::optional<core::Argb> color = std::nullopt);
// The family list as a CSS font-family value ("Source Code Pro", "SF Mono", …, monospace).
std::string editorFontFamilyCss();

}  // namespace qzv::editor
