// Discovery on a scripted multicast-DNS browser and the fake clock: what enters the peer table,
// the older-protocol sighting, the back-off restarts, the deferred rescan and the background pause.
// Nothing is sent on any network.
#include "lan_sync/lan_sync_service.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/fake_clock.h"
#include "lan_sync/lan_peer_search.h"

namespace qzv::lan_sync {
namespace {

using Kind = MdnsServiceEvent::Kind;
using namespace std::chrono_literals;

// The fixture builds a real service on a fake clock and a scripted browser, and the tests push
// found, resolved and lost events straight into onEvent. Each browse writes its resolve and stop
// calls through pointers into the browser that made it, so the records outlast the browse, which
// the service destroys on stopping. Time moves only through clock.advance, which also fires the
// restart timers. The tests then read the peer table, the start count and the published state.
struct ScriptedBrowse final : MdnsBrowse {
  std::vector<std::string>* resolved;
  bool* stopped;
  ScriptedBrowse(std::vector<std::string>* r, bool* s) : resolved(r), stopped(s) {}
  void resolve(const std::string& name) override { resolved->push_back(name); }
  void stop() override { *stopped = true; }
};

struct ScriptedBrowser final : MdnsBrowser {
  int starts = 0;
  // How many of the next browse calls throw before one succeeds.
  int failuresLeft = 0;
  std::vector<std::string> resolved;
  bool stopped = false;
  Errors errors;
  // The event callback is dropped, as tests call onEvent themselves; the error callback is kept so
  // that a test can break the stream.
  core::Task<std::unique_ptr<MdnsBrowse>> browse(std::string, Events, Errors e) override {
    ++starts;
    if (failuresLeft > 0) {
      --failuresLeft;
      throw std::runtime_error("mDNS: daemon not running");
    }
    errors = std::move(e);
    // Cleared for each new browse, so the flag speaks of the latest one only.
    stopped = false;
    co_return std::make_unique<ScriptedBrowse>(&resolved, &stopped);
  }
};

struct Discovery : ::testing::Test {
  // Must stay the first member: the auth objects below take the clock while the members are
  // initialised in order.
  core::FakeClock& clock = core::installFakeClock();
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<const LanAuth> auth =
      std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, 7)), "user-1"), clock.shared_from_this());
  std::shared_ptr<const LanAuth> otherAccount =
      std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, 8)), "user-2"), clock.shared_from_this());
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("lan-discovery-" + std::to_string(::getpid()));
  std::shared_ptr<LanSyncService> service;

  // The inputs not set here stay empty, recentAddresses among them, so candidate endpoints come
  // from the peer table alone.
  Discovery() {
    LanSyncServiceInputs in;
    in.userId = "user-1";
    in.deviceId = "device-own";
    in.auth = auth;
    in.store = LanSyncedFileStore::open(root);
    in.index = LanFileIndex::open(root);
    in.browser = browser;
    in.clock = clock.shared_from_this();
    service = LanSyncService::create(std::move(in));
  }
  ~Discovery() override {
    // Disposing also takes the service out of the global registry, so no later test meets it
    // there.
    service->dispose();
    std::filesystem::remove_all(root);
  }
  void start() { core::runUntilComplete(service->startLanDiscovery()); }
  std::map<std::string, std::string> txtOf(const LanAuth& a, const std::string& device) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : a.txtRecord(device)) out[k] = v;
    return out;
  }
  // The found event carries no TXT, so even this device and foreign accounts are resolved and get
  // sorted out by the second event.
  void announce(const std::string& name, std::map<std::string, std::string> txt, const std::string& host, int port) {
    service->onEvent({Kind::found, name, std::nullopt, std::nullopt, 0});
    service->onEvent({Kind::resolved, name, std::move(txt), host, port});
  }
};

TEST_F(Discovery, TheTableHoldsTheAccountsOtherDevicesOnly) {
  start();
  announce("This laptop", txtOf(*auth, "device-own"), "10.0.0.2", 4000);
  announce("Neighbour", txtOf(*otherAccount, "device-x"), "10.0.0.3", 4001);
  // An empty record has no account: it cannot match the own tag, and olderProtocol turns it down
  // as well.
  announce("Without TXT", {}, "10.0.0.4", 4002);
  EXPECT_TRUE(service->lanPeerList().empty());
  // A found service without TXT is resolved (its TXT comes with the answer); the own one is not.
  EXPECT_EQ(browser->resolved, (std::vector<std::string>{"This laptop", "Neighbour", "Without TXT"}));

  // Two announcements of one device: one peer, in the first one's place, with the last values.
  announce("Stage Mac", txtOf(*auth, "device-b"), "10.0.0.5", 4003);
  announce("Tablet", txtOf(*auth, "device-c"), "10.0.0.6", 4004);
  announce("Stage Mac (2)", txtOf(*auth, "device-b"), "10.0.0.7", 4005);
  const auto peers = service->lanPeerList();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].host, "10.0.0.7");
  EXPECT_EQ(peers[1].name, "Tablet");
  EXPECT_EQ(service->peerLists().state(), peers);
  // The other announcement of the same device comes second in the endpoints to try.
  const auto endpoints = service->lanCandidateEndpoints(peers[0]);
  // The peer on 4005 comes first; its own row in the table is a duplicate and is skipped, which
  // leaves the row on 4003 as the second.
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[1], (LanEndpoint{"10.0.0.5", 4003}));

  service->onEvent({Kind::lost, "Tablet", std::nullopt, std::nullopt, 0});
  EXPECT_EQ(service->lanPeerList().size(), 1u);
  // Both rows of the device share one key, so a single drop empties the list.
  service->dropPeer(peers[0], 3, true);
  EXPECT_TRUE(service->lanPeerList().empty());
  EXPECT_EQ(service->lanNoPeerReason(), "no-peer");
}

