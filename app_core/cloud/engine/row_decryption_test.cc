// Tests of the sealed columns' reading side: sealed or plain, opened or withheld, cut-off artist
// and album values, the statistics of a cycle.
#include "cloud/engine/row_decryption.h"

#include <gtest/gtest.h>

#include "chordpro/sealed_text.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/synced_table.h"
#include "core/fake_clock.h"
#include "core/task.h"

namespace qzv::cloud {
namespace {

using core::Json;

// Sealed columns as a bridge declares them, with the cut-off values its mirrored columns read as.
const SyncedTableRules kSongs{.name = "songs",
                              .sealedColumns = {"title", "artist", "album"},
                              .mirroredSealedColumns = {{"artist", ""}, {"album", nullptr}}};

e2ee::LibraryDataKey dataKeyOf(std::uint8_t b) { return e2ee::LibraryDataKey(e2ee::SecretKey(e2ee::Bytes(32, b))); }

TEST(RowDecryption, OpensSealedColumnsAndKeepsPlainOnes) {
  auto key = dataKeyOf(1);
  const Json row{{"id", "s1"},
                 {"title", " " + sealFieldValue(key.key(), "Jolene") + "\n"},
                 {"artist", "Dolly"},
                 {"album", nullptr},
                 {"tempo", 120}};
  const Json out = decryptRowFields(key, kSongs, row);
  EXPECT_EQ(out["title"], "Jolene");
  EXPECT_EQ(out["artist"], "Dolly");
  EXPECT_TRUE(out["album"].is_null());
  EXPECT_EQ(out["tempo"], 120);
  EXPECT_FALSE(rowHasOpaqueCiphertext(kSongs, out));
  const auto stats = takeDecryptStatsByTable(key);
  ASSERT_EQ(stats.count("songs"), 1u);
  EXPECT_EQ(stats.at("songs"), (e2ee::DecryptTableStats{0, 2, 1}));
  EXPECT_TRUE(key.statsByTable().empty());
  // A table without sealed columns is returned as it is.
  EXPECT_EQ(decryptRowFields(key, SyncedTableRules{.name = "setlists"}, row), row);
}

TEST(RowDecryption, AWrongKeyLeavesTheValueSealedAndCounted) {
  auto mine = dataKeyOf(1), other = dataKeyOf(2);
  const std::string sealed = sealFieldValue(other.key(), "Secret title");
  const Json out = decryptRowFields(mine, kSongs, Json{{"title", sealed}});
  EXPECT_EQ(out["title"], sealed);
  EXPECT_TRUE(rowHasOpaqueCiphertext(kSongs, out));
  EXPECT_EQ(mine.unchangedCounts().at("songs.title"), 1);
  EXPECT_EQ(takeDecryptStatsByTable(mine).at("songs").failed, 1);
}

TEST(RowDecryption, CutOffArtistAndAlbumAreClearedTitleIsNot) {
  auto key = dataKeyOf(1);
  const std::string cut = e2ee::base64Encode(e2ee::Bytes(18, 7));  // 24 characters, 18 bytes
  ASSERT_EQ(cut.size(), 24u);
  EXPECT_TRUE(looksLikeTruncatedCiphertext(cut));
  const Json out = decryptRowFields(key, kSongs, Json{{"title", cut}, {"artist", cut}, {"album", cut}});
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
  const Json sealed = sealRowFields(key.key(), kSongs, Json{{"title", "A"}, {"album", nullptr}, {"tempo", 90}});
  EXPECT_TRUE(sealed["album"].is_null());
  EXPECT_EQ(sealed["tempo"], 90);
  EXPECT_NE(sealed["title"], "A");
  EXPECT_EQ(decryptFieldOrNull(key.key(), sealed["title"].get<std::string>()), "A");
  // Two seals of one text differ (a fresh nonce each).
  EXPECT_NE(sealFieldValue(key.key(), "A"), sealFieldValue(key.key(), "A"));
}


// ---- the band copies' decrypt ladder, with a band key service and a server kept in memory

// A payload here is "<key byte>:<title>": it opens under a key whose bytes are all that byte.
class LadderKeys final : public BandCopyKeys {
 public:
  std::uint8_t cached = 1;      // what bandKeyFor gives (0: none)
  std::uint8_t afterForget = 0;  // what bandKeyFor gives after a forget (0: the same as before)
  std::uint8_t afterRefresh = 0;  // what a forced refresh gives (0: none)
  std::optional<RemoteBandCopy> remote;
  int keyCalls = 0, forgets = 0, refreshes = 0, fetches = 0, mirrors = 0;
  std::vector<std::string> triggers;

