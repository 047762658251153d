// Tests of the change time a field write sends: the last moment of the stored second, never after
// the moment of sending.
#include <gtest/gtest.h>

#include "cloud/sync_engine.h"
#include "cloud/sync_row_codec.h"

namespace qzv::cloud {
namespace {

TEST(FieldWriteTime, TheLastMomentOfTheChangesSecondNeverAfterNow) {
  constexpr std::int64_t kSecond = 1'000'000;
  const std::int64_t t = 1'800'000'000LL * kSecond;  // a whole second
  struct Case {
    std::int64_t changedAt, now, sent;
  };
  const Case cases[] = {
      {t, t + 5 * kSecond, t + 999'999},                 // an older change: the end of its second
      {t, t + 400'000, t + 400'000},                     // sent within the same second: now
      {t + 3600 * kSecond, t, t},                        // a change time in the future: now
      {t - 1, t + kSecond, t - 1},                       // just before a second: that second's end
      {-kSecond - 250'000, 0, -kSecond + 999'999 - kSecond},  // before 1970, still the stored second's end
  };
  for (const Case& c : cases) {
    const core::Json params = applyFieldLwwParameters(c.changedAt, core::Json{{"title", "x"}}, std::nullopt, c.now, "s1", "songs");
    EXPECT_EQ(params["p_updated_at"], isoUtcText(c.sent)) << c.changedAt << " at " << c.now;
    EXPECT_EQ(params["p_table"], "songs");
    EXPECT_EQ(params["p_row_id"], "s1");
    EXPECT_TRUE(params["p_owner_id"].is_null());
  }
}

}  // namespace
}  // namespace qzv::cloud
