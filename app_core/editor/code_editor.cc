// The code editor's highlighting files and text rules.
#include "editor/code_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chordpro/directives.h"
#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::editor {

namespace {

// Turns ChordPro text into highlighting runs and their colours, lists the directives that are not
// known, builds short labels, moves a dragged selection and tells taps from drags. Texts are UTF-8
// throughout, but highlighting runs count code points while selections and directive offsets count
// UTF-16 units, so byte positions are converted before they leave a function. The text functions
// keep nothing between calls. The drag recognizer does hold state: an accepted press must come
// first, moves and the release then refer to it, and results go out through callbacks.
constexpr HighlightPalette kLight{0xFF558B2F, 0xFF6A1B9A, 0xFF1565C0, 0xFFBF360C, 0xFFE65100, 0xFFC62828};
constexpr HighlightPalette kDark{0xFF8BC34A, 0xFFCE93D8, 0xFF64B5F6, 0xFFFF8A65, 0xFFFFAB40, 0xFFEF9A9A};

constexpr std::array<std::string_view, 41> kSectionNames = {
    "start_of_verse", "end_of_verse", "sov", "eov", "verse",
    "start_of_chorus", "end_of_chorus", "soc", "eoc", "chorus",
    "start_of_pre_chorus", "end_of_pre_chorus", "sop", "eop", "prechorus",
    "start_of_bridge", "end_of_bridge", "sob", "eob", "bridge",
    "start_of_tab", "end_of_tab", "sot", "eot",
    "start_of_grid", "end_of_grid", "sog", "eog",
    "start_of_lyrics", "end_of_lyrics", "sol", "eol",
    "intro", "outro", "new_page", "np", "new_physical_page", "npp", "column_break", "colb", "cb"};

// `s` cut to `limit` UTF-16 units: longer texts keep limit - 1 units and get "…".
std::string ellipsized(std::string_view s, std::size_t limit) {
  if (core::utf16Length(s) <= limit) return std::string(s);
  // The ellipsis is one UTF-16 unit, so a cut text fills the limit exactly: with 40, a text of 41
  // units becomes 39 and the "…". The limit must be at least 1, because limit - 1 is unsigned and
  // would wrap at 0.
  return core::utf16Substring(s, 0, limit - 1) + "\u2026";
}

}  // namespace

const HighlightPalette& highlightPalette(bool dark) { return dark ? kDark : kLight; }

const std::array<std::string_view, 41>& sectionDirectiveNames() { return kSectionNames; }

// Compares exactly, so a name in upper case or with blanks around it is not found; highlightRuns
// trims and lowers the name before it asks.
bool isSectionDirectiveName(std::string_view lowerName) {
  return std::find(kSectionNames.begin(), kSectionNames.end(), lowerName) != kSectionNames.end();
}

