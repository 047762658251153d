// Tests of the closed vocabulary of ChordPro directive names, and the line normaliser that removes
// directives outside it from a song text.
#include "chordpro/directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzv::chordpro {
namespace {

// Pins the directive vocabulary down at three levels: single name look-ups, the combined entry
// that `findDirectiveName` returns, and the keep-or-remove rule that the text normaliser applies.
// The combined look-up is tested against an expectation rebuilt from the separate ones, so a name
// added to one table but not to the other makes a test fail. The later tests go from one directive
// body to one line and then to a whole text.
TEST(DirectivesTest, Lookups) {
  EXPECT_EQ(chordProSectionAliases("sop"), TokenType::START_OF_PRE_CHORUS);
  EXPECT_EQ(chordProSectionAliases("SOC"), std::nullopt);
  EXPECT_EQ(chordProSectionEndAliases("eocm"), TokenType::END_OF_COMMENT_BLOCK);
  EXPECT_EQ(bareSectionKind("prechorus"), TokenType::PRE_CHORUS);
  EXPECT_EQ(pageBreakKind("npp"), TokenType::NEW_PAGE);
  EXPECT_EQ(customBlockStartName("start_of_solo"), "solo");
  EXPECT_EQ(customBlockStartName("so_block"), "block");
  EXPECT_EQ(customBlockStartName("start_of_verse"), std::nullopt);
  // "footer" is a well-formed name but a reserved one, so no custom block can take it, just like
  // "verse" above.
  EXPECT_EQ(customBlockStartName("start_of_footer"), std::nullopt);
  // A block name may not begin with a digit, though digits are accepted further on, as "solo_2"
  // shows below.
  EXPECT_EQ(customBlockStartName("start_of_2x"), std::nullopt);
  // A prefix with nothing behind it names no block.
  EXPECT_EQ(customBlockStartName("so_"), std::nullopt);
  EXPECT_EQ(customBlockEndName("eo_solo_2"), "solo_2");
  EXPECT_EQ(customBlockEndName("eobl"), "block");
  EXPECT_EQ(canonicalDirectiveName("art"), "artist");
  EXPECT_EQ(canonicalDirectiveName("title"), "title");
  // Trimming and lower-casing come before the alias look-up: "  ST " becomes "st", which then
  // gives "subtitle".
  EXPECT_EQ(normalizedDirectiveName("  ST "), "subtitle");
  EXPECT_EQ(knownDirectiveNames().size(), 49u);
}

// The one look-up of the directive reader agrees with the separate lookups on every name they know
// and on names that none of them knows.
TEST(DirectivesTest, OneLookupAgreesWithTheSeparateOnes) {
  std::vector<std::string_view> names = {
      "start_of_verse", "sov", "start_of_chorus", "soc", "start_of_pre_chorus", "start_of_prechorus", "sop",
      "start_of_bridge", "sob", "start_of_tab", "sot", "start_of_grid", "sog", "start_of_lyrics", "sol",
      "start_of_comment", "socm", "end_of_verse", "eov", "end_of_chorus", "eoc", "end_of_pre_chorus",
      "end_of_prechorus", "eop", "end_of_bridge", "eob", "end_of_tab", "eot", "end_of_grid", "eog",
      "end_of_lyrics", "eol", "end_of_comment", "eocm", "chorus", "verse", "bridge", "intro", "outro",
      "prechorus", "pre_chorus", "new_page", "np", "new_physical_page", "npp", "column_break", "colb", "cb",
      "t", "st", "a", "art", "au", "y", "k", "c", "ci", "highlight", "comment_italic", "comment_box",
      "start_of_block", "sobl", "so_block", "end_of_block", "eobl", "eo_block",
      // Known to none of the fixed tables.
      "start_of_solo", "eo_solo", "s", "e", "so", "soc ", "SOC", "start_of_versee", "x", "b", "au_", "highlights"};
  // Names that are already in the list may come twice; each one is checked on its own, so repeats
  // do no harm.
  for (std::string_view known : knownDirectiveNames()) names.push_back(known);
  // The separate look-ups say "none" with an empty optional, the combined entry with EOF_; this
  // brings both to the same form.
  const auto none = [](std::optional<TokenType> t) { return t.value_or(TokenType::EOF_); };
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    const DirectiveNameInfo* info = findDirectiveName(name);
    std::optional<TokenType> section = chordProSectionAliases(name);
    if (!section) section = chordProSectionEndAliases(name);
    if (!section) section = bareSectionKind(name);
    // The section look-ups are not relied on for the block's whole names, so their expected types
    // are set by hand here and below.
    if (name == "start_of_block" || name == "sobl" || name == "so_block") section = TokenType::START_OF_BLOCK;
    if (name == "end_of_block" || name == "eobl" || name == "eo_block") section = TokenType::END_OF_BLOCK;
    const std::string_view canonical = canonicalDirectiveName(name);
    const bool valueName = canonical == "comment" || canonical == "comment_italic" || canonical == "comment_box" ||
                           canonical == "chord";
    // An entry is expected only where some table has something to say. "title" is its own
    // canonical name and neither a section, a break nor a value name, so null is right; "t"
    // differs from its canonical name and must have an entry.
    if (!section && !pageBreakKind(name) && canonical == name && !valueName) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    // The fatal form leaves the test on null, before the lines below read through the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->section, none(section));
    EXPECT_EQ(info->pageBreak, none(pageBreakKind(name)));
    EXPECT_EQ(info->canonical, canonical);
    const TokenType value = canonical == "comment"          ? TokenType::COMMENT
                            : canonical == "comment_italic" ? TokenType::COMMENT_ITALIC
                            : canonical == "comment_box"    ? TokenType::COMMENT_BOX
                            : canonical == "chord"          ? TokenType::CHORD_DIRECTIVE
                                                            : TokenType::METADATA_KEY;
    EXPECT_EQ(info->value, value);
  }
}

