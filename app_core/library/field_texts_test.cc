// Tests of the field texts of keys, times and tempos.
#include "library/field_texts.h"

#include <gtest/gtest.h>

namespace qzv::library {
namespace {

using namespace std::chrono_literals;

TEST(FieldTexts, KeyNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" am ", "Am"},      {"f\u266Fm", "F#m"}, {"BB", "Bb"},       {"C#Major", "C#major"}, {"cMaj", "Cmaj"},
      {"CM", "Cm"},        {"gb", "Gb"},        {"Ebminor", "Ebminor"}, {"E\u266D", "Eb"},
      {"H", std::nullopt}, {"A minor", std::nullopt}, {"Cm7", std::nullopt}, {"E b", std::nullopt},
      {"", std::nullopt},  {"\u00C4", std::nullopt},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(parseKeyName(text), key) << text;
  EXPECT_EQ(normalizeKeyName("X"), "X");
  EXPECT_EQ(normalizeKeyName(" f#m "), "F#m");
  EXPECT_EQ(normalizeKeyName("  "), std::nullopt);
  EXPECT_EQ(normalizeKeyName(std::nullopt), std::nullopt);
}

TEST(FieldTexts, DurationsAndWholeNumbersAsTyped) {
  using std::chrono::seconds;
  struct Case {
    std::string text;
    std::optional<seconds> duration;
  } durations[] = {
      {"3", seconds(180)},    {"90", seconds(90)},   {"2:75", seconds(179)},  {"0:00", seconds(1)},
      {" 1:05 ", seconds(65)}, {"200:00", seconds(10800)}, {"4:00:00", std::nullopt}, {"0", std::nullopt},
      {"", std::nullopt},     {"a:10", std::nullopt}, {"-3", std::nullopt},    {"1:", std::nullopt},
  };
  for (const Case& c : durations) EXPECT_EQ(parseDurationText(c.text), c.duration) << c.text;
  EXPECT_EQ(formatMinutesSeconds(std::chrono::seconds(10800)), "180:00");
  struct Number {
    std::string text;
    int value;
  } numbers[] = {{"", 0}, {"42", 42}, {"1200", 999}, {"x1", 0}, {" 7 ", 7}};
  for (const Number& n : numbers) EXPECT_EQ(parseWholeNumberText(n.text), n.value) << n.text;
}

TEST(FieldTexts, TimesAndTempos) {
  EXPECT_EQ(formatMinutesSeconds(65s), "1:05");
  EXPECT_EQ(formatMinutesSeconds(3600s), "60:00");
  EXPECT_EQ(formatMinutesSeconds(0s), "0:00");
  EXPECT_EQ(formatMinutesSeconds(59900ms), "0:59");
  EXPECT_EQ(formatMinutesSecondsTenths(65432ms), "1:05.4");
  EXPECT_EQ(formatMinutesSecondsTenths(59999ms), "0:59.9");
  EXPECT_EQ(formatMinutesSecondsTenths(std::nullopt), "");
  EXPECT_EQ(formatRoundedBpm(119.5), "120");
  EXPECT_EQ(formatRoundedBpm(72.4), "72");
  EXPECT_EQ(formatRoundedBpm(std::nullopt), "");
}

TEST(FieldTexts, AFocusedKeyFieldKeepsTheTypingButCommitsTheKey) {
  KeyFieldState typing{"G", std::string("A"), true};
  const auto kept = followSongKey(typing, std::string("A"), std::string("Gb"), true);
  EXPECT_EQ(kept.text, "G");
  EXPECT_EQ(kept.committedKey, "Gb");
  EXPECT_TRUE(kept.showsError);
  const auto replaced = followSongKey(typing, std::string("A"), std::string("gb"), false);
  EXPECT_EQ(replaced, (KeyFieldState{"gb", std::string("Gb"), false}));
  // An unchanged value leaves the text alone.
  EXPECT_EQ(followSongKey(typing, std::string("A"), std::string("A"), false).text, "G");

  EXPECT_TRUE(fieldTakesNewText(FieldFollow::textDiffers, false, true, true));
  EXPECT_FALSE(fieldTakesNewText(FieldFollow::valueChangedTextDiffers, true, false, false));
  EXPECT_FALSE(fieldTakesNewText(FieldFollow::valueChangedTextDiffersNotFocused, true, true, true));
}

}  // namespace
}  // namespace qzv::library