namespace {

// Tests ASCII blanks directly, so the result does not depend on the locale and a negative char
// from a multi-byte character is simply no blank.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers the first argument only; the second must already be in lower case or nothing matches.
bool equalsLower(std::string_view s, std::string_view lowerWord) {
  return s.size() == lowerWord.size() &&
         std::equal(s.begin(), s.end(), lowerWord.begin(), [](char a, char b) { return lower(a) == b; });
}

// Converts increasing byte offsets of a UTF-8 text to characters (code points).
class CharCounter {
 public:
  explicit CharCounter(std::string_view text) : text_(text) {}
  // Works forwards only: each call goes on from the byte where the last one stopped, which keeps a
  // whole text linear. A smaller offset than before would get the count already reached, not its
  // own.
  int charOf(std::size_t byte) {
    for (; byte_ < byte && byte_ < text_.size(); ++byte_) {
      // UTF-8 continuation bytes have the top bits 10 and are not counted. In "é[" the bracket is
      // byte 2, and of the two bytes before it only the first counts, so it is character 1.
      if ((static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80) ++chars_;
    }
    return chars_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  int chars_ = 0;
};

// The end (just past the "}") of a directive opened at `open`: its body holds no "}" and no line
// break except one escaped by a backslash; none when the line ends first.
std::size_t directiveEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash does not protect a "}": the first one met ends the directive.
    if (c == '}') return i + 1;
    if (c == '\n') return std::string_view::npos;
    if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        // Steps over the escaped line feed, which the next round would otherwise take for the end
        // of the line.
        ++i;
      } else if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
        i += 2;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

// The pattern, tried at each character in this order: a line starting with "#" to the line's end;
// a directive in braces on one line, or continued over lines by a backslash at the line's end; a
// comment directive (comment_italic, comment_box, comment, ci or c, then ":") whose value runs to
// the first "}", line breaks included; a chord in brackets on one line. A directive's name runs to
// its first ":", its value from there to the "}".
std::vector<HighlightRun> highlightRuns(std::string_view text) {
  std::vector<HighlightRun> runs;
  CharCounter chars(text);
  // Without this memory, many unclosed comment directives would each search the rest of the text
  // again. A failed search is remembered too: npos is never less than `p`, so it is not repeated.
  std::size_t nextClose = 0;  // the first "}" at or after a position, found once for a stretch
  bool nextCloseKnown = false;
  auto add = [&](std::size_t from, std::size_t to, HighlightStyle style) {
    // Empty stretches give no run, so "[]" yields its two brackets without a name. The braced list
    // is evaluated left to right, which asks the counter for `from` before `to`.
    if (from < to) runs.push_back({chars.charOf(from), chars.charOf(to), style});
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#' && (i == 0 || text[i - 1] == '\n')) {
      // The line feed stays outside the run, and on a last line without one the npos is cut to the
      // text's size.
      const std::size_t end = std::min(text.find('\n', i), text.size());
      add(i, end, HighlightStyle::comment);
      i = end;
      continue;
    }
    if (c == '[') {
      // Looks for whichever comes first, so a line feed before the "]" means that this is no
      // chord.
      const std::size_t close = text.find_first_of("]\n", i + 1);
      if (close != std::string_view::npos && text[close] == ']') {
        add(i, i + 1, HighlightStyle::chordBracket);
        add(i + 1, close, HighlightStyle::chordName);
        add(close, close + 1, HighlightStyle::chordBracket);
        i = close + 1;
        continue;
      }
    }
    if (c == '{') {
      // The one-line form is tried first. "{comment: a" with "b}" on the next line fails here and
      // is then matched as a comment directive, while "{title: a" broken the same way stays plain
      // text.
      std::size_t end = directiveEnd(text, i);
      if (end == std::string_view::npos) {
        // A comment directive: blanks, its name, blanks, ":" and anything up to the first "}".
        std::size_t p = i + 1;
        while (p < text.size() && isSpace(text[p])) ++p;
        const std::size_t nameStart = p;
        while (p < text.size() && !isSpace(text[p]) && text[p] != ':') ++p;
        const std::string_view name = text.substr(nameStart, p - nameStart);
        while (p < text.size() && isSpace(text[p])) ++p;
        const bool comment = p < text.size() && text[p] == ':' &&
                             (equalsLower(name, "comment_italic") || equalsLower(name, "comment_box") ||
                              equalsLower(name, "comment") || equalsLower(name, "ci") || equalsLower(name, "c"));
        if (comment) {
          if (!nextCloseKnown || nextClose < p) {
            nextClose = text.find('}', p);
            nextCloseKnown = true;
          }
          if (nextClose != std::string_view::npos) end = nextClose + 1;
        }
      }
      if (end != std::string_view::npos) {
        const std::string_view match = text.substr(i, end - i);
        const std::size_t colon = match.find(':');
        // The colon is counted from the brace, so `i` is added. "{title: X}" at byte 5 has its
        // colon at 6 and ends at 15: the name run covers bytes 5 to 11 with the "{", the value run
        // 11 to 15 with the ":" and the "}". Without a colon the split is the end and the value
        // run is empty.
        const std::size_t split = colon == std::string_view::npos ? end : i + colon;
        // Takes what lies between the "{" and the colon, or the "}" when there is no colon:
        // "{soc}" has size 5, so min(npos, 4) - 1 gives 3 characters, "soc". A match holds at
        // least "{}", which gives length 0 and not an underflow.
        std::string name(chordpro::trimView(match.substr(1, std::min(colon, match.size() - 1) - 1)));
        for (auto& ch : name) ch = lower(ch);
        add(i, split, isSectionDirectiveName(name) ? HighlightStyle::sectionName : HighlightStyle::directiveName);
        add(split, end, HighlightStyle::directiveValue);
        i = end;
        continue;
      }
    }
    ++i;
  }
  return runs;
}

core::Argb highlightStyleColor(HighlightStyle style, bool dark, core::Argb surface) {
  const auto& p = highlightPalette(dark);
  switch (style) {
    case HighlightStyle::comment: return p.comment;
    case HighlightStyle::sectionName: return p.sectionDirective;
    case HighlightStyle::directiveName: return p.otherDirective;
    case HighlightStyle::directiveValue: return core::compositeOver(p.otherDirective, kDirectiveValueOpacity, surface);
    case HighlightStyle::chordBracket: return core::compositeOver(p.chordBracket, kChordBracketOpacity, surface);
    case HighlightStyle::chordName: return p.chordName;
  }
  // The switch names every style, so this is reached only by a value outside the enumeration.
  return p.otherDirective;
}

std::optional<int> highlightStyleWeight(HighlightStyle style) {
  switch (style) {
    case HighlightStyle::sectionName:
    case HighlightStyle::directiveName: return kDirectiveNameWeight;
    case HighlightStyle::chordName: return kChordNameWeight;
    // The value lies inside its directive's name style: it takes the text's weight back.
    case HighlightStyle::directiveValue: return 400;
    default: return std::nullopt;
  }
}

std::optional<int> caretLineIndex(const EditorValue& value) {
  if (!value.selectionValid() || value.selectionBase != value.selectionExtent) return std::nullopt;
  const std::size_t end = core::byteOffset(value.text, static_cast<std::size_t>(value.selectionBase));
  return static_cast<int>(std::count(value.text.begin(), value.text.begin() + static_cast<long>(end), '\n'));
}

std::vector<UnrecognizedDirective> findUnrecognizedDirectives(std::string_view text, std::optional<int> caretLine) {
  std::vector<UnrecognizedDirective> out;
  const chordpro::BraceMatches braces(text);
  core::Utf16Cursor units(text);
  std::size_t next = 0;
  int line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != '{') continue;
    const std::size_t close = braces.closeOf(i, next);
    // Only the unmatched brace is skipped; the scan goes on behind it and still finds later
    // directives.
    if (close == std::string_view::npos) continue;
    const std::string_view body = text.substr(i + 1, close - i - 1);
    // An empty `caretLine` is unequal to every line, so without a caret nothing is left out.
    if (!chordpro::isKnownDirective(body) && caretLine != line) {
      out.push_back({static_cast<int>(units.unitOf(i)), static_cast<int>(units.unitOf(close + 1)), line,
                     directiveNoticeLabel(body)});
    }
    // The jump to the closing brace passes over the body, so its line feeds are added here;
    // otherwise later directives would get line numbers that are too small. Braces nested in the
    // body are not looked at on their own.
    line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    i = close;
  }
  return out;
}

