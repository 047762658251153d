// Tests of meta directives edited inside a song text, and merges of their changes.
#include "chordpro/meta_directives.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qzv::chordpro {
namespace {

// Pins the exact output text, line breaks included, of editing, reading and merging directives.
// The cases begin with setting and removing single directives, go on to unclosed braces and
// playtime formats, and end with changes carried or merged between versions of a song. The tests
// work on literal input through free functions and share no state, so they can run in any order.
TEST(MetaDirectivesTest, SetFixedDirectives) {
  EXPECT_EQ(setMetaDirective("{k: G}\n[G]la", "key", "A"), "{key: A}\n[G]la");
  EXPECT_EQ(setMetaDirective("{title: x}\n[G]la", "key", "A"), "{key: A}\n{title: x}\n[G]la");
  EXPECT_EQ(setMetaDirective("{key: G}\nla\n{key: D}\n", "key", "A"), "{key: A}\nla\n{key: D}\n");
  // Removal takes the line break along with the directive, so no blank line is left at the top.
  EXPECT_EQ(setMetaDirective("{key: G}\nla\n{key: D}\n", "key", std::nullopt), "la\n{key: D}\n");
  // Only the braces and their content are replaced; text behind them on the same line stays.
  EXPECT_EQ(setMetaDirective("{key: G} # note\nla", "key", "A"), "{key: A} # note\nla");
  EXPECT_EQ(setMetaDirective("{key: G}\nla", "key", "A", {.keepExisting = true}), "{key: G}\nla");
  EXPECT_EQ(setMetaDirective("{tempo: 90}\nla", "tempo", "  "), "la");
  EXPECT_EQ(setMetaDirective("la", "time", std::nullopt), "la");
  // a key directive in the header moves to the end with the header's other field directives
  EXPECT_EQ(setMetaDirective("{title: x}\n{capo: 1}\n{key: G}\nla", "key", "A", {.placeAtEnd = true}),
            "{title: x}\nla\n{capo: 1}\n{key: A}\n");
  // below content it is replaced in place
  EXPECT_EQ(setMetaDirective("la\n{key: G}\nlo", "key", "A", {.placeAtEnd = true}), "la\n{key: A}\nlo");
}

TEST(MetaDirectivesTest, SetRepeatableDirectives) {
  // The tempo moves too although only the capo is set, while the title stays in the header. The
  // old capo is removed and the new one written last, after a line break that the body itself
  // lacked.
  EXPECT_EQ(setMetaDirective("{title: x}\n{capo: 1}\n{tempo: 90}\nla\nlo", "capo", "2", {.placeAtEnd = true}),
            "{title: x}\nla\nlo\n{tempo: 90}\n{capo: 2}\n");
  // Names match in any letter case. The new value takes the place of the first directive and the
  // later one goes.
  EXPECT_EQ(setMetaDirective("{capo: 1}\nla\n{Capo: 3}\n", "capo", "2"), "{capo: 2}\nla\n");
  // 200 seconds are 3 * 60 + 20, and the `duration` spelling is kept.
  EXPECT_EQ(setMetaDirective("{duration: 3:05}\nla", "playtime", "200"), "{duration: 3:20}\nla");
  EXPECT_EQ(setMetaDirective("{playtime: 185}\nla", "playtime", "200"), "{playtime: 200}\nla");
  EXPECT_EQ(setMetaDirective("{duration: 1:00:00}\nla", "playtime", "3725"), "{duration: 1:02:05}\nla");
  // With both spellings present a single `playtime` remains, yet its value follows the 3:05 form
  // of the first directive.
  EXPECT_EQ(setMetaDirective("{duration: 3:05}\n{playtime: 1}\nla", "playtime", "200"), "{playtime: 3:20}\nla");
  EXPECT_EQ(setMetaDirective("{transpositionLevel: 2}\nla", "transpose", "3"), "{transpose: 3}\nla");
  // Both directives share a line, and once they are gone the emptied line goes as well.
  EXPECT_EQ(setMetaDirective("{capo: 1}{capo: 2}\nla", "capo", std::nullopt), "la");
}

TEST(MetaDirectivesTest, PatternsStayOnTheirLine) {
  // "{capo: 2" without its brace must not take the lyrics up to the next "}" with it.
  const std::string text = "{capo: 2\nFirst line of lyrics\n{comment: Chorus}\nmore";
  EXPECT_EQ(setMetaDirective(text, "capo", std::nullopt), text);
  // The unclosed directive does not count as an existing one, so a new line is added at the top
  // instead of a replacement.
  EXPECT_EQ(setMetaDirective(text, "capo", "3"), "{capo: 3}\n" + text);
  EXPECT_EQ(setMetaDirective("{key: G\nla}\n", "key", std::nullopt), "{key: G\nla}\n");
  EXPECT_EQ(setMetaDirective("{key:\nG}\nla", "key", std::nullopt), "{key:\nG}\nla");
  EXPECT_EQ(readMetaDirectives("{title: a\nb}"), (std::vector<std::pair<std::string, std::string>>{}));
}

TEST(MetaDirectivesTest, FormatPlaytimeLike) {
  EXPECT_EQ(formatPlaytimeLike("200", "185"), "200");
  EXPECT_EQ(formatPlaytimeLike("200", "3:05"), "3:20");
  // The old value's three parts decide the form: 3725 = 1 * 3600 + 2 * 60 + 5, with minutes and
  // seconds padded to two digits.
  EXPECT_EQ(formatPlaytimeLike("3725", "0:00:00"), "1:02:05");
  EXPECT_EQ(formatPlaytimeLike("3:30", "3:05"), "3:30");
  EXPECT_EQ(formatPlaytimeLike("-5", "3:05"), "-5");
}

TEST(MetaDirectivesTest, ApplyDirectiveChanges) {
  const std::string base = "{capo: 1}\n{key: G}\nla";
  // The source's capo change from 1 to 3 arrives while the target's own lyric change survives.
  EXPECT_EQ(applyMetaDirectiveChanges(base, "{capo: 1}\n{key: G}\nla changed", "{capo: 3}\n{key: G}\nla"),
            "{capo: 3}\n{key: G}\nla changed");
  // the target changed the capo too: the target wins
  EXPECT_EQ(applyMetaDirectiveChanges(base, "{capo: 5}\n{key: G}\nla", "{capo: 3}\n{key: G}\nla"), "{capo: 5}\n{key: G}\nla");
  // removed by the source
  EXPECT_EQ(applyMetaDirectiveChanges(base, base, "{key: G}\nla"), "{key: G}\nla");
  // added by the source below its content: appended at the end, and the header's field directives
  // go along with it
  EXPECT_EQ(applyMetaDirectiveChanges(base, base, base + "\n{tempo: 120}"), "la\n{capo: 1}\n{key: G}\n{tempo: 120}\n");
  // the target's spelling stays
  EXPECT_EQ(applyMetaDirectiveChanges("{k: G}\nla", "{K: G}\nla", "{key: A}\nla"), "{K: A}\nla");
}

TEST(MetaDirectivesTest, MergeChordProEdits) {
  const std::string base = "{capo: 1}\nVerse one\nVerse two";
  EXPECT_EQ(mergeChordProEdits(false, base, "{capo: 3}\nVerse one\nVerse two", "{capo: 1}\nVerse one\nVerse 2"),
            (ChordProMergeResult{false, "{capo: 3}\nVerse one\nVerse 2"}));
  // Both sides rewrote the same verse, so the conflict is flagged and the local verse is kept. The
  // capo is still merged by itself: local left it at 1, so the incoming 2 is taken.
  EXPECT_EQ(mergeChordProEdits(false, base, "{capo: 1}\nVerse one\nVerse II", "{capo: 2}\nVerse one\nVerse 2"),
            (ChordProMergeResult{true, "{capo: 2}\nVerse one\nVerse II"}));
  EXPECT_EQ(mergeChordProEdits(false, base, "{capo: 1}\nVerse one\nVerse II", base),
            (ChordProMergeResult{false, "{capo: 1}\nVerse one\nVerse II"}));
}

TEST(MetaDirectivesTest, MergeSongFields) {
  const core::Json base = {{"title", "T"}, {"artist", "A"}, {"chordpro_text", "la"}};
  {
    const auto r = mergeSongFields3Way(base, {{"title", "T2"}, {"artist", "A"}, {"chordpro_text", "la"}},
                                       {{"title", "T"}, {"artist", "A2"}, {"chordpro_text", "la"}});
    EXPECT_TRUE(r.conflicts.empty());
    EXPECT_EQ(r.merged, (core::Json{{"title", "T2"}, {"artist", "A2"}, {"chordpro_text", "la"}}));
  }
  {
    // A conflict on the title keeps the local value and reports the field name.
    const auto r = mergeSongFields3Way(base, {{"title", "Mine"}, {"artist", "A"}}, {{"title", "Theirs"}, {"artist", "A"}});
    EXPECT_EQ(r.conflicts, (std::vector<std::string>{"title"}));
    EXPECT_EQ(r.merged["title"], "Mine");
    EXPECT_EQ(r.merged["chordpro_text"], nullptr);  // missing on both sides
  }
  {
    const auto r = mergeSongFields3Way(base, {{"title", "Mine"}, {"chordpro_text", "mine"}},
                                       {{"title", "T"}, {"chordpro_text", "theirs"}, {"album", "X"}});
    // A conflict on the song text resolves the other way: the incoming text is taken, and the
    // title follows the incoming side too, although only local had changed it.
    EXPECT_EQ(r.conflicts, (std::vector<std::string>{"chordpro_text"}));
    EXPECT_EQ(r.merged, (core::Json{{"title", "T"}, {"chordpro_text", "theirs"}, {"album", "X"}}));
  }
}

TEST(MetaDirectivesTest, ReadMetaDirectives) {
  using Map = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(readMetaDirectives("{Title: A}\n{title: B}"), (Map{{"title", "A"}}));
  EXPECT_EQ(readMetaDirectives("  {soc}"), (Map{{"soc", ""}}));
  EXPECT_EQ(readMetaDirectives("x {title: C}"), Map{});
  // A backslash before a line break joins the value, and the indentation after it collapses to one
  // space. The capo is skipped because it does not begin its line.
  EXPECT_EQ(readMetaDirectives("{artist: Joined \\\n  Name}\n\t{ key :  Am }{capo: 2}"),
            (Map{{"artist", "Joined Name"}, {"key", "Am"}}));
}

TEST(MetaDirectivesTest, StripMetaDirectives) {
  // The second key survives because one removal of `key` handles only the first, whereas both
  // capos go and `duration` falls under `playtime`.
  EXPECT_EQ(stripMetaDirectives("{key: G}\n{key: A}\n{capo: 1}\n{capo: 2}\n{duration: 3:00}\nla"), "{key: A}\nla");
}

}  // namespace
}  // namespace qzv::chordpro
