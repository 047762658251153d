// The directive snippet table and its text operations.
#include "editor/code_editor_snippets.h"

#include <algorithm>
#include <set>

#include "chordpro/text_util.h"
#include "core/utf16.h"

namespace qzv::editor {

namespace {

using Id = ChordProSnippetId;
using Cat = ChordProSnippetCategory;

// Entries must stand in the order of ChordProSnippetId, because directiveSnippet uses the enum
// value as the array index; a row out of place would return another snippet without any error. The
// texts stay ASCII so that byte positions in them equal UTF-16 units.
constexpr std::array<DirectiveSnippet, kDirectiveSnippetCount> kSnippets = {{
    {Id::chordBracket, "[]", "", Cat::chordPlaceholder, false},
    {Id::metaT, "{t:}", "", Cat::metadata, true},
    {Id::metaSt, "{st:}", "", Cat::metadata, true},
    {Id::metaA, "{a:}", "", Cat::metadata, true},
    {Id::metaComposer, "{composer:}", "", Cat::metadata, true},
    {Id::metaLyricist, "{lyricist:}", "", Cat::metadata, true},
    {Id::metaArranger, "{arranger:}", "", Cat::metadata, true},
    {Id::metaAlbum, "{album:}", "", Cat::metadata, true},
    {Id::metaCopyright, "{copyright:}", "", Cat::metadata, true},
    {Id::metaDuration, "{duration:}", "", Cat::metadata, true},
    {Id::metaC, "{c:}", "", Cat::metadata, true},
    {Id::metaCommentItalic, "{comment_italic:}", "", Cat::metadata, true},
    {Id::pairChorus, "{soc}\n\n{eoc}", "{start_of_chorus}\n\n{end_of_chorus}", Cat::section, true},
    {Id::pairVerse, "{sov}\n\n{eov}", "{start_of_verse}\n\n{end_of_verse}", Cat::section, true},
    {Id::pairPreChorus, "{sop}\n\n{eop}", "{start_of_pre_chorus}\n\n{end_of_pre_chorus}", Cat::section, true},
    {Id::pairBridgeBlock, "{sob}\n\n{eob}", "{start_of_bridge}\n\n{end_of_bridge}", Cat::section, true},
    {Id::pairTab, "{sot}\n\n{eot}", "{start_of_tab}\n\n{end_of_tab}", Cat::section, true},
    {Id::pairGrid, "{sog}\n\n{eog}", "{start_of_grid}\n\n{end_of_grid}", Cat::section, true},
    {Id::pairComment, "{socm}\n\n{eocm}", "{start_of_comment}\n\n{end_of_comment}", Cat::section, true},
    {Id::pairLyrics, "{sol}\n\n{eol}", "{start_of_lyrics}\n\n{end_of_lyrics}", Cat::section, true},
    {Id::pairCustomBlock, "{start_of_block: }\n\n{end_of_block}", "", Cat::section, true},
    {Id::secPrechorus, "{prechorus}", "", Cat::section, true},
    {Id::secIntro, "{intro}", "", Cat::section, true},
    {Id::secOutro, "{outro}", "", Cat::section, true},
    {Id::secNp, "{np}", "", Cat::section, true},
}};

// Editor offsets count UTF-16 units while std::string counts bytes; lengths that are added to or
// compared with caret offsets go through here.
int units(std::string_view s) { return static_cast<int>(core::utf16Length(s)); }

}  // namespace

const std::array<DirectiveSnippet, kDirectiveSnippetCount>& directiveSnippets() { return kSnippets; }

int snippetIndex(ChordProSnippetId id) { return static_cast<int>(id); }

const DirectiveSnippet& directiveSnippet(ChordProSnippetId id) { return kSnippets[static_cast<std::size_t>(id)]; }

std::vector<DirectiveSnippet> directiveSnippetsOfCategory(ChordProSnippetCategory category) {
  // The entries are copied, but their views point to string literals and so stay valid for the
  // whole run.
  std::vector<DirectiveSnippet> out;
  for (const auto& s : kSnippets) {
    if (s.category == category) out.push_back(s);
  }
  return out;
}

std::string_view snippetText(const DirectiveSnippet& snippet, ChordProDirectiveStyle style) {
  return style == ChordProDirectiveStyle::long_ && !snippet.longText.empty() ? snippet.longText : snippet.text;
}

bool snippetCanWrap(const DirectiveSnippet& snippet) {
  // A newly added id falls to the default and wraps, so one without room for text has to be listed
  // here.
  switch (snippet.id) {
    case Id::metaDuration:
    case Id::secPrechorus:
    case Id::secIntro:
    case Id::secOutro:
    case Id::secNp: return false;
    default: return true;
  }
}

std::optional<int> snippetCaretOffset(const DirectiveSnippet& snippet, ChordProDirectiveStyle style) {
  const std::string_view text = snippetText(snippet, style);  // ASCII: bytes are units
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return static_cast<int>(close);
  }
  // This test comes before the newline test because the custom block satisfies both: ": }" at 15
  // puts the caret at 17, inside the opening directive, where the newline rule would give 19, the
  // empty line.
  if (const auto at = text.find(": }"); at != std::string_view::npos) return static_cast<int>(at) + 2;
  const auto brace = text.find('}');
  if (brace == std::string_view::npos) return std::nullopt;
  // The 2 steps over the brace and the newline after it: in "{soc}\n\n{eoc}" the brace is at 4, so
  // the caret lands at 6, on the empty middle line.
  if (text.find('\n') != std::string_view::npos) return static_cast<int>(brace) + 2;
  if (text.find(':') != std::string_view::npos) return static_cast<int>(brace);
  return std::nullopt;
}

