// Tests of what a remote write sends: the change time of a field write (the last moment of the
// stored second, never after the moment of sending) and the band copies' lookup filter.
#include <gtest/gtest.h>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/backend/rest_client.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/backend/timeout_http_client.h"
#include "core/preference_store.h"
#include "core/temp_home.h"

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

TEST(RemoteRowWrites, TheBandCopyLookupNarrowsByIdAndBand) {
  auto& home = core::installTempHome();
  BackendClient client(BackendConfig{"http://127.0.0.1:9", "sb_publishable_test"}, std::make_shared<TimeoutHttpClient>(),
                       core::PreferenceStore::open(home.root() / "prefs.json"));
  struct Case {
    BandSongIds request;
    std::string query;
  };
  const Case cases[] = {
      {{{"s1"}, std::nullopt}, "?id=eq.s1"},
      {{{"s1", "s2"}, std::nullopt}, "?id=in.%28s1%2Cs2%29"},
      {{{"s1", "s2"}, "b1"}, "?id=in.%28s1%2Cs2%29&band_id=eq.b1"},
      {{{}, "b1"}, "?band_id=eq.b1"},
  };
  for (const Case& c : cases) {
    QueryBuilder query = client.from("band_songs");
    EXPECT_EQ(bandSongIdFilter(query, c.request).queryString(), c.query);
  }
}

}  // namespace
}  // namespace qzv::cloud
