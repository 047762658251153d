// Tests of the sealed columns' reading side: sealed or plain, opened or withheld, cut-off artist
// and album values, the statistics of a cycle.
#include "cloud/engine/row_decryption.h"

#include <gtest/gtest.h>

#include "chordpro/sealed_text.h"
#include "cloud/e2ee/box_formats.h"

namespace qzv::cloud {
namespace {

using core::Json;

e2ee::LibraryDataKey dataKeyOf(std::uint8_t b) { return e2ee::LibraryDataKey(e2ee::SecretKey(e2ee::Bytes(32, b))); }

TEST(RowDecryption, OpensSealedColumnsAndKeepsPlainOnes) {
  auto key = dataKeyOf(1);
  const Json row{{"id", "s1"},
                 {"title", " " + sealFieldValue(key.key(), "Jolene") + "\n"},
                 {"artist", "Dolly"},
                 {"album", nullptr},
                 {"tempo", 120}};
  const Json out = decryptRowFields(key, "songs", row);
  EXPECT_EQ(out["title"], "Jolene");
  EXPECT_EQ(out["artist"], "Dolly");
  EXPECT_TRUE(out["album"].is_null());
  EXPECT_EQ(out["tempo"], 120);
  EXPECT_FALSE(rowHasOpaqueCiphertext("songs", out));
  const auto stats = takeDecryptStatsByTable(key);
  ASSERT_EQ(stats.count("songs"), 1u);
  EXPECT_EQ(stats.at("songs"), (e2ee::DecryptTableStats{0, 2, 1}));
  EXPECT_TRUE(key.statsByTable().empty());
  // A table without sealed columns is returned as it is.
  EXPECT_EQ(decryptRowFields(key, "setlists", row), row);
}

TEST(RowDecryption, AWrongKeyLeavesTheValueSealedAndCounted) {
  auto mine = dataKeyOf(1), other = dataKeyOf(2);
  const std::string sealed = sealFieldValue(other.key(), "Secret title");
  const Json out = decryptRowFields(mine, "songs", Json{{"title", sealed}});
  EXPECT_EQ(out["title"], sealed);
  EXPECT_TRUE(rowHasOpaqueCiphertext("songs", out));
  EXPECT_EQ(mine.unchangedCounts().at("songs.title"), 1);
  EXPECT_EQ(takeDecryptStatsByTable(mine).at("songs").failed, 1);
}

TEST(RowDecryption, CutOffArtistAndAlbumAreClearedTitleIsNot) {
  auto key = dataKeyOf(1);
  const std::string cut = e2ee::base64Encode(e2ee::Bytes(18, 7));  // 24 characters, 18 bytes
  ASSERT_EQ(cut.size(), 24u);
  EXPECT_TRUE(looksLikeTruncatedCiphertext(cut));
  const Json out = decryptRowFields(key, "songs", Json{{"title", cut}, {"artist", cut}, {"album", cut}});
  EXPECT_EQ(out["title"], cut);
  EXPECT_EQ(out["artist"], "");
  EXPECT_TRUE(out["album"].is_null());
  EXPECT_EQ(takeDecryptStatsByTable(key).at("songs").failed, 2);
}

TEST(RowDecryption, LengthsAndUtf8DecideWhatOpens) {
  auto key = dataKeyOf(1);
  EXPECT_TRUE(chordpro::looksLikeCiphertext(e2ee::base64Encode(e2ee::Bytes(28, 1))));
  EXPECT_FALSE(chordpro::looksLikeCiphertext(e2ee::base64Encode(e2ee::Bytes(27, 1))));
  EXPECT_EQ(decryptFieldOrNull(key.key(), ""), std::nullopt);
  EXPECT_EQ(decryptFieldOrNull(key.key(), "not base64"), std::nullopt);
  const e2ee::Bytes invalidUtf8{0xff, 0xfe, 0x41};
  EXPECT_EQ(decryptFieldOrNull(key.key(), e2ee::aesGcmEncrypt(invalidUtf8, key.key().bytes()).text()), std::nullopt);
  EXPECT_EQ(decryptFieldOrNull(key.key(), sealFieldValue(key.key(), "")), "");
}

TEST(RowDecryption, TheEightLargestUnchangedCountsAreTakenOnce) {
  auto key = dataKeyOf(1);
  for (int i = 0; i < 10; ++i) key.unchangedCounts()["t.c" + std::to_string(i)] = i + 1;
  const auto top = takeUnchangedFieldStats(key);
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top.front(), (std::pair<std::string, std::int64_t>{"t.c9", 10}));
  EXPECT_EQ(top.back().second, 3);
  EXPECT_TRUE(key.unchangedCounts().empty());
}

TEST(RowDecryption, SealingLeavesNullsAndSealsEveryTextColumn) {
  auto key = dataKeyOf(3);
  const Json sealed = sealRowFields(key.key(), "songs", Json{{"title", "A"}, {"album", nullptr}, {"tempo", 90}});
  EXPECT_TRUE(sealed["album"].is_null());
  EXPECT_EQ(sealed["tempo"], 90);
  EXPECT_NE(sealed["title"], "A");
  EXPECT_EQ(decryptFieldOrNull(key.key(), sealed["title"].get<std::string>()), "A");
  // Two seals of one text differ (a fresh nonce each).
  EXPECT_NE(sealFieldValue(key.key(), "A"), sealFieldValue(key.key(), "A"));
}

}  // namespace
}  // namespace qzv::cloud
