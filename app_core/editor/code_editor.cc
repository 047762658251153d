// The code editor's highlighting files and text rules.
#include "editor/code_editor.h"

#include <algorithm>
#include <cstdio>

#include "chordpro/directives.h"
#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::editor {

namespace {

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

constexpr std::array<HighlightStyle, 6> kStyles = {HighlightStyle::comment,        HighlightStyle::sectionName,
                                                   HighlightStyle::directiveName,  HighlightStyle::directiveValue,
                                                   HighlightStyle::chordBracket,   HighlightStyle::chordName};

std::string hexColor(core::Argb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", core::redOf(c), core::greenOf(c), core::blueOf(c));
  return buf;
}

// `s` cut to `limit` UTF-16 units: longer texts keep limit - 1 units and get "…".
std::string ellipsized(std::string_view s, std::size_t limit) {
  if (core::utf16Length(s) <= limit) return std::string(s);
  return core::utf16Substring(s, 0, limit - 1) + "\u2026";
}

}  // namespace

const HighlightPalette& highlightPalette(bool dark) { return dark ? kDark : kLight; }

const std::array<std::string_view, 41>& sectionDirectiveNames() { return kSectionNames; }

bool isSectionDirectiveName(std::string_view lowerName) {
  return std::find(kSectionNames.begin(), kSectionNames.end(), lowerName) != kSectionNames.end();
}

// The language follows one pattern over the whole text, applied by the source view line by line:
// a line starting with "#"; a directive in braces on one line, or continued over lines by a
// backslash at the line's end (its name up to the first ":", its value from the ":" to the "}"); a
// comment directive (comment_italic, comment_box, comment, ci, c) whose value runs to the first
// "}", line breaks included; a chord in brackets on one line. An ordinary directive opens only when
// its line closes it or ends in a continuation.
std::string chordProLanguageDefinition() {
  std::string sections;
  for (auto name : kSectionNames) {
    if (!sections.empty()) sections += '|';
    sections += name;
  }
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<language id="qzv-chordpro" name="ChordPro" version="2.0" hidden="true">
  <styles>
    <style id="comment" name="Comment"/>
    <style id="section-name" name="Section directive"/>
    <style id="directive-name" name="Directive"/>
    <style id="directive-value" name="Directive value"/>
    <style id="chord-bracket" name="Chord bracket"/>
    <style id="chord-name" name="Chord name"/>
  </styles>
  <default-regex-options case-sensitive="false"/>
  <definitions>
    <define-regex id="closes-on-line">(?=(?:[^}\\\n]|\\(?!\n|$))*(?:\}|\\(?:\n|$)))</define-regex>
    <context id="hash-comment" style-ref="comment">
      <match>^#.*</match>
    </context>
    <context id="comment-value" style-ref="directive-value" end-parent="true">
      <start>:</start>
      <end>\}</end>
    </context>
    <context id="comment-directive" style-ref="directive-name">
      <start>\{\s*(?:comment_italic|comment_box|comment|ci|c)\s*(?=:)</start>
      <end>\}</end>
      <include>
        <context ref="comment-value"/>
      </include>
    </context>
    <context id="directive-value" style-ref="directive-value" end-parent="true">
      <start>:</start>
      <end>\}|(?&lt;!\\)$</end>
    </context>
    <context id="section-directive" style-ref="section-name">
      <start>\{\%{closes-on-line}\s*(?:@SECTIONS@)\s*(?=:|\})</start>
      <end>\}|(?&lt;!\\)$</end>
      <include>
        <context ref="directive-value"/>
      </include>
    </context>
    <context id="directive" style-ref="directive-name">
      <start>\{\%{closes-on-line}</start>
      <end>\}|(?&lt;!\\)$</end>
      <include>
        <context ref="directive-value"/>
      </include>
    </context>
    <context id="chord">
      <match>(\[)([^\]\n]*)(\])</match>
      <include>
        <context sub-pattern="1" style-ref="chord-bracket"/>
        <context sub-pattern="2" style-ref="chord-name"/>
        <context sub-pattern="3" style-ref="chord-bracket"/>
      </include>
    </context>
    <context id="qzv-chordpro">
      <include>
        <context ref="hash-comment"/>
        <context ref="comment-directive"/>
        <context ref="section-directive"/>
        <context ref="directive"/>
        <context ref="chord"/>
      </include>
    </context>
  </definitions>
</language>
)";
  const auto at = xml.find("@SECTIONS@");
  xml.replace(at, 10, sections);
  return xml;
}

std::string_view highlightStyleId(HighlightStyle style) {
  switch (style) {
    case HighlightStyle::comment: return "comment";
    case HighlightStyle::sectionName: return "section-name";
    case HighlightStyle::directiveName: return "directive-name";
    case HighlightStyle::directiveValue: return "directive-value";
    case HighlightStyle::chordBracket: return "chord-bracket";
    case HighlightStyle::chordName: return "chord-name";
  }
  return "";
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

std::string highlightSchemeId(bool dark, core::Argb surface) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "qzv-chordpro-%s-%06X", dark ? "dark" : "light", surface & 0xFFFFFFu);
  return buf;
}

std::string highlightStyleScheme(bool dark, core::Argb surface) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<style-scheme id=\"" + highlightSchemeId(dark, surface) +
                    "\" name=\"ChordPro " + (dark ? "dark" : "light") + "\" version=\"1.0\">\n";
  for (auto style : kStyles) {
    xml += "  <style name=\"";
    xml += kChordProLanguageId;
    xml += ":";
    xml += highlightStyleId(style);
    xml += "\" foreground=\"" + hexColor(highlightStyleColor(style, dark, surface)) + "\"";
    if (style == HighlightStyle::comment) xml += " italic=\"true\"";
    xml += "/>\n";
  }
  xml += "</style-scheme>\n";
  return xml;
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
    if (close == std::string_view::npos) continue;
    const std::string_view body = text.substr(i + 1, close - i - 1);
    if (!chordpro::isKnownDirective(body) && caretLine != line) {
      out.push_back({static_cast<int>(units.unitOf(i)), static_cast<int>(units.unitOf(close + 1)), line,
                     directiveNoticeLabel(body)});
    }
    line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    i = close;
  }
  return out;
}

std::string directiveNoticeLabel(std::string_view body) {
  std::string_view label = chordpro::trimView(body);
  if (const auto colon = label.find(':'); colon != std::string_view::npos) {
    label = chordpro::trimView(label.substr(0, colon));
  }
  return ellipsized(label, 40);
}

std::string selectionDragLabel(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  const std::u16string text = core::toUtf16(value.text);
  const std::u16string moved = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  std::u16string rest = text.substr(0, static_cast<std::size_t>(start)) + text.substr(static_cast<std::size_t>(end));
  if (d > end) d -= end - start;
  rest.insert(static_cast<std::size_t>(d), moved);
  EditorValue out;
  out.text = core::toUtf8(rest);
  out.selectionBase = d;
  out.selectionExtent = d + static_cast<int>(moved.size());
  return out;
}

core::TextStyle editorTextStyle(double fontScale, std::optional<core::Argb> color) {
  core::TextStyle s;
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
    out += family == "monospace" ? std::string(family) : "\"" + std::string(family) + "\"";
  }
  return out;
}

}  // namespace qzv::editor
