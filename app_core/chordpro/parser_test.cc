// Tests of the parse entry: ChordPro text to `ParsedSong`, with a process-wide cache, and the
// functions over the parsed model that several readers share.
#include "chordpro/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chordpro/text_util.h"
#include "chordpro/tokenizer.h"
#include "core/utf16.h"

namespace qzv::chordpro {
namespace {

// One text per section: kind, "*" when explicit, "(label)", then its lines joined by " / ", each
// line as its segments ("[C]text"), a "#label" for block lines and "~" for comment line kinds.
std::vector<std::string> shape(const ParsedSong& song) {
  std::vector<std::string> out;
  for (const SongSection& s : song.sections) {
    std::string t(sectionTypeName(s.kind));
    if (s.isExplicit) t += "*";
    if (s.continuesLine) t += "+";
    if (s.label) t += "(" + std::string(*s.label) + ")";
    t += ":";
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
      t += i ? " / " : " ";
      const SongLine& line = s.lines[i];
      if (line.kind != LineKind::lyric) t += "~";
      if (line.blockLabel) t += "#" + std::string(*line.blockLabel) + " ";
      for (const LineSegment& seg : line.segments) {
        if (seg.chord) t += "[" + std::string(*seg.chord) + "]";
        t += seg.text;
      }
    }
    out.push_back(t);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ParserTest, TableOfSongs) {
  struct Case {
    std::string text;
    Lines sections;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"{title: A}\n{artist: B}\n\n[G]Hello", {"verse: ", "verse: [G]Hello"}},
      {"{soc}\nla\n{sov}\nli\n", {"chorus*: la /  / li"}},
      {"a\n{eoc}\nb", {"verse: a", "verse: b"}},
      {"a\n{c: soft}\nb", {"verse: a", "comment: soft", "verse: b"}},
      {"{soc}\na\n{c: soft}\nb\n{eoc}", {"chorus*: a / ~soft / b"}},
      {"{sol}\na\n{eocm}\nb", {"lyrics*: a", "verse: b"}},
      {"{socm}\n[C]a {x: 1}{y}\n{eol}\nb", {"commentBlock*: [C]a {x: 1}", "verse: b"}},
      // Texts joined across a continuation are kept beside the song text.
      {"{socm}\na \\\nb\n{eocm}\n{c: one \\\ntwo}", {"commentBlock*: a b", "comment: one two"}},
      {"{sov}\na\n{start_of_solo: Guitar}\n[E]b\n{eo_solo}\nc\n{eov}",
       {"verse*: a / #Guitar [E]b /  / c"}},  // the line break after the block end stays
      {"{sov}\n{sobl}\nb\n{eobl}\n{eov}", {"verse*: #block b / "}},
      {"{start_of_solo: Guitar}\nb\n{end_of_solo}", {"customBlock*(Guitar): b"}},
      {"{soc: Refrain}\nx\n{eoc}", {"chorus*(Refrain): x"}},
      {"{soc Refrain}\nx\n{eoc}", {"chorus*(Refrain): x"}},
      {"{soc label=\"Refrain\"}\nx\n{eoc}", {"chorus*(Refrain): x"}},
      {"{chorus: Last}\nx\n{c: y}\nz", {"chorus*(Last): x / ~y / z"}},
      {"{sog shape=\"4x2\"}\n| C . | G . |\n{eog}", {"grid*(4x2): | C . | G . |"}},
      {"{np}\n{colb}", {"newPage:", "columnBreak:"}},
      {"{chord: Am}\nx", {"chordDiagram:", "verse: x"}},
      {"la {chord: Am}", {"verse: la ", "chordDiagram+:"}},
      {"{chord: Am}la", {"chordDiagram:", "verse+: la"}},
      {"{chord: [ ]}", {}},
      {"a\n\n\nb", {"verse: a /  /  / b"}},
      {"{sov}\na\n{eov}\n\nb", {"verse*: a", "verse: ", "verse: b"}},
      {"{title: T}\nla {key: G} li", {"verse: la  li"}},
      {"{sov}\na\n{soc}\nb\n{eov}", {"verse*: a /  / b"}},
      {"{soc}\na\n{np}\nb", {"chorus*: a", "newPage:", "verse: b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(parseChordPro(c.text)), c.sections) << "input: " << c.text;
  }
}

// Carriage-return line ends give the lines and segments of line feeds alone; offsets stay those
// of the text as written.
// A directive's value loses the white space at its ends, ASCII or not, and keeps letters that are
// not ASCII at its ends.
TEST(ParserTest, ValuesAreTrimmedOfAnyWhiteSpaceAtTheirEnds) {
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {" \xD0\xBD\xD0\xB0\xD0\xB4 ", "\xD0\xBD\xD0\xB0\xD0\xB4"},               // Cyrillic at both ends
      {"\xD0\xB2\xD0\xB5\xD1\x87\xD0\xB5\xD1\x80\t", "\xD0\xB2\xD0\xB5\xD1\x87\xD0\xB5\xD1\x80"},  // a last byte 80
      {"\xE5\xB7\x9D\xE6\x9C\x9D", "\xE5\xB7\x9D\xE6\x9C\x9D"},                  // CJK at both ends
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                                // a lead C3 and a last byte A9
      {"\xC2\xA0" "Caf\xC3\xA9\xE3\x80\x80", "Caf\xC3\xA9"},              // U+00A0 before, U+3000 after
      {"\xD0\xBD\xE2\x80\xAF", "\xD0\xBD"},                                      // U+202F after a Cyrillic letter
      {"\xEF\xBB\xBF\xD0\xBD", "\xD0\xBD"},                                      // U+FEFF before one
      {"\xE1\x9A\x80x\xE2\x81\x9F", "x"},                                       // U+1680 and U+205F
      {"\xC2\x85\xD0\xBD\xC2\x85", "\xD0\xBD"},                                 // U+0085 at both ends
      {"\xE2\x80\x80", ""},                                                     // white space alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimView(c.text), c.trimmed) << c.text;
    const ParsedSong song = parseChordPro("{title: " + c.text + "}\n");
    EXPECT_EQ(song.metadata.empty() ? std::string_view() : song.metadata.front().second, c.trimmed) << c.text;
  }
}

TEST(ParserTest, CarriageReturnLineEndsReadAsLineFeeds) {
  EXPECT_EQ(shape(parseChordPro("{soc}\r\n[G]la\r\n{eoc}\r\n")), (Lines{"chorus*: [G]la"}));
  const std::vector<std::string> texts = {
      "{title: T}\n{define: G base-fret 1 frets 3 2 0 0 0 3}\n{define: C base-fret 1 frets x 3 2 0 1 0}\n[G]la [C]li\n",
      "{sov}\na\n{eov}\n\nb\n{c: one}\n{soc}\n[D]x [G]y\n{eoc}",
      "\xC3\xA9[Am]b\n{sog}\n| C . |\n{eog}\n",
  };
  for (const std::string& lf : texts) {
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const ParsedSong a = parseChordPro(lf);
    const ParsedSong b = parseChordPro(crlf);
    EXPECT_EQ(shape(b), shape(a)) << "input: " << lf;
    ASSERT_EQ(a.sections.size(), b.sections.size());
    for (std::size_t s = 0; s < a.sections.size(); ++s) {
      ASSERT_EQ(a.sections[s].lines.size(), b.sections[s].lines.size());
      for (std::size_t l = 0; l < a.sections[s].lines.size(); ++l) {
        const SongLine& la = a.sections[s].lines[l];
        const SongLine& lb = b.sections[s].lines[l];
        ASSERT_EQ(la.segments.size(), lb.segments.size());
        for (std::size_t g = 0; g < la.segments.size(); ++g) {
          // Each earlier line end adds one carriage return in front of the segment.
          if (!la.segments[g].textStart) continue;
          const int lfStart = *la.segments[g].textStart;
          const int before = static_cast<int>(std::count(lf.begin(), lf.begin() + static_cast<std::ptrdiff_t>(core::byteOffset(lf, static_cast<std::size_t>(lfStart))), '\n'));
          EXPECT_EQ(lb.segments[g].textStart, lfStart + before) << "input: " << lf;
        }
      }
    }
  }
}

TEST(ParserTest, MetadataKeepsTheFirstValue) {
  const ParsedSong song = parseChordPro("{title: One}\n{t: Two}\n{artist: A}");
  ASSERT_EQ(song.metadata.size(), 2u);
  EXPECT_EQ(*song.meta("title"), "One");
  EXPECT_EQ(song.metadata[1].first, "artist");
  EXPECT_EQ(firstPresentMeta(parseChordPro("{title:}\n{subtitle: S}"), {"title", "subtitle"}), "S");
  const SongHeaderMeta header = readSongHeaderMeta(parseChordPro("{title: T}\n{composer: C}\n{capo: 2}"));
  EXPECT_EQ(header.title, "T");
  EXPECT_EQ(header.artist, "C");
  EXPECT_EQ(header.capo, "2");
  EXPECT_EQ(header.key, std::nullopt);
}

TEST(ParserTest, SegmentsCarryIdsOffsetsAndOccurrences) {
  // U+1F3B8 takes two UTF-16 units.
  const ParsedSong song = parseChordPro("\xF0\x9F\x8E\xB8[G]la[G]li [Am]lo\n[G]");
  ASSERT_EQ(song.sections.size(), 1u);
  const auto& lines = song.sections[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  const auto segs = lines[0].segments;
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].text, "\xF0\x9F\x8E\xB8");
  EXPECT_EQ(segs[0].textStart, 0);
  EXPECT_EQ(segs[1].chordStart, 2);
  EXPECT_EQ(segs[1].chordEnd, 5);
  EXPECT_EQ(segs[1].textStart, 5);
  EXPECT_EQ(segs[1].chordOccurrence, 0);
  EXPECT_EQ(segs[2].chordOccurrence, 1);
  EXPECT_EQ(segs[3].chordOccurrence, 0);
  EXPECT_EQ(lines[1].segments[0].chordOccurrence, 2);
  EXPECT_EQ(lines[1].segments[0].textStart, std::nullopt);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(segs[static_cast<std::size_t>(i)].id, i);
  const auto items = printSegmentsOfLine(lines[0]);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].joinsNext);   // "🎸" ends where [G] starts
  EXPECT_TRUE(items[1].joinsNext);   // "la" runs into [G]
  EXPECT_TRUE(items[2].joinsNext);   // "li " ends where [Am] starts
  EXPECT_FALSE(items[3].joinsNext);
  // More chords than the first table holds: each chord counts its own earlier ones across growth.
  std::string many;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 70; ++i) many += "[C" + std::to_string(i) + "]x";
    many += "\n";
  }
  const ParsedSong manySong = parseChordPro(many);
  for (std::size_t round = 0; round < 3; ++round) {
    for (const LineSegment& seg : manySong.sections[0].lines[round].segments) {
      ASSERT_EQ(seg.chordOccurrence, static_cast<int>(round)) << *seg.chord;
    }
  }
  // A dropped directive between the text and the chord keeps them apart.
  const auto apart = printSegmentsOfLine(parseChordPro("la{x}[C]").sections[0].lines[0]);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_FALSE(apart[0].joinsNext);
}

