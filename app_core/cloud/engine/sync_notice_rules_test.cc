// The sync notices' rules and the notices the engine posts: banner levels, error texts and their
// throttle, once-per-run notices, the offline counter, visible bands and live roles.
#include "cloud/engine/sync_notice_rules.h"

#include <gtest/gtest.h>

#include "cloud/engine/sync_providers.h"
#include "cloud/sync_schedule/receive_only_write_watch.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

constexpr std::int64_t kDay = 86'400LL * 1'000'000;

TEST(SyncNoticeRules, BacklogBannerLevels) {
  // A hundred days leaves room to subtract a week and stay above zero.
  const std::int64_t now = 100 * kDay;
  struct Case {
    std::optional<std::int64_t> dismissed;
    std::optional<std::int64_t> lastSuccess;
    std::int64_t pending;
    bool loaded, eligible;
    BacklogBannerLevel level;
  };
  // The rows come in pairs around each limit: 6 and 7 days, 49 and 50 pending, 32 and 33 after a
  // dismissal at 23. The last three give a backlog or staleness that would show, and switch it off
  // by one condition each.
  const std::vector<Case> cases{
      {std::nullopt, now - 6 * kDay, 9, true, true, BacklogBannerLevel::hidden},
      {std::nullopt, now - 7 * kDay, 9, true, true, BacklogBannerLevel::stale},
      {std::nullopt, std::nullopt, 1, true, true, BacklogBannerLevel::stale},
      {std::nullopt, now, 10, true, true, BacklogBannerLevel::soft},
      {std::nullopt, now, 49, true, true, BacklogBannerLevel::soft},
      {std::nullopt, now, 50, true, true, BacklogBannerLevel::strong},
      {23, now, 32, true, true, BacklogBannerLevel::hidden},
      {23, now, 33, true, true, BacklogBannerLevel::soft},
      {std::nullopt, now, 60, false, true, BacklogBannerLevel::hidden},
      {std::nullopt, now, 60, true, false, BacklogBannerLevel::hidden},
      {std::nullopt, std::nullopt, 0, true, true, BacklogBannerLevel::hidden},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backlogBannerLevel(c.dismissed, c.lastSuccess, now, c.pending, c.loaded, c.eligible), c.level)
        << c.pending << " pending";
}

TEST(SyncNoticeRules, ErrorTextsAndTheirThrottle) {
  // The mixed case checks that the text is lowered before the search, as the needles are all in
  // lower case.
  EXPECT_EQ(syncErrorMessageOf("push: No Local E2EE Key"), SyncErrorMessage::encryptionLocked);
  EXPECT_EQ(syncErrorMessageOf("Connection REFUSED by host"), SyncErrorMessage::network);
  EXPECT_TRUE(isTransientSyncError("Connection REFUSED by host"));
  EXPECT_EQ(syncErrorMessageOf("constraint failed"), SyncErrorMessage::generic);
  EXPECT_FALSE(isTransientSyncError("constraint failed"));
  // The text also contains "connection refused", so it proves that the server prefix wins over the
  // network needles. It is still transient, through "connection" and "retry".
  const std::string serverDown = "Sync server not answering — retrying in 30 s; Push paused: connection refused";
  EXPECT_EQ(syncErrorMessageOf(serverDown), SyncErrorMessage::serverNotAnswering);
  EXPECT_TRUE(isTransientSyncError(serverDown));

  using namespace std::chrono_literals;
  // Times are made up from a fixed point, so the throttle is tested without waiting.
  const SyncErrorThrottle::Clock::time_point t0{};
  SyncErrorThrottle throttle;
  EXPECT_FALSE(throttle.sighted("broken", false, t0));
  EXPECT_TRUE(throttle.sighted("broken", false, t0 + 1s));
  EXPECT_FALSE(throttle.sighted("timed out", true, t0 + 2s));  // a new message starts again
  EXPECT_FALSE(throttle.sighted("timed out", true, t0 + 3s));
  // Shown by count: this is the third sighting, only two seconds after the first.
  EXPECT_TRUE(throttle.sighted("timed out", true, t0 + 4s));
  throttle.reset();
  EXPECT_FALSE(throttle.sighted("timed out", true, t0 + 5s));
  // Shown by time: it is only the second sighting since the reset, but 90 seconds after the one at
  // 5 s.
  EXPECT_TRUE(throttle.sighted("timed out", true, t0 + 95s));
}

