// The directive snippets of the code editor: the table of 25 snippets (chord placeholder, metadata
// directives, section pairs and markers) in their short and long directive styles, where the caret
// lands in an inserted snippet, how a snippet wraps the selected text, and the chord names a song
// already uses.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor_value.h"
#include "settings/preference_enums.h"

namespace qzv::editor {

using settings::ChordProDirectiveStyle;

enum class ChordProSnippetId {
  chordBracket,
  metaT,
  metaSt,
  metaA,
  metaComposer,
  metaLyricist,
  metaArranger,
  metaAlbum,
  metaCopyright,
  metaDuration,
  metaC,
  metaCommentItalic,
  pairChorus,
  pairVerse,
  pairPreChorus,
  pairBridgeBlock,
  pairTab,
  pairGrid,
  pairComment,
  pairLyrics,
  pairCustomBlock,
  secPrechorus,
  secIntro,
  secOutro,
  secNp,
};

enum class ChordProSnippetCategory { chordPlaceholder, metadata, section };

struct DirectiveSnippet {
  ChordProSnippetId id;
  std::string_view text;      // the short form
  std::string_view longText;  // the long-name form; empty: the short form in both styles
  ChordProSnippetCategory category;
  bool startsOnNewLine;
};

inline constexpr int kDirectiveSnippetCount = 25;
// The table, in its fixed order (index = position).
const std::array<DirectiveSnippet, kDirectiveSnippetCount>& directiveSnippets();
const DirectiveSnippet& directiveSnippet(ChordProSnippetId id);
int snippetIndex(ChordProSnippetId id);
// The table entries of one category, in table order.
std::vector<DirectiveSnippet> directiveSnippetsOfCategory(ChordProSnippetCategory category);

// The snippet's text in the directive style.
std::string_view snippetText(const DirectiveSnippet& snippet, ChordProDirectiveStyle style);
// Whether the snippet wraps selected text (every snippet but duration and the bare markers).
bool snippetCanWrap(const DirectiveSnippet& snippet);
// Where the caret lands inside the inserted text, or none (at its end).
std::optional<int> snippetCaretOffset(const DirectiveSnippet& snippet, ChordProDirectiveStyle style);
// The value with the selection of `value` wrapped by the snippet, the caret after it; none when the
// snippet cannot wrap or nothing is selected.
std::optional<EditorValue> wrapSelectionWithSnippet(const EditorValue& value, const DirectiveSnippet& snippet,
                                                    ChordProDirectiveStyle style);

// The distinct chord names written in brackets in the text, trimmed, in order of first appearance.
std::vector<std::string> listChordNamesInText(std::string_view text);

}  // namespace qzv::editor