  core::Task<std::optional<e2ee::Bytes>> bandKeyFor(std::string) override {
    ++keyCalls;
    if (!cached) co_return std::nullopt;
    co_return e2ee::Bytes(32, cached);
  }
  void forgetBand(const std::string&, bool keepRefreshTime) override {
    EXPECT_TRUE(keepRefreshTime);
    ++forgets;
    if (afterForget) cached = afterForget;
  }
  core::Task<std::optional<e2ee::Bytes>> forceBandKeyRefresh(std::string, std::string trigger) override {
    ++refreshes;
    triggers.push_back(trigger);
    if (!afterRefresh) co_return std::nullopt;
    cached = afterRefresh;
    co_return e2ee::Bytes(32, afterRefresh);
  }
  std::optional<core::Json> openPayload(e2ee::ByteView key, std::string_view payload) override {
    if (payload.size() < 2 || payload[1] != ':' || key.empty() || key[0] != static_cast<std::uint8_t>(payload[0] - '0'))
      return std::nullopt;
    return core::Json{{"title", std::string(payload.substr(2))}};
  }
  core::Task<std::optional<RemoteBandCopy>> fetchNewestRemoteBandCopy(std::string, std::string) override {
    ++fetches;
    co_return remote;
  }
  core::Task<void> mirrorRemoteCopy(RemoteBandCopy, std::string, std::string) override {
    ++mirrors;
    co_return;
  }
};

database::BandSong copyRow(std::string payload, std::int64_t updated = 100) {
  database::BandSong row;
  row.id = "c1";
  row.bandId = "b1";
  row.songId = "s1";
  row.payload = std::move(payload);
  row.updatedAt = database::DateTime::fromUnixSeconds(updated);
  return row;
}

std::optional<std::string> titleOf(const std::optional<DecryptedBandCopy>& copy) {
  if (!copy) return std::nullopt;
  return (*copy->fields)["title"].get<std::string>();
}

TEST(BandCopyDecryptionTest, TheCacheServesAnUnchangedPayloadAndReopensAChangedOne) {
  core::FakeClock clock;
  LadderKeys keys;
  BandCopyDecryption decryption(keys, &clock);
  EXPECT_EQ(titleOf(core::runUntilComplete(decryption.decryptRow(copyRow("1:Jolene")))), "Jolene");
  EXPECT_EQ(titleOf(core::runUntilComplete(decryption.decryptRow(copyRow("1:Jolene")))), "Jolene");
  EXPECT_EQ(keys.keyCalls, 1) << "the second answer came from the cache";
  EXPECT_TRUE(decryption.cachedCopy(copyRow("1:Jolene")));
  EXPECT_FALSE(decryption.cachedCopy(copyRow("1:Jolene (live)")));
  EXPECT_EQ(titleOf(core::runUntilComplete(decryption.decryptRow(copyRow("1:Jolene (live)")))), "Jolene (live)");
  EXPECT_EQ(keys.keyCalls, 2);
  decryption.dropCachedBandCopies("b1");
  EXPECT_FALSE(decryption.cachedCopy(copyRow("1:Jolene (live)")));
  EXPECT_EQ(keys.refreshes + keys.fetches, 0);
}

TEST(BandCopyDecryptionTest, TheLadderClimbsOnlyAsFarAsItMustAndTheGateHoldsTwentySeconds) {
  // A fresh unwrap opens it: no forced refresh, no network.
  {
    core::FakeClock clock;
    LadderKeys keys;
    keys.afterForget = 2;
    BandCopyDecryption decryption(keys, &clock);
    EXPECT_EQ(titleOf(core::runUntilComplete(decryption.decryptRow(copyRow("2:Fresh")))), "Fresh");
    EXPECT_EQ(keys.forgets, 1);
    EXPECT_EQ(keys.refreshes + keys.fetches, 0);
  }
  // A forced refresh opens it.
  {
    core::FakeClock clock;
    LadderKeys keys;
    keys.afterRefresh = 3;
    BandCopyDecryption decryption(keys, &clock);
    EXPECT_EQ(titleOf(core::runUntilComplete(decryption.decryptRow(copyRow("3:Refreshed")))), "Refreshed");
    EXPECT_EQ(keys.triggers, std::vector<std::string>{"decryptRow_local_retry"});
    EXPECT_EQ(keys.fetches, 0);
  }
  // The server's newest copy opens: mirrored, and the answer carries the remote time.
  {
    core::FakeClock clock;
    LadderKeys keys;
    keys.afterRefresh = 1;
    keys.remote = RemoteBandCopy{"c9", "1:Remote", std::nullopt, "u2", database::DateTime::fromUnixSeconds(500)};
    BandCopyDecryption decryption(keys, &clock);
    const auto copy = core::runUntilComplete(decryption.decryptRow(copyRow("9:garbled")));
    EXPECT_EQ(titleOf(copy), "Remote");
    EXPECT_EQ(copy->updatedAt, database::DateTime::fromUnixSeconds(500));
    EXPECT_EQ(keys.fetches, 1);
    EXPECT_EQ(keys.mirrors, 1);
  }
  // Nothing opens it: the memo answers the next call with the same key and payload at once; a
  // version whose memo was not written yet still meets the closed gate within 20 s.
  core::FakeClock clock;
  LadderKeys keys;
  keys.afterRefresh = 1;
  BandCopyDecryption decryption(keys, &clock);
  EXPECT_FALSE(core::runUntilComplete(decryption.decryptRow(copyRow("9:garbled"))));
  EXPECT_EQ(keys.refreshes, 1);
  EXPECT_EQ(keys.fetches, 1);
  EXPECT_FALSE(core::runUntilComplete(decryption.decryptRow(copyRow("9:garbled"))));
  EXPECT_EQ(keys.forgets, 1) << "the memo stopped it before the fresh unwrap";
  EXPECT_EQ(keys.refreshes, 1);
  EXPECT_EQ(keys.fetches, 1);
  // The same version after the memo is gone (another key): within 20 s only the cheap steps.
  keys.cached = 4;
  clock.advance(std::chrono::seconds(19));
  EXPECT_FALSE(core::runUntilComplete(decryption.decryptRow(copyRow("9:garbled"))));
  EXPECT_EQ(keys.refreshes, 1);
  EXPECT_EQ(keys.fetches, 1);
  // Past 20 s the gate opens again.
  clock.advance(std::chrono::seconds(2));
  keys.cached = 5;
  EXPECT_FALSE(core::runUntilComplete(decryption.decryptRow(copyRow("9:garbled"))));
  EXPECT_EQ(keys.refreshes, 2);
  EXPECT_EQ(keys.fetches, 2);
  // Without a band key nothing is tried.
  keys.cached = 0;
  EXPECT_FALSE(core::runUntilComplete(decryption.decryptRow(copyRow("1:Other", 200))));
  EXPECT_EQ(keys.fetches, 2);
}

TEST(BandCopyDecryptionTest, TheGateMapIsPrunedPastSixHundredKeys) {
  core::FakeClock clock;
  LadderKeys keys;
  BandCopyDecryption decryption(keys, &clock);
  for (int i = 0; i < 600; ++i) core::runUntilComplete(decryption.decryptRow(copyRow("9:x", i)));
  EXPECT_EQ(decryption.gateKeys(), 600u);
  clock.advance(std::chrono::seconds(601));
  core::runUntilComplete(decryption.decryptRow(copyRow("9:x", 10'000)));
  EXPECT_EQ(decryption.gateKeys(), 1u);
}

}  // namespace
}  // namespace qzv::cloud