TEST(SyncProviders, NoticesArePostedOncePerRunAndTheOfflineCounterOncePerStretch) {
  SyncProviders providers;
  // Three cycle ends in a row with false make one stretch and count once. Only the true in between
  // lets the next false count again, giving 2.
  for (int i = 0; i < 3; ++i) providers.recordCycleEnd(false);
  EXPECT_EQ(providers.offlineCounter().state(), 1);
  providers.recordCycleEnd(true);
  providers.recordCycleEnd(false);
  EXPECT_EQ(providers.offlineCounter().state(), 2);

  // A count of zero posts nothing and doesn't use up the run's one notice, as the next call still
  // succeeds.
  EXPECT_FALSE(providers.postReceiveOnlyReset(true, 0));
  EXPECT_TRUE(providers.postReceiveOnlyReset(true, 3));
  EXPECT_FALSE(providers.postReceiveOnlyReset(false, 5));
  // The refused call with 5 leaves no trace: the state keeps the values of the one that was
  // posted.
  EXPECT_EQ(providers.resetNotice().state(), (ReceiveOnlyResetNotice{true, 3, 1}));
  // This notice has its own once-per-run mark, since the reset notice was posted already and
  // doesn't block it.
  EXPECT_TRUE(providers.postReceiveOnlyLocalWrite(true, 60));
  EXPECT_FALSE(providers.postReceiveOnlyLocalWrite(false, 0));
  EXPECT_EQ(providers.localWriteNotice().state(), (ReceiveOnlyLocalWriteNotice{true, 60, 1}));

  // An empty batch must not raise the sequence, or a notice about no copies would appear.
  providers.announceBatchNotice({});
  EXPECT_EQ(providers.conflictCopyNotice().state().sequence, 0);
  // Two copies make a single notice, which carries the first one's id and titles and the total of
  // 2.
  providers.announceBatchNotice({{"c1", "A (copy)", "A"}, {"c2", "B (copy)", "B"}});
  EXPECT_EQ(providers.conflictCopyNotice().state(), (ConflictCopyNotice{"c1", "A (copy)", 2, 1, "A"}));

  EXPECT_FALSE(raiseLanFailureNotice(providers.lanStorageFailureNotice(), 0));
  EXPECT_TRUE(raiseLanFailureNotice(providers.lanStorageFailureNotice(), 3));
  EXPECT_FALSE(raiseLanFailureNotice(providers.lanStorageFailureNotice(), 5));
  EXPECT_EQ(providers.lanStorageFailureNotice().state(), (LanFailureNotice{3, 1}));
  // The storage notice is already used up here, so success shows that the two LAN failures are
  // tracked apart.
  EXPECT_TRUE(raiseLanFailureNotice(providers.lanTransferFailureNotice(), 2));
  EXPECT_EQ(providers.lanTransferFailureNotice().state(), (LanFailureNotice{2, 1}));
  EXPECT_TRUE(providers.announceNewerData());
  EXPECT_FALSE(providers.announceNewerData());
  EXPECT_EQ(providers.newerDataNotice().state(), 1);
}

