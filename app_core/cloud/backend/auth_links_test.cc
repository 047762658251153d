// Auth link classification and its duplicate filter, the codeless notices and their time, the
// resend cooldown, and the sync engine's table order and value mappers.
#include "cloud/backend/auth_links.h"

#include <gtest/gtest.h>

#include "cloud/account/auth_service.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/sync_tables.h"
#include "core/fake_clock.h"

namespace qzv::cloud {
namespace {

// Pins down the observable rules of link handling and of the sync helpers, mostly by feeding
// literal inputs and comparing exact results. Link cases run through the whole classification, so
// parameter decoding, path matching and route priority are checked together. Time-dependent rules
// use a fake clock or explicit time points, so no test waits in real time.
TEST(AuthLinks, ClassifiesRoutesAndFlags) {
  struct Case {
    const char* link;
    AuthLinkRoute route;
    bool recovery, signup;
    std::optional<std::string> code, error, type;
  };
  // Each row gives the link, the expected route, the recovery and signup flags, then code, error
  // and type. Several rows combine competing inputs to fix the priority, such as a code in both
  // query and fragment, where the fragment's "f" wins.
  const Case cases[] = {
      {"tamberlokorvel://auth/signup?code=%20abc%20", AuthLinkRoute::exchangeCode, false, true, "abc", {}, {}},
      {"tamberlokorvel://auth/signup#error_description=Email+link+is+invalid&error_code=otp_expired",
       AuthLinkRoute::codelessError, false, true, {}, "Email link is invalid", {}},
      {"tamberlokorvel://auth/recovery?code=q#code=f", AuthLinkRoute::exchangeCode, true, false, "f", {}, {}},
      {"tamberlokorvel://auth/callback?type=RECOVERY", AuthLinkRoute::codelessBare, true, false, {}, {}, "recovery"},
      {"tamberlokorvel://auth/callback#access_token=t&refresh_token=", AuthLinkRoute::ignore, false, false, {}, {}, {}},
      {"tamberlokorvel://auth/confirm#?access_token=t&refresh_token=", AuthLinkRoute::implicitSession, false, true, {},
       {}, {}},
      {"tamberlokorvel://auth/confirm#access_token=&refresh_token=", AuthLinkRoute::codelessBare, false, true, {}, {}, {}},
      {"tamberlokorvel://auth/callback?type=magiclink&code=", AuthLinkRoute::codelessBare, false, false, {}, {},
       "magiclink"},
      {"tamberlokorvel://songs/open?code=1", AuthLinkRoute::ignore, false, false, {}, {}, {}},
      // A fragment that cannot be read leaves the query's parameters.
      {"tamberlokorvel://auth/signup?code=k#%zz=1", AuthLinkRoute::exchangeCode, false, true, "k", {}, {}},
  };
  for (const auto& c : cases) {
    const auto info = classifyAuthLink(c.link);
    EXPECT_EQ(info.route, c.route) << c.link;
    EXPECT_EQ(info.isRecovery, c.recovery) << c.link;
    EXPECT_EQ(info.isSignup, c.signup) << c.link;
    EXPECT_EQ(info.code, c.code) << c.link;
    EXPECT_EQ(info.error, c.error) << c.link;
    // The type is compared only in rows that name one; an empty type in a row means unchecked, not
    // expected to be absent.
    if (c.type) EXPECT_EQ(info.type, c.type) << c.link;
  }
  EXPECT_TRUE(classifyAuthLink("tamberlokorvel://auth/x?type=invite").isInvite);
  EXPECT_TRUE(classifyAuthLink("tamberlokorvel://auth/x?type=email_change").isEmailChange);
}

TEST(AuthLinks, TheSameLinkWithinFiveSecondsIsADuplicate) {
  auto& clock = core::installFakeClock();
  // The filter gets the fake clock explicitly, so its window moves only through advance.
  AuthLinkDeduper deduper(clock);
  EXPECT_FALSE(deduper.isDuplicate("tamberlokorvel://auth/signup?code=a"));
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(deduper.isDuplicate("tamberlokorvel://auth/signup?code=a"));
  clock.advance(std::chrono::milliseconds(1));
  // Exactly 5000 ms after the first delivery the link is new again, which shows that the window is
  // exclusive and that the repeat at 4999 ms did not restart it.
  EXPECT_FALSE(deduper.isDuplicate("tamberlokorvel://auth/signup?code=a"));
  EXPECT_FALSE(deduper.isDuplicate("tamberlokorvel://auth/signup?code=b"));
  // No time has passed, yet the first link is accepted again, because the link in between replaced
  // it as the only one remembered.
  EXPECT_FALSE(deduper.isDuplicate("tamberlokorvel://auth/signup?code=a"));
}

TEST(AuthLinks, CodelessNoticesAndTheirTime) {
  const auto bare = classifyAuthLink("tamberlokorvel://auth/signup");
  const auto bareRecovery = classifyAuthLink("tamberlokorvel://auth/recovery");
  // A single access token without a refresh token is enough for the implicit route, which gives no
  // notice.
  const auto implicit = classifyAuthLink("tamberlokorvel://auth/signup#access_token=t");
  EXPECT_EQ(codelessLinkNotice(bare, true), CodelessNotice::signedInLink);
  EXPECT_EQ(codelessLinkNotice(bare, false), CodelessNotice::signedOutLink);
  // Recovery gives the failure notice even though the user is signed in.
  EXPECT_EQ(codelessLinkNotice(bareRecovery, true), CodelessNotice::linkFailed);
  EXPECT_EQ(codelessLinkNotice(implicit, false), std::nullopt);
  EXPECT_EQ(codelessLinkNotice(classifyAuthLink("tamberlokorvel://auth/signup?code=1"), false), std::nullopt);
  // 4000 + 60 x 20 = 5200.
  EXPECT_EQ(authLinkNoticeDuration(std::string(20, 'x')).count(), 5200);
  // 4000 + 60 x 200 would be 16000, so the upper limit applies.
  EXPECT_EQ(authLinkNoticeDuration(std::string(200, 'x')).count(), 12000);
  // Three characters take six bytes in UTF-8; counting bytes would give 4360 instead.
  EXPECT_EQ(authLinkNoticeDuration("äöü").count(), 4180);
}

TEST(ResendCooldown, SixtySecondsAfterTheLastSendAndTheFullPeriodWhenTheClockWentBack) {
  using namespace std::chrono;
  ResendCooldown cooldown;
  const auto t = system_clock::time_point(seconds(1'700'000'000));
  // Nothing has been sent yet, so there is nothing to wait for.
  EXPECT_EQ(cooldown.remaining(t).count(), 0);
  cooldown.lastSentAt = t;
  // 60000 - 1500 = 58500; the remainder keeps millisecond precision.
  EXPECT_EQ(cooldown.remaining(t + milliseconds(1500)).count(), 58500);
  EXPECT_EQ(cooldown.remaining(t + seconds(60)).count(), 0);
  EXPECT_EQ(cooldown.remaining(t + seconds(90)).count(), 0);
  // The current time lies before the last send. The wait is held at the full period and does not
  // grow to 65 s.
  EXPECT_EQ(cooldown.remaining(t - seconds(5)).count(), 60000);
}

TEST(SyncTables, OrderGroupsAndMappers) {
  EXPECT_EQ(syncTableOrderIndex("genres"), 0);
  EXPECT_EQ(syncTableOrderIndex("user_settings"), 24);
  EXPECT_EQ(syncTableOrderIndex("app_meta"), 25);
  // Refused even with an empty set, so the refusal comes from the table itself.
  EXPECT_FALSE(isUserTableForPush({}, "band_keys"));
  // A table named in the set is refused although the same table is accepted with an empty set on
  // the next line.
  EXPECT_FALSE(isUserTableForPush({"songs"}, "songs"));
  EXPECT_TRUE(isUserTableForPush({}, "songs"));
  EXPECT_EQ(syncDirectionFromWire(std::nullopt), settings::SyncDirection::bidirectional);
  // Wire values are matched case-sensitively, and an unrecognised one falls back to bidirectional
  // just as a missing one does.
  EXPECT_EQ(syncDirectionFromWire("SEND_ONLY"), settings::SyncDirection::bidirectional);
  EXPECT_EQ(syncDirectionFromWire("send_only"), settings::SyncDirection::sendOnly);
  // A number of minutes that matches no interval turns the interval off and is not rounded to a
  // near one; -1 has a meaning of its own.
  EXPECT_EQ(syncIntervalFromMinutes(7), settings::SyncInterval::off);
  EXPECT_EQ(syncIntervalFromMinutes(-1), settings::SyncInterval::offNeverAsk);
  EXPECT_EQ(asIntOrNull(nlohmann::json("12")), 12);
  // Text must be a whole number to be read, whereas the JSON number 2.9 below is cut down to 2.
  EXPECT_EQ(asIntOrNull(nlohmann::json("1.5")), std::nullopt);
  EXPECT_EQ(asIntOrNull(nlohmann::json(2.9)), 2);
  EXPECT_EQ(asIntOrNull(nlohmann::json()), std::nullopt);
  // Only the id and the last-seen time are given, so the checks below show the defaults for the
  // other fields.
  const auto device = deviceRecordFromJson({{"device_id", "d1"}, {"last_seen_at", "2026-03-05T09:07:00Z"}});
  EXPECT_EQ(device.platform, "unknown");
  EXPECT_EQ(device.appVersion, "");
  EXPECT_EQ(device.acknowledgedGeneration, 1);
  EXPECT_TRUE(device.lastSeenAt.has_value());
  // An id of the wrong JSON type is an error, unlike the absent optional fields, which get
  // defaults.
  EXPECT_THROW(deviceRecordFromJson({{"device_id", 3}}), std::invalid_argument);
  // With all counts zero there is no fraction to report, so the result is none and not 0.
  EXPECT_EQ(passProgress(0, 0, 0, 0), std::nullopt);
  EXPECT_DOUBLE_EQ(*passProgress(3, 25, 50, 100), 0.1);
  EXPECT_EQ(revCursorKey("u1", "songs"), "cursor_rev:user:u1:songs");
  EXPECT_EQ(purgeCursorKey("u1"), "cursor_rev:user:u1:sync_purges");
  EXPECT_EQ(timeCursorKey("u1", "tags"), "cursor:user:u1:tags");
}

}  // namespace
}  // namespace qzv::cloud
