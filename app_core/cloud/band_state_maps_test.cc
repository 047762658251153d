// The per-band state maps: retry spacing, manual refresh spacing, recovery tokens.
#include "cloud/band_state_maps.h"

#include <gtest/gtest.h>

namespace qzv::cloud {
namespace {

// Drives one band through the spacing rules with times in microseconds, one tick before each limit
// and then on it.
TEST(BandStateMaps, RetriesAndRefreshesAreSpaced) {
  BandStateMaps maps;
  EXPECT_TRUE(maps.allowBandRetry("b", 0));
  EXPECT_FALSE(maps.allowBandRetry("b", 7'999'999));
  EXPECT_TRUE(maps.allowBandRetry("b", 8'000'000));
  EXPECT_TRUE(maps.markManualRefreshIfDue("b", 0));
  EXPECT_FALSE(maps.markManualRefreshIfDue("b", 59'999'999));
  EXPECT_TRUE(maps.markManualRefreshIfDue("b", 60'000'000));
  // The token carries milliseconds: 5'000'000 becomes 5000.
  EXPECT_EQ(maps.beginMissingBandSongRequest("b", 5'000'000), "5000-b");
  EXPECT_EQ(maps.beginMissingBandSongRequest("b", 6'000'000), std::nullopt);
  maps.resetBand("b");
  EXPECT_TRUE(maps.retryBackoff().state().empty());
  // After the reset the retry at 8'000'000 no longer counts, so time 1 passes.
  EXPECT_TRUE(maps.allowBandRetry("b", 1));
}

}  // namespace
}  // namespace qzv::cloud