TEST(ParserTest, ChordDefinitions) {
  const auto full = parseChordDefinition("[Am7] base-fret 5 frets x 0 2 0 1 0 fingers 0 0 2 0 1 0");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "Am7");
  EXPECT_EQ(full->baseFret, 5);
  EXPECT_EQ(full->frets, (std::vector<int>{-1, 0, 2, 0, 1, 0}));
  EXPECT_EQ(full->fingers, (std::vector<int>{0, 0, 2, 0, 1, 0}));
  EXPECT_EQ(full->keys, std::nullopt);
  EXPECT_EQ(parseChordDefinition("G base-fret 3"), (ChordDefinition{.name = "G"}));
  EXPECT_EQ(parseChordDefinition("G base-fret 0 frets 3 2 0 0 0 3")->baseFret, 1);
  EXPECT_EQ(parseChordDefinition("G"), (ChordDefinition{.name = "G"}));
  EXPECT_EQ(parseChordDefinition("G whatever"), (ChordDefinition{.name = "G"}));
  EXPECT_EQ(parseChordDefinition("C keys 0 4 7 display Cmaj")->keys, (std::vector<int>{0, 4, 7}));
  EXPECT_EQ(parseChordDefinition("C keys 0 display Cmaj")->display, "Cmaj");
  EXPECT_EQ(parseChordDefinition("C frets N q 2 FINGERS")->frets, (std::vector<int>{-1, -1, 2}));
  EXPECT_EQ(parseChordDefinition("C frets 1 fingers")->fingers, std::vector<int>{});
  EXPECT_EQ(parseChordDefinition("[] frets 1"), std::nullopt);
  EXPECT_EQ(parseChordDefinition("[Am"), std::nullopt);
  EXPECT_EQ(parseChordDefinition("   "), std::nullopt);
  // Numbers of one, two and more digits, signs, and words split at non-ASCII white space
  // (U+00A0, U+3000).
  EXPECT_EQ(parseChordDefinition("C frets 9 10 07 123 +4 -2 1x 3\xC2\xA0" "5\xE3\x80\x80" "6")->frets,
            (std::vector<int>{9, 10, 7, 123, 4, -2, -1, 3, 5, 6}));
  // More words than most definitions have.
  std::string manyKeys = "X keys";
  std::vector<int> keys;
  for (int i = 0; i < 50; ++i) {
    manyKeys += " " + std::to_string(i);
    keys.push_back(i);
  }
  EXPECT_EQ(parseChordDefinition(manyKeys + " display Xd")->keys, keys);
  EXPECT_EQ(parseChordDefinition("[X] " + manyKeys.substr(2))->keys, keys);
}