std::optional<EditorValue> wrapSelectionWithSnippet(const EditorValue& value, const DirectiveSnippet& snippet,
                                                    ChordProDirectiveStyle style) {
  if (!snippetCanWrap(snippet) || !value.selectionValid() || value.selectionBase == value.selectionExtent) {
    return std::nullopt;
  }
  const int length = units(value.text);
  // Offsets beyond the text are pulled back to its length first, then converted to bytes, since
  // substr cuts by bytes and an emoji takes two units but four bytes.
  const int start = std::clamp(value.selectionStart(), 0, length);
  const int end = std::clamp(value.selectionEnd(), 0, length);
  const std::size_t startByte = core::byteOffset(value.text, static_cast<std::size_t>(start));
  const std::size_t endByte = core::byteOffset(value.text, static_cast<std::size_t>(end));
  const std::string selected = value.text.substr(startByte, endByte - startByte);
  const std::string text(snippetText(snippet, style));

  std::string wrapped;
  switch (snippet.category) {
    case Cat::metadata: {
      std::string head = text;
      // Dropping the closing brace leaves the head open for the selection: "{t:}" becomes "{t:",
      // then "{t: My Song}".
      if (const auto brace = head.find('}'); brace != std::string::npos) head.erase(brace, 1);
      wrapped = head + " " + selected + "}";
      break;
    }
    case Cat::chordPlaceholder: wrapped = "[" + selected + "]"; break;
    case Cat::section: {
      std::vector<std::string> parts;
      std::size_t from = 0;
      // Splits at newlines, so "{soc}\n\n{eoc}" gives "{soc}", an empty part and "{eoc}". Only the
      // first and last parts are used below, which drops the empty middle line.
      for (;;) {
        const auto nl = text.find('\n', from);
        parts.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
      }
      if (parts.size() < 2) return std::nullopt;
      // The custom block puts the selection on its own line, while the other pairs close directly
      // around it, as in "{soc}la la{eoc}".
      wrapped = snippet.id == Id::pairCustomBlock ? parts.front() + "\n" + selected + "\n" + parts.back()
                                                  : parts.front() + selected + parts.back();
      break;
    }
  }
  // Looking at a single byte is enough, because a newline byte never occurs inside a multi-byte
  // UTF-8 character.
  const bool atLineStart = startByte == 0 || value.text[startByte - 1] == '\n';
  // Sections get no leading newline here although their table entries set startsOnNewLine, so in
  // practice only metadata does. Wrapping "My Song" in "Hi My Song x" yields "Hi \n{t: My Song}
  // x", with the caret at 3 + 13 = 16.
  const std::string prefix =
      snippet.startsOnNewLine && snippet.category != Cat::section && !atLineStart ? "\n" : "";
  const std::string inserted = prefix + wrapped;
  EditorValue out;
  out.text = value.text.substr(0, startByte) + inserted + value.text.substr(endByte);
  const int caret = std::min(start + units(inserted), units(out.text));
  out.selectionBase = out.selectionExtent = caret;
  return out;
}

std::vector<std::string> listChordNamesInText(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  std::size_t i = 0;
  // Each round resumes after the closing bracket, and an opening bracket that is never closed ends
  // the scan. The search for "]" crosses line ends, so "[Am\n]" yields "Am" once trimmed.
  while ((i = text.find('[', i)) != std::string_view::npos) {
    const auto close = text.find(']', i + 1);
    if (close == std::string_view::npos) break;
    if (close == i + 1) {  // "[]": the pattern needs one character between the brackets
      i = close + 1;
      continue;
    }
    const std::string name = chordpro::trim(text.substr(i + 1, close - i - 1));
    // The set only answers whether a name was seen, and the vector keeps the order: "[C]a [ G7 ]b
    // [C]" gives C, G7. Names that are blank after trimming are left out, and case matters when
    // comparing.
    if (!name.empty() && seen.insert(name).second) out.push_back(name);
    i = close + 1;
  }
  return out;
}

}  // namespace qzv::editor
