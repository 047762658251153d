// The per-band state maps: retry spacing, manual refresh spacing, recovery tokens.
#include "cloud/engine/band_state_maps.h"

#include <gtest/gtest.h>

#include "cloud/engine/reemit_on_changes.h"
#include "core/notifier.h"

namespace qzv::cloud {
namespace {

// Checks the time limits on both sides of their edges, using hand-picked microsecond values
// instead of a clock. The band state cases share one object across several calls, so the order of
// the expectations matters: each permitted call sets the limit that the next one meets. The last
// case drives `reemitOnChanges` with a local notifier and signal and collects what it emits.
TEST(BandStateMaps, NoBandKeyIsMintedWithinAnHourOfTheLastOne) {
  constexpr std::int64_t hour = 3'600'000'000;
  EXPECT_FALSE(isWithinMintCooldown(std::nullopt, hour));
  // The time 0 is a real last mint; only an absent value means that there was none.
  EXPECT_TRUE(isWithinMintCooldown(0, hour - 1));
  EXPECT_FALSE(isWithinMintCooldown(0, hour));
}

TEST(BandStateMaps, RetriesAndRefreshesAreSpaced) {
  BandStateMaps maps;
  EXPECT_TRUE(maps.allowBandRetry("b", 0));
  EXPECT_FALSE(maps.allowBandRetry("b", 7'999'999));
  // This permitted call moves the stored retry time to 16,000,000, which the reset below has to
  // erase for the call at 1 to pass.
  EXPECT_TRUE(maps.allowBandRetry("b", 8'000'000));
  EXPECT_TRUE(maps.markManualRefreshIfDue("b", 0));
  EXPECT_FALSE(maps.markManualRefreshIfDue("b", 59'999'999));
  EXPECT_TRUE(maps.markManualRefreshIfDue("b", 60'000'000));
  EXPECT_EQ(maps.beginMissingBandSongRequest("b", 5'000'000), "5000-b");
  EXPECT_EQ(maps.beginMissingBandSongRequest("b", 6'000'000), std::nullopt);
  maps.resetBand("b");
  EXPECT_TRUE(maps.retryBackoff().state().empty());
  EXPECT_TRUE(maps.allowBandRetry("b", 1));
}

TEST(BandStateMaps, BandKeyRetriesAreSpacedAndTheRegisterPrunesOnlyOldKeys) {
  BandStateMaps maps;
  EXPECT_TRUE(maps.allowBandKeyRetry("s:1", 0));
  EXPECT_FALSE(maps.allowBandKeyRetry("s:1", 19'000'000));
  EXPECT_TRUE(maps.allowBandKeyRetry("s:1", 20'000'000));
  // The spacing is per key, so another key passes at the very same time.
  EXPECT_TRUE(maps.allowBandKeyRetry("other:1", 20'000'000));

  // 300 keys eleven minutes old and 300 fresh ones: the 601st prunes the old ones only.
  BandStateMaps full;
  for (int i = 0; i < 300; ++i) full.allowBandKeyRetry("old" + std::to_string(i), 0);
  const std::int64_t later = 660'000'000;
  for (int i = 0; i < 300; ++i) full.allowBandKeyRetry("young" + std::to_string(i), later - 60'000'000);
  // Exactly 600 entries do not exceed the bound, so nothing has been pruned yet.
  EXPECT_EQ(full.bandKeyRetryCount(), 600u);
  EXPECT_TRUE(full.allowBandKeyRetry("new", later));
  // At 660 s the old keys have age 660 s and go, the young ones have age 60 s and stay: 300 plus
  // the new key.
  EXPECT_EQ(full.bandKeyRetryCount(), 301u);
  EXPECT_FALSE(full.allowBandKeyRetry("new", later + 1));

  // Above 600 with no key old enough, nothing is dropped.
  BandStateMaps young;
  for (int i = 0; i < 605; ++i) young.allowBandKeyRetry("k" + std::to_string(i), i);
  EXPECT_EQ(young.bandKeyRetryCount(), 605u);
}

TEST(ReemitOnChanges, ForwardsValuesAndGivesTheLatestAgainOnATriggerWhileTheConditionHolds) {
  core::Notifier<int> source{0};
  sigc::signal<void()> trigger;
  std::vector<int> seen;
  auto stream = reemitOnChanges<int>(
      [&](std::function<void(const int&)> slot) { return source.watch(std::move(slot)); },
      {[&](std::function<void()> slot) { return trigger.connect(std::move(slot)); }},
      [](const int& value) { return value % 2 == 1; });
  trigger.emit();  // no value yet
  stream->listen({[&](const int& v) { seen.push_back(v); }, {}});
  trigger.emit();
  source.set(2);
  trigger.emit();  // the condition does not hold of 2
  source.set(3);
  trigger.emit();
  trigger.emit();
  // The first 3 is the forwarded value, the next two come from the two triggers after it; the
  // initial 0 is never delivered.
  EXPECT_EQ(seen, (std::vector<int>{2, 3, 3, 3}));
  EXPECT_THROW(stream->listen({}), std::logic_error);
  stream.reset();  // ends the inner subscriptions
  source.set(5);
  trigger.emit();
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace qzv::cloud
