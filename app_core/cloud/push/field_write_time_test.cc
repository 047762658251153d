// Tests of what a remote write sends: the change time of a field write (the last moment of the
// stored second, never after the moment of sending), the bands restore resent without
// archived_at, and the band copies' lookup filter.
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

TEST(RemoteRowWrites, ABandsRestoreGoesAgainWithoutArchivedAtOnlyForThatRefusal) {
  const auto error = [](std::string code, std::string message) {
    return std::make_exception_ptr(PostgrestException(std::move(message), std::move(code), std::nullopt, std::nullopt, 400));
  };
  const auto noColumn = error("42703", "column \"archived_at\" of relation \"bands\" does not exist");
  const core::Json restore{{"deleted_at", nullptr}, {"archived_at", nullptr}};
  struct Case {
    const char* what;
    std::string table;
    core::Json fields;
    std::exception_ptr error;
    std::optional<core::Json> resent;
  };
  const Case cases[] = {
      {"a restore", "bands", restore, noColumn, core::Json{{"deleted_at", nullptr}}},
      {"only archived_at: nothing left", "bands", core::Json{{"archived_at", nullptr}}, noColumn, core::Json::object()},
      {"an archive is not a restore", "bands", core::Json{{"archived_at", "2026-01-01T00:00:00Z"}}, noColumn, std::nullopt},
      {"another table", "setlists", restore, noColumn, std::nullopt},
      {"another column missing", "bands", restore, error("42703", "column \"color\" does not exist"), std::nullopt},
      {"another code", "bands", restore, error("23505", "archived_at"), std::nullopt},
      {"not a backend error", "bands", restore, std::make_exception_ptr(std::runtime_error("42703 archived_at")),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(retryWithoutArchivedAt(c.table, c.fields, c.error), c.resent) << c.what;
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
