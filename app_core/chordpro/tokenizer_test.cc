// Tests of the ChordPro tokenizer: the first stage of reading a song.
#include "chordpro/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/utf16.h"

namespace qzv::chordpro {
namespace {

// "TYPE text" per token, EOF left out, so that a case reads like the song it tokenizes.
std::vector<std::string> tokenShape(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) {
    if (t.type == TokenType::EOF_) continue;
    out.push_back(std::string(tokenTypeName(t.type)) + " " + t.text);
  }
  return out;
}

TEST(TokenizerTest, EmptyTextIsOneEofToken) {
  const auto tokens = tokenizeChordPro("");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].toString(), "Token(TokenType.EOF, \"\", 1:0 @ 0..0)");
}

TEST(TokenizerTest, ChordThenTextCarriesOffsetsAndColumns) {
  const auto tokens = tokenizeChordPro("[Am]Hello");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].toString(), "Token(TokenType.CHORD, \"Am\", 1:0 @ 0..4)");
  EXPECT_EQ(tokens[1].toString(), "Token(TokenType.TEXT, \"Hello\", 1:2 @ 4..9)");
  EXPECT_EQ(tokens[2].toString(), "Token(TokenType.EOF, \"\", 1:7 @ 9..9)");
}

TEST(TokenizerTest, OffsetsCountUtf16UnitsAfterAnEmoji) {
  // U+1F3B8 (guitar) is two UTF-16 units; é is one.
  const auto tokens = tokenizeChordPro("\xF0\x9F\x8E\xB8 caf\xC3\xA9 [G]x");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].end, 8);
  EXPECT_EQ(tokens[1].type, TokenType::CHORD);
  EXPECT_EQ(tokens[1].start, 8);
  EXPECT_EQ(tokens[1].end, 11);
  EXPECT_EQ(tokens[1].column, 8);
  EXPECT_EQ(tokens[3].start, 12);
}

TEST(TokenizerTest, OffsetsAndColumnsOfTextThatIsNotAscii) {
  // Characters of two, three and four bytes at every place of an eight-byte word, in lyrics,
  // chords, directive values and names: each token's column is the sum of the texts before it on
  // its line, a lyric run spans its own length, and the end is the text's length, all in UTF-16.
  const std::vector<std::string> texts = {
      "Ça [Ré]déjà vu, жизнь [Sol]夜 🎸 x\n{c: Ré 🎶}\n{title:  Café }\n{König: Über}y",
      "aébcdefgh🎸ijklmnop€[ééé]qrstuvwé\n12345678é[A]🎸🎸🎸z{sov: Strophe ä}",
      // Steps of sixteen bytes and more between tokens, an ASCII chord beside one trimmed of
      // no-break spaces, and a four-byte character in the text's last bytes.
      "жизнь жизнь жизнь жизнь 🎸🎸🎸🎸🎸[Am]ééééééééééééééééé[\u00A0G7\u00A0]x 🎸 {c: 🎶🎶🎶🎶🎶 long comment}[C]🎸",
  };

  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto tokens = tokenizeChordPro(text);
    int column = 0;
    for (const Token& t : tokens) {
      EXPECT_EQ(t.column, column) << t.toString();
      if (t.type == TokenType::TEXT) EXPECT_EQ(t.end - t.start, static_cast<int>(core::utf16Length(t.text))) << t.toString();
      column = t.type == TokenType::NEWLINE ? 0 : column + static_cast<int>(core::utf16Length(t.text));
    }
    EXPECT_EQ(tokens.back().end, static_cast<int>(core::utf16Length(text)));
  }
}

TEST(TokenizerTest, ValuesAreTrimmedOfAsciiAndOtherWhiteSpace) {
  // ASCII blanks first, then no-break and ideographic spaces; a visible character that is not
  // ASCII stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{title:  Song  }", "Song"},
      {"{title: \xC2\xA0Song\xE3\x80\x80 }", "Song"},
      {"{title:\t\xC3\xA9t\xC3\xA9 }", "\xC3\xA9t\xC3\xA9"},
      {"{title:\xC2\xA0 a b \xC2\xA0}", "a b"},
      {"{title: \xC2\x85x}", "x"},
  };
  for (const auto& [text, value] : cases) {
    const auto tokens = tokenizeChordPro(text);
    ASSERT_EQ(tokens.size(), 3u) << text;
    EXPECT_EQ(tokens[1].text, value) << text;
  }
}