TEST(DirectivesTest, KnownDirectives) {
  // Empty and blank bodies count as known, and capitals do not matter. "cb: Note" is kept although
  // "column_break: x" in the list below is not.
  for (const char* body : {"TITLE: Song", "", "  ", "soc", "chorus", "np", "cb", "cb: Note", "start_of_solo", "eo_solo",
                           "soc Refrain", "start_of_chorus: Refrain", "sov: Verse 1", "start_of_block: Solo", "sobl",
                           "transpositionLevel: 2", "footer: text", "t: x"}) {
    EXPECT_TRUE(isKnownDirective(body)) << body;
  }
  // Some names depend on their form: "title" is known only with a colon, while "new_page" is
  // rejected with one. The hyphen in "My-Block" rules it out as a block name.
  for (const char* body : {"title", "define", "transpose", "start_of_footer", "start_of_My-Block", "x_custom: 1",
                           "new_page: 2", "column_break: x", "font: x", "print_margin: 3"}) {
    EXPECT_FALSE(isKnownDirective(body)) << body;
  }
}

TEST(DirectivesTest, StripAndNormalize) {
  // Only the braces and their content go; the blanks on both sides stay, which leaves two in a
  // row.
  EXPECT_EQ(stripUnknownDirectives("Intro {unknown: x} [G]text"), "Intro  [G]text");
  EXPECT_EQ(stripUnknownDirectives("a {b"), "a {b");
  // The first brace never closes and stays as text, while the complete "{b}" behind it is judged
  // alone and removed.
  EXPECT_EQ(stripUnknownDirectives("{a {b}"), "{a ");
  // Inner braces belong to the body of the outer directive, so a known outer name keeps them.
  EXPECT_EQ(stripUnknownDirectives("{title: a {b} c}"), "{title: a {b} c}");
  // The outer pair ends at the second "}", its body " {x}" is unknown, and the last brace is left
  // over as text.
  EXPECT_EQ(stripUnknownDirectives("{ {x}} }"), " }");

  EXPECT_EQ(normalizeChordProLines("{title: T}\n{x_custom: 1}\n\n[G]la\n"), "{title: T}\n\n[G]la");
  // Lines are cut at the line feed, so a carriage return stays with its line, yet one left alone
  // after a removal does not keep the line.
  EXPECT_EQ(normalizeChordProLines("Line\r\n{unknown}\r\n"), "Line\r");
  EXPECT_EQ(normalizeChordProLines("{a}\n{b: 1}\n"), "");
  EXPECT_EQ(normalizeChordProLines(""), "");
  // A line of blanks is kept as a line but loses its blanks.
  EXPECT_EQ(normalizeChordProLines("  \n{np}"), "\n{np}");
}

}  // namespace
}  // namespace qzv::chordpro