TEST(SyncProviders, TheLocalWriteNoticeFollowsGrowthWhileLocked) {
  // Declared before the watcher and the providers, because both are reached through the global
  // container, and destroyed after the watcher.
  core::ScopedContainer scope;
  bool locked = true;
  ReceiveOnlyWriteWatcher watcher(core::Container::global(), [&] { return locked; },
                                  [] { return settings::SyncInterval::off; });
  auto& providers = core::Container::global().get<SyncProviders>();
  watcher.countChanged(4);  // the first count only sets the mark
  EXPECT_EQ(providers.localWriteNotice().state().sequence, 0);
  // The count falls to 3 and comes back to 4, no higher than the first count, yet the notice is
  // expected: growth is measured from the lowered mark, not from the highest count seen.
  watcher.countChanged(3);
  watcher.countChanged(4);
  EXPECT_EQ(providers.localWriteNotice().state(), (ReceiveOnlyLocalWriteNotice{false, 0, 1}));
  // Further growth, from 4 to 9, leaves the sequence at 1, so the notice isn't repeated.
  watcher.countChanged(9);
  EXPECT_EQ(providers.localWriteNotice().state().sequence, 1);
}

TEST(SyncProviders, LiveRoles) {
  database::Band a, b, gone;
  a.id = "a";
  b.id = "b";
  gone.id = "gone";
  gone.deletedAt = database::DateTime::fromUnixSeconds(1);
  LiveRoleInputs in;
  // The deleted band stands first and gets a session of the same user below, so it would be picked
  // as the active band if deleted bands weren't passed over.
  in.bands = {gone, a, b};
  in.userId = "u";
  in.deviceId = "this";
  in.sessions["gone"] = {"u", std::nullopt};
  // Only this session names a device, and it isn't "this"; the sessions without a device count as
  // led from here, as the result for b shows.
  in.sessions["a"] = {"u", std::string("other device")};
  in.sessions["b"] = {"u", std::nullopt};
  const auto roleA = liveRoleOf(in, "a");
  EXPECT_FALSE(roleA.leader);  // the same user leads a from another device
  EXPECT_EQ(roleA.activeBandId, "b");
  EXPECT_TRUE(roleA.busyElsewhere);
  EXPECT_EQ(liveRoleOf(in, "b"), (LiveRole{"b", true, true, false}));
  // Taking part in a is enough to make it the active band, ahead of b, although its session is
  // still led from the other device.
  in.participants["a"] = {"u"};
  EXPECT_EQ(liveRoleOf(in, "a").activeBandId, "a");
  // With no second argument the third decides; a second argument naming another band rules "a"
  // out.
  EXPECT_TRUE(isFocusedBand("a", std::nullopt, std::string("a")));
  EXPECT_FALSE(isFocusedBand("a", std::string("b"), std::nullopt));
}

// Adds nothing to the base fixture, which supplies the library behind `db_`; it only gives the
// suite its name.
class VisibleBands : public database::TempLibraryTest {};

TEST_F(VisibleBands, SignedOutAllSignedInOwnOwnerlessAndActiveMemberships) {
  // Each band stands for one case for user u: another's, own, ownerless, joined through an active
  // membership, and merely invited. Ids run against the name order, so that sorting by name shows
  // in the results.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("INSERT INTO bands (id, name, owner_id) VALUES ('1', 'Zed', 'x'), ('2', 'Alpha', 'u'), ('3', 'Mid', NULL),"
           " ('4', 'Joined', 'x'), ('5', 'Invited', 'x');"
           "INSERT INTO band_account_memberships (id, band_id, user_id, role, status) VALUES"
           " ('m1', '4', 'u', 'member', 'active'), ('m2', '5', 'u', 'member', 'invited');");
  }));
  const auto names = [&](std::optional<std::string> user) {
    std::vector<std::string> out;
    // The lambdas capture `user` by reference, which holds because runUntilComplete waits for the
    // result before this function goes on.
    for (const auto& band : core::runUntilComplete(db_->run([&](database::Connection& c) { return visibleBandsOn(c, user); })))
      out.push_back(band.name);
    return out;
  };
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"Alpha", "Invited", "Joined", "Mid", "Zed"}));
  // Zed drops out because x owns it and u has no membership; Invited drops out because its
  // membership isn't active. Mid stays, as it has no owner.
  EXPECT_EQ(names("u"), (std::vector<std::string>{"Alpha", "Joined", "Mid"}));
}

}  // namespace
}  // namespace qzv::cloud