TEST(TokenizerTest, TableOfInputs) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"[Am\nx", {"NEWLINE \n", "TEXT x"}},
      {"[]a[  ]b", {"TEXT a", "TEXT b"}},
      // Runs of lyrics longer than a word of eight bytes, with a backslash and a carriage return
      // that end nothing.
      {"a long run of lyrics \\ a lone backslash\r and a return[C]over eight bytes\r\nx",
       {"TEXT a long run of lyrics \\ a lone backslash\r and a return", "CHORD C", "TEXT over eight bytes", "NEWLINE \n", "TEXT x"}},
      {"{title: My Song}", {"METADATA_KEY title", "METADATA_VALUE My Song"}},
      {"{t:My Song}", {"METADATA_KEY title", "METADATA_VALUE My Song"}},
      {"{TITLE: Mixed Case}", {"METADATA_KEY title", "METADATA_VALUE Mixed Case"}},
      // Names lower-cased into working storage that the next directive reuses.
      {"{SOC}\n{K: G}\n{Artist: A}\n{EOC}", {"START_OF_CHORUS soc", "NEWLINE \n", "METADATA_KEY key", "METADATA_VALUE G",
                                             "NEWLINE \n", "METADATA_KEY artist", "METADATA_VALUE A", "NEWLINE \n", "END_OF_CHORUS eoc"}},
      {"{soc: Chorus 2}", {"START_OF_CHORUS soc|Chorus 2"}},
      {"{soc Refrain}", {"START_OF_CHORUS soc|Refrain"}},
      {"{start_of_chorus label=\"Refrain\"}", {"START_OF_CHORUS start_of_chorus|Refrain"}},
      {"{soc LABEL=\" Ref \"}", {"START_OF_CHORUS soc|Ref"}},
      {"{eoc}", {"END_OF_CHORUS eoc"}},
      {"{start_of_grid shape=\"4x4\" label=\"Intro\"}", {"START_OF_GRID start_of_grid|4x4"}},
      {"{start_of_grid shape=\"\"}", {"START_OF_GRID start_of_grid|"}},
      {"{sog: 1+4x2}", {"START_OF_GRID sog|1+4x2"}},
      {"{np}", {"NEW_PAGE np"}},
      {"{ColB}", {"COLUMN_BREAK colb"}},
      {"{cb}", {"COLUMN_BREAK cb"}},
      {"{cb: Note}", {"COMMENT_BOX Note"}},
      {"{whatever}", {}},
      {"{c}", {}},
      {"{: value}", {}},
      {"{  }", {}},
      {"{c: Softly}", {"COMMENT Softly"}},
      {"{c:}", {"COMMENT "}},
      {"{ci: Slow}", {"COMMENT_ITALIC Slow"}},
      {"{highlight: Loud}", {"COMMENT Loud"}},
      {"{chord:}", {"METADATA_KEY chord", "METADATA_VALUE "}},
      {"{chord: Am7 base-fret 5}", {"CHORD_DIRECTIVE Am7 base-fret 5"}},
      {"{define: G 320003}", {"METADATA_KEY define", "METADATA_VALUE G 320003"}},
      {"{chorus: Last}", {"CHORUS chorus|Last"}},
      {"{verse}", {"VERSE verse"}},
      {"{pre_chorus}", {"PRE_CHORUS pre_chorus"}},
      {"{start_of_solo: Guitar}", {"START_OF_BLOCK solo|Guitar"}},
      {"{sobl}", {"START_OF_BLOCK block"}},
      {"{eo_solo}", {"END_OF_BLOCK solo"}},
      {"{start_of_footer}", {}},
      {"{start_of_verse}", {"START_OF_VERSE start_of_verse"}},
      {"{title: a {b} c}", {"METADATA_KEY title", "METADATA_VALUE a {b} c"}},
      {"x {title: a\n", {"TEXT x ", "TEXT {title: a", "NEWLINE \n"}},
      {"{title: a\n}", {"TEXT {title: a", "NEWLINE \n", "TEXT }"}},
      {"{c: two\nlines}", {"COMMENT two\nlines"}},
      {"{np\n}", {"NEW_PAGE np"}},
      {"{\n}", {}},
      {"{c: joined \\\n   on}", {"COMMENT joined on"}},
      {"{c \nx}", {}},
      {"{c foo\nbar}", {}},
      {"{c\n: x}", {"COMMENT x"}},
      {"{comment_italic:\n x}", {"COMMENT_ITALIC x"}},
      {"{np \n}", {"NEW_PAGE np"}},
      {"{title\n: x}", {"TEXT {title", "NEWLINE \n", "TEXT : x}"}},
      {"{c\tfoo\nbar}", {"TEXT {c\tfoo", "NEWLINE \n", "TEXT bar}"}},
      {"{c foo\nbar: x}", {"TEXT {c foo", "NEWLINE \n", "TEXT bar: x}"}},
      {"one \\\n   two", {"TEXT one ", "TEXT two"}},
      {"a\\b", {"TEXT a\\b"}},
      {"# hidden\nx", {"TEXT x"}},
      {"x # kept\n", {"TEXT x # kept", "NEWLINE \n"}},
      {"a]b", {"TEXT a]b"}},
      {"[G]\r\n", {"CHORD G", "NEWLINE \n"}},
      {"la\r\n{c: x}\r\n", {"TEXT la", "NEWLINE \n", "COMMENT x", "NEWLINE \n"}},
      {"a\rb\r", {"TEXT a\rb\r"}},
      {"a\r\r\n", {"TEXT a\r", "NEWLINE \n"}},
      {"{c\tfoo\r\nbar}", {"TEXT {c\tfoo", "NEWLINE \n", "TEXT bar}"}},
      {"{title: x}[C]{", {"METADATA_KEY title", "METADATA_VALUE x", "CHORD C", "TEXT {"}},
      {"{ {}", {"TEXT { {}"}},
      {std::string("a\0b", 3), {std::string("TEXT a\0b", 8)}},
      // Names read sixteen bytes at a time: a colon, an upper-case letter or a byte that is not
      // ASCII after the body's end counts for nothing; inside the name, at or past byte 16, it does.
      {"{title Song} and: more ABC \xC3\xA9", {"METADATA_KEY title", "METADATA_VALUE Song", "TEXT  and: more ABC \xC3\xA9"}},
      {"{soc}ABCDEFGHIJKLMNOP: x", {"START_OF_CHORUS soc", "TEXT ABCDEFGHIJKLMNOP: x"}},
      {"{x_sixteen_bytes_: v}", {"METADATA_KEY x_sixteen_bytes_", "METADATA_VALUE v"}},
      {"{x_a_longer_custom_Name: v}", {"METADATA_KEY x_a_longer_custom_name", "METADATA_VALUE v"}},
      {"{x_a_longer_custom_n\xC3\x84me: v}", {"METADATA_KEY x_a_longer_custom_n\xC3\xA4me", "METADATA_VALUE v"}},
      {"{x_a_longer_custom_name_without_colon}", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenShape(tokenizeChordPro(c.text)), c.tokens) << "input: " << c.text;
  }
}

