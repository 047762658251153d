// Band copy field maps read from texts, rebased and merged; sealed values left in texts.
#include "chordpro/song_fields.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chordpro/sealed_text.h"

namespace qzv::chordpro {
namespace {

TEST(SongFieldsTest, OverlayJsonMap) {
  const core::Json base = {{"a", 1}, {"b", 2}};
  EXPECT_EQ(overlayJsonMap({{"c", 3}, {"b", 5}}, &base), (core::Json{{"a", 1}, {"b", 5}, {"c", 3}}));
  EXPECT_EQ(overlayJsonMap({{"c", 3}}, nullptr), (core::Json{{"c", 3}}));
}

TEST(SongFieldsTest, BandCopyFieldsOfAMap) {
  const core::Json fields = {{"title", "River"}, {"tempo", 120.7}, {"capo", "2"}};
  EXPECT_EQ(bandCopyTextField(fields, "title"), "River");
  EXPECT_EQ(bandCopyTextField(fields, "tempo"), std::nullopt);
  EXPECT_EQ(bandCopyIntegerField(fields, "tempo"), 120);
  EXPECT_EQ(bandCopyIntegerField(fields, "capo"), std::nullopt);
  EXPECT_EQ(bandCopyIntegerField({{"tempo", 1e300}}, "tempo"), std::nullopt);
  EXPECT_EQ(bandCopyField(fields, "album"), nullptr);
  EXPECT_EQ(bandCopyField(core::Json::array(), "title"), nullptr);
}

TEST(SongFieldsTest, RebaseBandCopy) {
  const auto rebased = rebaseBandCopyFields("{capo: 1}\n{title: T}\nmine", "{capo: 1}\n{title: T}\nbase",
                                            {{"chordpro_text", "{capo: 4}\n{key: G}\n{title: T}\nbase"}}, false);
  ASSERT_TRUE(rebased.rebasedText);
  EXPECT_EQ(*rebased.rebasedText, "{key: G}\n{capo: 4}\n{title: T}\nmine");
  EXPECT_EQ(rebased.fields["capo"], 4);
  EXPECT_EQ(rebased.fields["song_key"], "G");

  const auto dropped = rebaseBandCopyFields("{title: T}\nmine", std::nullopt, {{"chordpro_text", "{key: G}\n{tempo: 80}\nx"}}, false);
  EXPECT_FALSE(dropped.rebasedText);
  EXPECT_EQ(dropped.fields["song_key"], nullptr);
  EXPECT_EQ(dropped.fields["tempo"], nullptr);
  EXPECT_EQ(removedSettingFields({.capoRemoved = true, .transposeRemoved = true}), (core::Json{{"capo", 0}}));
}

TEST(SealedTextTest, OnlyTheEncryptedFormLooksSealed) {
  EXPECT_TRUE(looksLikeCiphertext("  q83vEjYtPW9hMzQ1Njc4OTBhYmNkZWZnaGlqa2xt "));
  EXPECT_FALSE(looksLikeCiphertext("q83vEjYtPW9hMzQ1Njc4OTBhYmNk"));  // 21 bytes: too short to be sealed
  EXPECT_FALSE(looksLikeCiphertext("Harbour Lights Quartet"));
  EXPECT_FALSE(looksLikeCiphertext(""));
  EXPECT_FALSE(looksLikeCiphertext("q83vEjYtPW9hMzQ1Njc4 OTBhYmNkZWZnaGlqa2xt"));
  EXPECT_EQ(describeTextForLog(std::nullopt), "null");
  EXPECT_EQ(describeTextForLog(std::string()), "lb=e op=false");
  EXPECT_EQ(describeTextForLog(std::string("q83vEjYtPW9hMzQ1Njc4OTBhYmNkZWZnaGlqa2xt")), "lb=m op=true");
}

}  // namespace
}  // namespace qzv::chordpro
