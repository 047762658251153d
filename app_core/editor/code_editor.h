// The ChordPro code editor without a display: its highlighting (the palette, the language
// definition and the light and dark style schemes that the source view reads), the directives a
// save would drop (the warning row and the underline), the caret's line, the text style and font
// scale, the label of a dragged selection and the move of a dragged selection.
//
// Offsets count UTF-16 code units, as the edit buffer's selection does.
#pragma once

#include <array>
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

// The highlighting language of the source view: its id and its definition file's text.
inline constexpr std::string_view kChordProLanguageId = "qzv-chordpro";
std::string chordProLanguageDefinition();

// The style ids of the language (prefixed with the language id and ":" in the scheme).
enum class HighlightStyle { comment, sectionName, directiveName, directiveValue, chordBracket, chordName };
std::string_view highlightStyleId(HighlightStyle style);
// The colour a style draws in: the palette's colour, the partly transparent ones blended over the
// editor's background `surface` (opaque).
core::Argb highlightStyleColor(HighlightStyle style, bool dark, core::Argb surface);
// The font weight a style sets, or none (the surrounding weight). A directive's value, which lies
// inside its name's style, sets the text's own weight (400).
std::optional<int> highlightStyleWeight(HighlightStyle style);
// The style scheme for one brightness over one background: its id and its file's text.
std::string highlightSchemeId(bool dark, core::Argb surface);
std::string highlightStyleScheme(bool dark, core::Argb surface);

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

// The code editor's text: "Source Code Pro" and its fallbacks, 13 px times the editor font scale,
// weight 400, line height 1.5, in `color`.
inline constexpr std::array<std::string_view, 8> kEditorFontFamilies = {
    "Source Code Pro", "SF Mono", "Menlo", "Consolas", "Roboto Mono", "Droid Sans Mono", "Courier New", "monospace"};
inline constexpr double kEditorFontSize = 13;
core::TextStyle editorTextStyle(double fontScale, std::optional<core::Argb> color = std::nullopt);
// The family list as a CSS font-family value ("Source Code Pro", "SF Mono", …, monospace).
std::string editorFontFamilyCss();

}  // namespace qzv::editor
