// Tests of the closed vocabulary of ChordPro directive names, and the line normaliser that removes
// directives outside it from a song text.
#include "chordpro/directives.h"

#include <gtest/gtest.h>

namespace qzv::chordpro {
namespace {

TEST(DirectivesTest, Lookups) {
  EXPECT_EQ(chordProSectionAliases("sop"), TokenType::START_OF_PRE_CHORUS);
  EXPECT_EQ(chordProSectionAliases("SOC"), std::nullopt);
  EXPECT_EQ(chordProSectionEndAliases("eocm"), TokenType::END_OF_COMMENT_BLOCK);
  EXPECT_EQ(bareSectionKind("prechorus"), TokenType::PRE_CHORUS);
  EXPECT_EQ(pageBreakKind("npp"), TokenType::NEW_PAGE);
  EXPECT_EQ(customBlockStartName("start_of_solo"), "solo");
  EXPECT_EQ(customBlockStartName("so_block"), "block");
  EXPECT_EQ(customBlockStartName("start_of_verse"), std::nullopt);
  EXPECT_EQ(customBlockStartName("start_of_footer"), std::nullopt);
  EXPECT_EQ(customBlockStartName("start_of_2x"), std::nullopt);
  EXPECT_EQ(customBlockStartName("so_"), std::nullopt);
  EXPECT_EQ(customBlockEndName("eo_solo_2"), "solo_2");
  EXPECT_EQ(customBlockEndName("eobl"), "block");
  EXPECT_EQ(canonicalDirectiveName("art"), "artist");
  EXPECT_EQ(canonicalDirectiveName("title"), "title");
  EXPECT_EQ(normalizedDirectiveName("  ST "), "subtitle");
  EXPECT_EQ(knownDirectiveNames().size(), 49u);
}

TEST(DirectivesTest, KnownDirectives) {
  for (const char* body : {"TITLE: Song", "", "  ", "soc", "chorus", "np", "cb", "cb: Note", "start_of_solo", "eo_solo",
                           "soc Refrain", "start_of_chorus: Refrain", "sov: Verse 1", "start_of_block: Solo", "sobl",
                           "transpositionLevel: 2", "footer: text", "t: x"}) {
    EXPECT_TRUE(isKnownDirective(body)) << body;
  }
  for (const char* body : {"title", "define", "transpose", "start_of_footer", "start_of_My-Block", "x_custom: 1",
                           "new_page: 2", "column_break: x", "font: x", "print_margin: 3"}) {
    EXPECT_FALSE(isKnownDirective(body)) << body;
  }
}

TEST(DirectivesTest, StripAndNormalize) {
  EXPECT_EQ(stripUnknownDirectives("Intro {unknown: x} [G]text"), "Intro  [G]text");
  EXPECT_EQ(stripUnknownDirectives("a {b"), "a {b");
  EXPECT_EQ(stripUnknownDirectives("{a {b}"), "{a ");
  EXPECT_EQ(stripUnknownDirectives("{title: a {b} c}"), "{title: a {b} c}");
  EXPECT_EQ(stripUnknownDirectives("{ {x}} }"), " }");

  EXPECT_EQ(normalizeChordProLines("{title: T}\n{x_custom: 1}\n\n[G]la\n"), "{title: T}\n\n[G]la");
  EXPECT_EQ(normalizeChordProLines("Line\r\n{unknown}\r\n"), "Line\r");
  EXPECT_EQ(normalizeChordProLines("{a}\n{b: 1}\n"), "");
  EXPECT_EQ(normalizeChordProLines(""), "");
  EXPECT_EQ(normalizeChordProLines("  \n{np}"), "\n{np}");
}

}  // namespace
}  // namespace qzv::chordpro
