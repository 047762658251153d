// Tests of regular expressions with ECMAScript meaning, counting UTF-16 code units.
#include "core/regex.h"

#include <gtest/gtest.h>

namespace qzv::core {
namespace {

// Checks the public Regex interface against literal patterns and texts: UTF-16 offsets, the
// ECMAScript meanings that differ from ICU's, and groups, replacement and splitting. The tests
// share no state, and non-ASCII text is written as UTF-8 bytes.
TEST(RegexTest, MatchPositionsAreUtf16Units) {
  Regex chord(R"(\[([^\]]*)\])");
  const auto matches = chord.allMatches("\xF0\x9F\x8E\xB8 [Am]la [G7]");  // 🎸 [Am]la [G7]
  ASSERT_EQ(matches.size(), 2u);
  // The guitar sign takes two units and the space one, so "[Am]" covers 3 to 7; "la " then puts
  // the next bracket at 10.
  EXPECT_EQ(matches[0].start, 3u);
  EXPECT_EQ(matches[0].end, 7u);
  EXPECT_EQ(matches[0].text(1), "Am");
  EXPECT_EQ(matches[1].start, 10u);
  // Starting at 1 is already past the first "[", so the search goes on to the second chord.
  EXPECT_EQ(chord.firstMatch("[Am] [G7]", 1)->text(1), "G7");
}

TEST(RegexTest, EcmaScriptMeaningsHold) {
  struct Case {
    const char* pattern;
    RegexOptions options;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\d+$)", {}, "123", true},
      {R"(^\d+$)", {}, "\xD9\xA3", false},           // Arabic-Indic digit: not \d
      {R"(^\w+$)", {}, "caf\xC3\xA9", false},        // é is not \w
      {R"(^end$)", {}, "end\n", false},              // $ is the very end
      {R"(^end$)", {.multiLine = true}, "x\nend\ny", true},
      {R"(\bis\b)", {}, "this is", true},
      {R"(\bis\b)", {}, "\xC3\xA9is", true},         // é is not a word character for \b
      {R"({title})", {}, "{title}", true},           // braces that are no quantifier are literal
      {R"(a{2})", {}, "caab", true},
      {R"([^]+)", {}, "a\nb", true},
      {R"([{}$&:]+)", {}, "{}$&:", true},
      {R"(^capo$)", {.caseSensitive = false}, "CAPO", true},
      {R"(a.b)", {}, "a\nb", false},
      {R"(a.b)", {.dotAll = true}, "a\nb", true},
      {R"(\s)", {}, "\xC2\xA0", true},               // no-break space is \s
  };
  for (const auto& c : cases) {
    // The cases share this one check, so the message names the pattern and text that failed.
    EXPECT_EQ(Regex(c.pattern, c.options).hasMatch(c.text), c.matches) << c.pattern << " on " << c.text;
  }
  // The two errors arise in different places: ICU's compiler rejects the open group, while
  // translate itself throws for the open class.
  EXPECT_THROW(Regex("(unclosed"), RegexSyntaxError);
  EXPECT_THROW(Regex("[abc"), RegexSyntaxError);
}

TEST(RegexTest, GroupsReplaceAndSplit) {
  Regex kv(R"((?<key>\w+):\s*(?<value>[^}]*)?)");
  auto m = kv.firstMatch("{capo: 2}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->named("key"), "capo");
  // \s* takes the space and the class stops before "}", which leaves just "2".
  EXPECT_EQ(m->named("value"), "2");
  EXPECT_FALSE(Regex("(a)|(b)").firstMatch("b")->group(1).has_value());

  Regex chord(R"(\[(\w+)\])");
  EXPECT_EQ(chord.replaceAll("[C]la [G]", [](const RegexMatch& m) { return "<" + m.text(1) + ">"; }), "<C>la <G>");
  EXPECT_EQ(chord.replaceAll("[C]", "$1"), "$1");  // literal replacement
  EXPECT_EQ(chord.replaceFirst("[C][D]", "x"), "x[D]");

  using V = std::vector<std::string>;
  EXPECT_EQ(Regex(",").split("a,b,"), (V{"a", "b", ""}));
  // Empty matches cut between characters, and the emoji's surrogate pair stays in one piece.
  EXPECT_EQ(Regex("").split("ab\xF0\x9F\x98\x80"), (V{"a", "b", "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(Regex(",").split(""), (V{""}));
  // The match at 0 to 1 yields "", the empty one at 1 is skipped, the one at 2 to 3 yields "a",
  // and the rest is "b".
  EXPECT_EQ(Regex(R"(\s*)").split(" a b"), (V{"", "a", "b"}));
  EXPECT_TRUE(Regex("^" + Regex::escape("a.b[1]") + "$").hasMatch("a.b[1]"));
}

}  // namespace
}  // namespace qzv::core