TEST_F(Discovery, AnOlderProtocolDeviceOfThisAccountIsRememberedForTenMinutes) {
  start();
  int signals = 0;
  service->outdatedSignal().connect([&] { ++signals; });
  // Only the resolved event carries the version, so the two events give one signal.
  announce("Old phone", {{"account", "user-1"}, {"version", "2"}}, "10.0.0.8", 4006);
  EXPECT_EQ(signals, 1);
  EXPECT_TRUE(service->lanPeerList().empty());
  EXPECT_EQ(service->lanNoPeerReason(), "protocol-version-2");
  // The memory lasts up to and including 600 s, so 601 is the first whole second past it.
  clock.advance(601s);
  EXPECT_EQ(service->outdatedPeerVersion(), std::nullopt);
  EXPECT_EQ(service->lanNoPeerReason(), "no-peer");
}

TEST_F(Discovery, FailedStartsBackOffAndASuccessResetsTheSteps) {
  // One failure is used by the direct start and six by the timer, so the eighth start is the first
  // to succeed.
  browser->failuresLeft = 7;
  EXPECT_ANY_THROW(start());
  // A direct start only rethrows its failure; the first timer has to be armed by hand.
  service->scheduleLanDiscoveryRestart();
  std::vector<long> delays;
  for (int i = 0; i < 6; ++i) {
    const auto due = clock.nextDue();
    ASSERT_TRUE(due);
    delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(*due).count());
    // Advancing by exactly the due time fires the timer, and the start that fails there arms the
    // next delay.
    clock.advance(*due);
  }
  EXPECT_EQ(delays, (std::vector<long>{2, 5, 15, 30, 60, 60}));
  EXPECT_EQ(browser->starts, 7);
  clock.advance(60s);
  EXPECT_TRUE(service->browsing());
  EXPECT_FALSE(service->restartArmed());
  // A stream error arms the first step again.
  browser->errors(std::make_exception_ptr(std::runtime_error("daemon restarted")));
  EXPECT_EQ(clock.nextDue(), std::optional<core::Clock::Duration>(2s));
}

TEST_F(Discovery, ARescanWaitsForAnUnansweredResolveForFifteenSeconds) {
  start();
  service->onEvent({Kind::found, "Slow", std::nullopt, std::nullopt, 0});
  clock.advance(10s);
  core::runUntilComplete(service->rescan(true));
  EXPECT_EQ(browser->starts, 1);
  // Now 15 s have passed since the found event, which is the limit itself, so the entry expires
  // and the rescan goes through.
  clock.advance(5s);
  core::runUntilComplete(service->rescan(true));
  EXPECT_EQ(browser->starts, 2);
}

TEST_F(Discovery, TheBackgroundStopsBrowsingAndTheForegroundStartsItAgain) {
  start();
  announce("Stage Mac", txtOf(*auth, "device-b"), "10.0.0.5", 4003);
  // Arms a timer by hand so that the pause has one to cancel.
  service->scheduleLanDiscoveryRestart();
  service->onAppLifecycle(AppLifecycle::paused);
  EXPECT_TRUE(browser->stopped);
  EXPECT_FALSE(service->restartArmed());
  EXPECT_TRUE(service->peerLists().state().empty());
  // While suspended a rescan returns before it touches anything, so the start count stays at 1.
  core::runUntilComplete(service->rescan());
  EXPECT_EQ(browser->starts, 1);
  service->onAppLifecycle(AppLifecycle::resumed);
  // The resume starts browsing in a spawned task; advancing by nothing lets it run.
  clock.advance(0ms);
  EXPECT_EQ(browser->starts, 2);
  EXPECT_TRUE(service->browsing());
}

TEST_F(Discovery, ThePeerSearchRescansLessAndLessOftenUntilAPeerIsFound) {
  start();
  core::Notifier<std::shared_ptr<LanSyncService>> current(service);
  LanPeerSearch search(service->peerLists(), current, clock);
  EXPECT_EQ(search.state(), LanSyncPeerSearchPhase::searching);
  clock.advance(10s);
  EXPECT_EQ(search.state(), LanSyncPeerSearchPhase::noPeerYet);
  std::vector<int> startsAt;
  // The 10 s already spent shift the rounds: round 3 covers 130 to 190 s and so catches the rescan
  // due at 180 s. 26 rounds reach 1570 s, past the fifth rescan at 1500 s.
  for (int minute = 0; minute < 26; ++minute) {
    const int before = browser->starts;
    clock.advance(60s);
    if (browser->starts != before) startsAt.push_back(minute + 1);
  }
  // 60, 120, 240, 480 and 600 s apart: at 1, 3, 7, 15 and 25 minutes.
  EXPECT_EQ(startsAt, (std::vector<int>{1, 3, 7, 15, 25}));
  announce("Old phone", {{"account", "user-1"}, {"version", "2"}}, "10.0.0.8", 4006);
  EXPECT_EQ(search.state(), LanSyncPeerSearchPhase::outdatedPeerOnly);
  announce("Stage Mac", txtOf(*auth, "device-b"), "10.0.0.5", 4003);
  EXPECT_EQ(search.state(), LanSyncPeerSearchPhase::found);
  EXPECT_FALSE(search.searchTimerArmed());
  EXPECT_FALSE(search.rescanTimerArmed());
}

}  // namespace
}  // namespace qzv::lan_sync