std::string directiveNoticeLabel(std::string_view body) {
  std::string_view label = chordpro::trimView(body);
  if (const auto colon = label.find(':'); colon != std::string_view::npos) {
    // The second trim removes blanks before the colon: " foo : bar " becomes "foo : bar", then
    // "foo ", then "foo".
    label = chordpro::trimView(label.substr(0, colon));
  }
  return ellipsized(label, 40);
}

std::string selectionDragLabel(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the "\r" of a "\r\n" pair, so the pair gives one blank and not two; a lone "\r" gives
    // a blank of its own.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    flat += (text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
  }
  return ellipsized(chordpro::trimView(flat), 28);
}

std::optional<EditorValue> movedSelectionValue(const EditorValue& value, int offset) {
  if (!value.selectionValid() || value.selectionBase == value.selectionExtent) return std::nullopt;
  const int length = utf16Units(value.text);
  const int start = std::clamp(value.selectionStart(), 0, length);
  const int end = std::clamp(value.selectionEnd(), 0, length);
  int d = std::clamp(offset, 0, length);
  if (start <= d && d <= end) return std::nullopt;
  // Positions are in UTF-16 units, so the cutting and inserting is done on UTF-16 text, where they
  // can serve directly as indices.
  const std::u16string text = core::toUtf16(value.text);
  const std::u16string moved = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  std::u16string rest = text.substr(0, static_cast<std::size_t>(start)) + text.substr(static_cast<std::size_t>(end));
  // The drop position refers to the text before the removal, so one behind the selection moves
  // back by its length. With "abcdef", 1 to 3 selected and a drop at 5, the rest is "adef" and `d`
  // becomes 3, giving "adebcf" with 3 to 5 selected.
  if (d > end) d -= end - start;
  rest.insert(static_cast<std::size_t>(d), moved);
  EditorValue out;
  out.text = core::toUtf8(rest);
  out.selectionBase = d;
  out.selectionExtent = d + static_cast<int>(moved.size());
  return out;
}