// Each chord diagram section reads its own definition, kept by the song (and by its copies); the
// directives of one line give more lines and segments than the text has line feeds and chords.
TEST(ParserTest, ChordDiagramSectionsAndMoreLinesThanLineFeeds) {
  std::string text = "{chord: Am frets x 0 2 2 1 0}\n";
  std::vector<std::string> expected = {"chordDiagram:"};
  for (int i = 0; i < 40; ++i) {
    text += "{c: " + std::to_string(i) + "}";
    expected.push_back("comment: " + std::to_string(i));
  }
  text += "{chord: G base-fret 3 frets 3 2 0 0 0 3}[C]la";
  expected.insert(expected.end(), {"chordDiagram:", "verse+: [C]la"});
  ParsedSong song = parseChordPro(text);
  const ParsedSong copy = song;
  song = ParsedSong{};
  EXPECT_EQ(shape(copy), expected);
  std::vector<std::string> names;
  for (const SongSection& s : copy.sections) {
    ASSERT_EQ(s.chordDefinition != nullptr, s.kind == SectionType::chordDiagram) << sectionTypeName(s.kind);
    if (s.chordDefinition) names.push_back(s.chordDefinition->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Am", "G"}));
  EXPECT_EQ(copy.sections[41].chordDefinition->baseFret, 3);
  EXPECT_EQ(copy.sections.back().lines[0].segments[0].chordStart, static_cast<int>(text.size()) - 5);
  // Sections compare their definitions by value.
  EXPECT_EQ(copy.sections[0], parseChordPro("{chord: Am frets x 0 2 2 1 0}").sections[0]);
  EXPECT_NE(copy.sections[0], parseChordPro("{chord: Am frets x 0 2 2 1 1}").sections[0]);
}

TEST(ParserTest, NumberingAndEmptyLines) {
  const ParsedSong song =
      parseChordPro("{sov}\na\n{eov}\n{soc}\nb\n{eoc}\n{sov}\nc\n{eov}\n{soc}\nd\n{eoc}\n{sov}\ne\n{eov}\nfree");
  const auto numbers = numberRepeatedSections(song.sections);
  ASSERT_EQ(numbers.size(), 6u);
  EXPECT_EQ(numbers[0], (SectionNumber{1, 3}));
  EXPECT_EQ(numbers[1], (SectionNumber{1, 2}));
  EXPECT_EQ(numbers[2], (SectionNumber{2, 3}));
  EXPECT_EQ(numbers[3], (SectionNumber{2, 2}));
  EXPECT_EQ(numbers[4], (SectionNumber{3, 3}));
  EXPECT_EQ(numbers[5], (SectionNumber{std::nullopt, 0}));

  // A blank line (a gap, kept), a line of two blank segments (dropped), a bar line (kept).
  const ParsedSong blocks = parseChordPro("{sov}\n \n {x} \n|{x} \n{eov}\nla");
  ASSERT_EQ(blocks.sections.size(), 2u);
  const SongLine barLine = blocks.sections[0].lines[2];
  std::optional<SongSection> kept;
  {
    const SongSection verse = blocks.sections[0];
    ASSERT_EQ(verse.lines.size(), 3u);
    ASSERT_EQ(verse.lines[1].segments.size(), 2u);
    kept = dropEmptySectionLines(verse);
  }
  // The kept lines belong to the new section: it outlives the one it was made from.
  ASSERT_EQ(kept->lines.size(), 2u);
  EXPECT_TRUE(kept->isExplicit);
  EXPECT_TRUE(isBlankSongLine(kept->lines[0]));
  EXPECT_EQ(kept->lines[1], barLine);
  EXPECT_FALSE(isBlankSongLine(parseChordPro(" | ").sections[0].lines[0]));
  // Nothing to drop: the same section.
  EXPECT_EQ(dropEmptySectionLines(blocks.sections[1]).ownLines, nullptr);
}

TEST(ParserTest, PrintHelpers) {
  EXPECT_EQ(sectionStyleKind(SectionType::commentBlock), SType::comment);
  EXPECT_EQ(sectionStyleKind(SectionType::newPage), SType::verse);
  EXPECT_EQ(sectionStyleKind(SectionType::chordDiagram), SType::other);
  const SectionLabels labels{"Verse", "Chorus", "Pre", "Bridge", "Intro", "Outro", "Tab", "Grid"};
  EXPECT_EQ(sectionKindLabel(labels, SectionType::chorus), "Chorus");
  EXPECT_EQ(sectionKindLabel(labels, SectionType::verse), std::nullopt);
  EXPECT_EQ(textLengthBucket(0), "e");
  EXPECT_EQ(textLengthBucket(64), "m");
  EXPECT_EQ(textLengthBucket(65), "l");
  EXPECT_EQ(textLengthBucket(4097), "xxl");
}

TEST(ParserTest, CacheSharesOneSongPerTextAndDropsTheLeastRecent) {
  const auto a = parseChordProCached("[G]la");
  EXPECT_EQ(parseChordProCached("[G]la"), a);
  EXPECT_NE(parseChordProCached("[G]la", true), a);
  for (int i = 0; i < 127; ++i) parseChordProCached("song " + std::to_string(i));
  // 129 texts seen; "[G]la" with the flag off is the oldest... unless read again.
  const auto b = parseChordProCached("[G]la", true);  // hit: now the newest
  parseChordProCached("one more");
  EXPECT_NE(parseChordProCached("[G]la"), a);            // dropped and parsed anew
  EXPECT_EQ(parseChordProCached("[G]la", true), b);      // still there
}

TEST(ParserTest, HostileTextsParse) {
  std::string manyLines;
  for (int i = 0; i < 100000; ++i) manyLines += "[C]la {soc}\n";
  std::string repeated;
  for (int i = 0; i < 20000; ++i) repeated += "{start_of_chorus}{sov}{eoc}{start_of_solo}{chord: Am}{c: x}";
  const std::vector<std::string> inputs = {
      "",
      " \n\t\r\n  ",
      std::string("\0\0[\0]\0{\0}", 9),
      "\xC3\x28\xA0\xA1[\xF0\x28\x8C\xBC]\xFF{c:\xFE}",
      std::string(5 * 1024 * 1024, 'a') + "[",
      manyLines,
      repeated,
      "{socm}\n" + std::string(100000, '\n'),
  };
  for (const std::string& in : inputs) {
    const ParsedSong song = parseChordPro(in);
    for (const auto& s : song.sections) {
      for (const auto& l : s.lines) EXPECT_FALSE(l.segments.empty());
    }
  }
}

// `parseChordPro` hands tokens from the tokenizer to the builder in batches, looking a few tokens
// ahead, and reads lines of lyrics and chords from the text without tokens; building from the whole
// token list must give the same song. The texts cross the batch and look-ahead sizes: long lines of
// chords, a comment block line of many tokens, hundreds of metadata pairs with repeated keys, and
// non-ASCII and ill-formed text. Then lines read without tokens: brackets without a name or a "]"
// (at the start, between a chord and its text, at the end, in a comment block), lines that are
// read token by token after all (a brace, a continuation, a hash line), non-ASCII text whose
// offsets are counted across sixteen-byte blocks, and ASCII lines after non-ASCII ones.
TEST(ParserTest, ReadingTokensAsTheyComeMatchesBuildingFromTheList) {
  std::string chordLine;
  for (int i = 0; i < 300; ++i) chordLine += "[C" + std::to_string(i % 7) + "]la ";
  std::string metadata;
  for (int i = 0; i < 400; ++i) metadata += "{key" + std::to_string(i % 150) + ": v" + std::to_string(i) + "}\n[G]x\n";
  const std::vector<std::string> inputs = {
      "",
      "{title: A}\n{t: B}\n\n[Am]Hello [C]world\n{soc: Ref}\n[G]la\n{eoc}\n# hidden\n",
      "{sov}\n" + chordLine + "\n" + chordLine + "\n{eov}\n" + chordLine,
      "{start_of_comment}\n" + chordLine + "{c: x}" + chordLine + "\n{end_of_comment}\nafter",
      metadata,
      "\xF0\x9F\x8E\xB8 caf\xC3\xA9 [G]x {t\xC3\x8dtle: \xC3\x84}\r\n{soc}\r\n[D]\xE2\x80\x83y\r\n{eoc}",
      "\xC3\x28\xA0\xA1[\xF0\x28\x8C\xBC]\xFF{c:\xFE}\n{socm}\n[A]\xFF\n{eocm}",
      "a \\\n   b [C]\\\r\nc\n{c: one\ntwo}\n{chord: [Am7] base-fret 5 frets x 0 2}[D]x{chord: G}y",
      std::string(2000, '{') + "\n" + std::string(2000, '}'),
      "[C]a[ ]b[D]\n[C][ ]b\n[C][D]x[E\nx[Am\n[G]y[]\n[ ]x\n[ ]\n[x\n[C]\n",
      "a\\\n[C]b\n[C]\\\n#x\nabc\n[C]x\\\r\n y\na\\b\\\r[C]\\\n",
      "a\rb[C]\r\n[D]\r\r\n\r[E]\r\n[F\r\n#h\r\n[G]x #y",
      "[C]x{c: a}y\n{c: a}[C]x\n[C]x{\ny}\n{chord: Am}\n[C]x\n[D]y{chord: G}",
      "{start_of_comment}\n[C]a [ ]\n[D]b[E\n[ ]\n x\n{end_of_comment}\n{sov}\n{start_of_solo}\n[C]x\n{end_of_solo}\n{eov}",
      "[\xC2\xA0" "Am\xC2\xA0]d\xC3\xA9j\xC3\xA0 [G]\xF0\x9F\x98\x80x and a longer line of words [D]\xE2\x80\x83y [E]z\n"
      "\xC3\xA9t\xC3\xA9 [Am]\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB8\xF0\x9F\x8E\xB8 and more [C]",
      "\xC3\xA9t\xC3\xA9 [C]x\n[G]ab [Am]cd\n\xF0\x9F\x8E\xB8\n[D]ef [E]\n{c: \xC3\xA9}\n[F]gh",
  };
  for (const std::string& in : inputs) {
    for (const bool keepHash : {false, true}) {
      const ParsedSong streamed = parseChordPro(in, keepHash);
      const ParsedSong listed = buildParsedSong(tokenizeChordPro(in, keepHash), in);
      EXPECT_EQ(streamed.metadata, listed.metadata) << in.substr(0, 80);
      EXPECT_EQ(streamed.sections, listed.sections) << in.substr(0, 80);
    }
  }
}

TEST(ParserTest, SongsOfEveryLengthKeepTheirTextsWhereTheOffsetsSay) {
  // Every length up to past the largest blocks kept beside the storage: both ways of keeping the
  // text and the first records, read through a copy after the song it was made from is gone.
  const std::string pattern = "[G]ab [Am7]cd\n{c: note}\n\n";
  for (std::size_t n = 0; n <= 1600; ++n) {
    std::string text;
    while (text.size() < n) text += pattern;
    text.resize(n);
    auto song = std::make_unique<ParsedSong>(parseChordPro(text));
    const ParsedSong copy = *song;
    song.reset();
    for (const SongSection& section : copy.sections) {
      for (const SongLine& line : section.lines) {
        for (const LineSegment& seg : line.segments) {
          if (seg.textStart) ASSERT_EQ(text.substr(static_cast<std::size_t>(*seg.textStart), seg.text.size()), seg.text) << n;
          if (seg.chordStart) {
            ASSERT_EQ(text.substr(static_cast<std::size_t>(*seg.chordStart) + 1, seg.chord->size()), *seg.chord) << n;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qzv::chordpro
