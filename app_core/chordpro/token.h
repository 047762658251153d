// One token of a ChordPro text, as the tokenizer (tokenizer.h) produces it.
#pragma once

#include <string>
#include <string_view>

namespace qzv::chordpro {

// The kinds of token. What text each one carries is described beside the member.
enum class TokenType {
  TEXT,            // lyric text (and the fallback for malformed braces), as it stands
  CHORD,           // a chord in square brackets: the trimmed text between them, never empty
  NEWLINE,         // a line feed outside directives: "\n"
  METADATA_KEY,    // name of a "name: value" directive, lower-cased and alias-mapped
  METADATA_VALUE,  // its trimmed value (may be empty); always right after METADATA_KEY
  COMMENT,         // comment directive or kept "#" line: the trimmed comment text
  COMMENT_ITALIC,
  COMMENT_BOX,
  CHORD_DIRECTIVE,  // {chord: ...} with a value: the trimmed value
  // Section starts: the lower-cased directive name, then "|" and the attribute when there is one.
  START_OF_VERSE,
  START_OF_CHORUS,
  START_OF_PRE_CHORUS,
  START_OF_BRIDGE,
  START_OF_TAB,
  START_OF_GRID,
  START_OF_LYRICS,
  START_OF_COMMENT_BLOCK,
  // Section ends: the lower-cased directive name.
  END_OF_VERSE,
  END_OF_CHORUS,
  END_OF_PRE_CHORUS,
  END_OF_BRIDGE,
  END_OF_TAB,
  END_OF_GRID,
  END_OF_LYRICS,
  END_OF_COMMENT_BLOCK,
  // Custom blocks: the block name (a start adds "|" and the text after the colon when given).
  START_OF_BLOCK,
  END_OF_BLOCK,
  // Bare section names: the lower-cased name, then "|" and the label when there is one.
  VERSE,
  CHORUS,
  PRE_CHORUS,
  BRIDGE,
  INTRO,
  OUTRO,
  NEW_PAGE,      // the whole lower-cased directive body
  COLUMN_BREAK,  // the whole lower-cased directive body
  // The end of the text: the empty text. (Spelled with a trailing underscore because the C
  // library defines EOF as a macro; its text form is "TokenType.EOF".)
  EOF_,
  // A whole line of lyric text and chords with its line end: one that holds no brace, does not go
  // on past a line continuation, and whose TEXT and CHORD tokens would be at least one. It stands
  // for those tokens and the NEWLINE token after them (when the text goes on); its text and offsets
  // are those of the line without its line end, and its reader finds the chords in it itself. Only
  // the section builder's feed has it (see `ChordProTokenizer`), never the list of
  // `tokenizeChordPro`.
  LYRIC_LINE,
};

// The member name ("CHORD", "EOF").
std::string_view tokenTypeName(TokenType type);

// Section starts and ends (including custom blocks), bare section names, breaks and chord
// directives: the tokens that close an open run of lines.
constexpr bool isStructuralToken(TokenType type) {
  switch (type) {
    case TokenType::TEXT:
    case TokenType::CHORD:
    case TokenType::NEWLINE:
    case TokenType::METADATA_KEY:
    case TokenType::METADATA_VALUE:
    case TokenType::COMMENT:
    case TokenType::COMMENT_ITALIC:
    case TokenType::COMMENT_BOX:
    case TokenType::EOF_:
    case TokenType::LYRIC_LINE:
      return false;
    default:
      return true;
  }
}

struct Token {
  TokenType type = TokenType::TEXT;
  std::string text;
  int line = 1;    // 1-based line counter when the token was emitted
  int column = 0;  // 0-based column counter when the token was emitted (sum of the token texts)
  int start = 0;   // UTF-16 offset of the first source character
  int end = 0;     // UTF-16 offset just behind the last source character

  // "Token(TokenType.CHORD, "Am", 1:0 @ 0..4)"
  std::string toString() const;
  bool operator==(const Token&) const = default;
};

}  // namespace qzv::chordpro