bool EditorSelectionDragRecognizer::down(double x, double y, bool accepted) {
  // A second press during a tracked one is refused, so it cannot shift the point from which the
  // drag distance is measured.
  if (!accepted || tracking_) return false;
  tracking_ = true;
  downX_ = x;
  downY_ = y;
  return true;
}

void EditorSelectionDragRecognizer::move(double x, double y) {
  if (!tracking_) return;
  if (!dragging_) {
    // A distance of exactly 4 is still no drag. Once the drag has begun this test is not made
    // again, so returning to the press point does not undo it.
    if (std::hypot(x - downX_, y - downY_) <= kDragSlop) return;
    dragging_ = true;
    tapCount_ = 0;
    lastTapTime_.reset();
    lastTapPosition_.reset();
    // The drag starts at the press point, not where the threshold was crossed; the same move then
    // also reports its current position as the first update.
    callbacks_.onDragStart(downX_, downY_);
  }
  callbacks_.onDragUpdate(x, y);
}

void EditorSelectionDragRecognizer::up(double x, double y, std::uint32_t time) {
  if (!tracking_) return;
  if (dragging_) {
    callbacks_.onDragEnd(x, y);
  } else {
    ++tapCount_;
    lastTapTime_ = time;
    lastTapPosition_ = std::pair(downX_, downY_);
    // The tap is reported at the press point; the release may lie up to 4 pixels away.
    callbacks_.onTap(downX_, downY_, tapCount_);
  }
  stopTracking();
}

void EditorSelectionDragRecognizer::cancel() {
  if (!tracking_) return;
  if (dragging_) callbacks_.onDragCancel();
  tapCount_ = 0;
  stopTracking();
}

void EditorSelectionDragRecognizer::stopTracking() {
  tracking_ = false;
  if (!dragging_) return;
  dragging_ = false;
  callbacks_.onDragCancel();
}

core::TextStyle editorTextStyle(double fontScale, std::optional<core::Argb> color) {
  core::TextStyle s;
  // Only the first family goes into the style; the fallbacks are listed by editorFontFamilyCss.
  s.family = std::string(kEditorFontFamilies.front());
  s.size = kEditorFontSize * fontScale;
  s.weight = 400;
  s.lineHeight = 1.5;
  s.color = color;
  return s;
}

std::string editorFontFamilyCss() {
  std::string out;
  for (auto family : kEditorFontFamilies) {
    if (!out.empty()) out += ", ";
    // "monospace" is a generic CSS keyword and must stay unquoted: in quotes it would name a font
    // called that.
    out += family == "monospace" ? std::string(family) : "\"" + std::string(family) + "\"";
  }
  return out;
}

}  // namespace qzv::editor