// Directives of every length around the sixteen bytes read at a time, closed at the text's end or
// followed by more text, with a nested brace, an upper-case letter or a character that is not ASCII
// in the name, at or past byte 16: the same tokens as the short cases above.
TEST(TokenizerTest, DirectivesOfEveryLengthAroundSixteenBytes) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string value;
    for (std::size_t i = 0; i < n; ++i) value += static_cast<char>('a' + i % 26);
    for (const std::string& after : {std::string(), std::string("\nx")}) {
      const std::vector<std::string> tail = after.empty() ? std::vector<std::string>{} : std::vector<std::string>{"NEWLINE \n", "TEXT x"};
      const auto expect = [&](const std::string& text, std::vector<std::string> tokens) {
        tokens.insert(tokens.end(), tail.begin(), tail.end());
        const auto got = tokenizeChordPro(text + after);
        EXPECT_EQ(tokenShape(got), tokens) << text;
        EXPECT_EQ(got.back().end, static_cast<int>(core::utf16Length(text + after))) << text;
      };
      expect("{title: " + value + "}", {"METADATA_KEY title", "METADATA_VALUE " + value});
      expect("{c:" + value + " \xC3\xA9}", {"COMMENT " + (value.empty() ? "" : value + " ") + "\xC3\xA9"});
      expect("{" + value + "x: v}", {"METADATA_KEY " + value + "x", "METADATA_VALUE v"});
      expect("{" + value + "X: v}", {"METADATA_KEY " + value + "x", "METADATA_VALUE v"});
      expect("{" + value + "\xC3\x84: v}", {"METADATA_KEY " + value + "\xC3\xA4", "METADATA_VALUE v"});
      expect("{title: " + value + "{x}}", {"METADATA_KEY title", "METADATA_VALUE " + value + "{x}"});
      expect("{sov" + std::string(n, ' ') + "}", {"START_OF_VERSE sov"});
    }
  }
}

// Texts written with carriage-return line ends read as the same tokens, with offsets of their own text.
TEST(TokenizerTest, CarriageReturnLineEndsReadAsLineFeeds) {
  const std::vector<std::string> texts = {
      "{title: T}\n{define: G base-fret 1 frets 3 2 0 0 0 3}\n[G]la [C]li\n\n{soc}\nx\n{eoc}\n",
      "# note\n\xC3\xA9 [Am]b\n{c: one}\n[D]",
      "a \\\n   b\n{x}\n",
  };
  for (const std::string& lf : texts) {
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto a = tokenizeChordPro(lf, true);
    const auto b = tokenizeChordPro(crlf, true);
    EXPECT_EQ(tokenShape(b), tokenShape(a)) << "input: " << lf;
    ASSERT_EQ(a.size(), b.size());
    const std::u16string units = core::toUtf16(crlf);
    for (std::size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(b[i].line, a[i].line);
      if (b[i].type == TokenType::NEWLINE) {
        EXPECT_EQ(b[i].end - b[i].start, 2);
        EXPECT_EQ(units.substr(static_cast<std::size_t>(b[i].start), 2), u"\r\n");
      } else if (b[i].type == TokenType::TEXT || b[i].type == TokenType::CHORD) {
        // Each earlier line end adds one carriage return in front of the token.
        const std::u16string lfUnits = core::toUtf16(lf);
        const auto feeds = std::count(lfUnits.begin(), lfUnits.begin() + a[i].start, u'\n');
        EXPECT_EQ(b[i].start, a[i].start + static_cast<int>(feeds));
        EXPECT_EQ(b[i].end - b[i].start, a[i].end - a[i].start);
      }
    }
  }
}

TEST(TokenizerTest, HashLinesAreKeptOnRequest) {
  EXPECT_EQ(tokenShape(tokenizeChordPro("#  note \nx", true)), (std::vector<std::string>{"COMMENT note", "NEWLINE \n", "TEXT x"}));
  EXPECT_EQ(tokenShape(tokenizeChordPro("#\nx", true)), (std::vector<std::string>{"NEWLINE \n", "TEXT x"}));
  const auto dropped = tokenizeChordPro("# gone\nx");
  EXPECT_EQ(dropped[0].line, 2);
  EXPECT_EQ(dropped[0].column, 0);
}

TEST(TokenizerTest, LineAndColumnCounters) {
  // A continuation moves to the next line without resetting the column.
  const auto joined = tokenizeChordPro("one \\\n   two");
  EXPECT_EQ(joined[1].line, 2);
  EXPECT_EQ(joined[1].column, 4);
  EXPECT_EQ(joined[1].start, 9);
  // A comment directive spanning two lines does not count its line feed.
  const auto multi = tokenizeChordPro("{c: a\nb}\nx");
  ASSERT_EQ(multi.size(), 4u);
  EXPECT_EQ(multi[2].line, 2);  // truly line 3
  EXPECT_EQ(multi[2].text, "x");
  // The metadata pair shares its span; a dropped directive does not move the column.
  const auto meta = tokenizeChordPro("{title: My Song}{x}y");
  EXPECT_EQ(meta[0].end, 16);
  EXPECT_EQ(meta[1].start, 0);
  EXPECT_EQ(meta[2].column, 12);  // "title" + "My Song"
}

TEST(TokenizerTest, InvalidUtf8IsReadAsReplacementCharacters) {
  const auto tokens = tokenizeChordPro("\xFF\xFE[C]\xC3");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(tokens[1].start, 2);
  EXPECT_EQ(tokens[2].text, "\xEF\xBF\xBD");
  EXPECT_EQ(tokens[3].end, 6);
}

TEST(TokenizerTest, HostileInputsEndWithOneEof) {
  const std::vector<std::string> inputs = {
      std::string(200000, '{'),
      std::string(200000, '['),
      std::string(100000, '{') + std::string(100000, '}'),
      [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "{\n";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "{c \n";
        return s + std::string(20000, '}') + ":";
      }(),
      std::string(100000, '\\') + "\n",
  };
  for (const std::string& in : inputs) {
    const auto tokens = tokenizeChordPro(in);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().type, TokenType::EOF_);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) EXPECT_NE(tokens[i].type, TokenType::EOF_);
  }
}

TEST(TokenizerTest, JoinLineContinuations) {
  EXPECT_EQ(joinLineContinuations("a \\\r\n\t b\\c"), "a b\\c");
  EXPECT_EQ(joinLineContinuations("plain"), "plain");
}

}  // namespace
}  // namespace qzv::chordpro
