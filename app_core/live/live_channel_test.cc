// The session channel without a backend: its subscription status log, the order filter with the
// device's own epochs, the receive log's suppression, bad payloads, the sending envelope and the
// presence rosters.
#include <gtest/gtest.h>

#include "cloud/backend/utc_now.h"
#include "core/fake_clock.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "live/live_channel.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;

// Counts matches that do not overlap. The needle must not be empty, because the search would then
// stay at the same position.
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class LiveChannelTest : public ::testing::Test {
 protected:
  // The in-memory log is emptied for each test, so the counts and comparisons of log text below
  // see just the lines of that test.
  void SetUp() override {
    fake = &core::installFakeClock();
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);  // channel lines are kept
    diagnostics::clearInMemoryLog();
  }
  std::string log() const { return diagnostics::inMemoryLogTail(1000000); }
  core::FakeClock* fake = nullptr;
};

struct Line {
  std::string message;
  diagnostics::LogData data;
};

TEST_F(LiveChannelTest, TheStatusLogTellsEachKindOfProblemOnceAndSumsThemUp) {
  std::vector<Line> lines;
  // The sink collects the lines in a vector, so this test needs no log store. The clock is the
  // fake one, which makes after_s exact.
  LiveStatusLogThrottle throttle(
      "broadcast subscribe status", [] { return diagnostics::LogData{{"session_id", "s1"}}; }, *fake,
      [&lines](const std::string& m, const diagnostics::LogData& d) { lines.push_back({m, d}); });
  throttle.onStatus("subscribed");
  throttle.onStatus("subscribed");
  ASSERT_EQ(lines.size(), 1u);
  // Three timeouts are one kind: one line now, and the count of 3 in the summary that follows.
  for (int i = 0; i < 3; ++i) throttle.onStatus("timedOut");
  ASSERT_EQ(lines.size(), 2u);
  fake->advance(4s);
  throttle.onStatus("subscribed");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(diagnostics::logDataText(lines[2].data),
            "{session_id: s1, status: subscribed, after: {timedOut: 3}, after_s: 4}");

  // Texts that differ in their digits are one kind.
  lines.clear();
  // Both texts become "join # refused after # s", so the second is counted without a line. At the
  // flush 2 reports stand against 1 kind, which gives the "(ended)" line.
  throttle.onStatus("channelError", LiveChannelStatusError{"RealtimeException", "join 12 refused after 3 s"});
  throttle.onStatus("channelError", LiveChannelStatusError{"RealtimeException", "join 7 refused after 10 s"});
  EXPECT_EQ(lines.size(), 1u);
  throttle.flush();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "broadcast subscribe status (ended)");
  // One single failure, then a flush: nothing more.
  lines.clear();
  throttle.onStatus("closed");
  throttle.flush();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(LiveStatusLogThrottle::statusKindKey("closed", LiveChannelStatusError{"E", "a1b22"}), "closed|E|a#b#");
}

TEST_F(LiveChannelTest, OrdersStampedMessagesAndDropsItsOwn) {
  // Without a realtime client nothing is joined; the test calls receive() directly, as the
  // broadcast handlers would.
  BandLiveChannel channel(nullptr, "b1", "s1", *fake);
  std::vector<LiveUiState> seen;
  channel.subscribe({.onUiState = [&seen](const LiveUiState& s) { seen.push_back(s); }});
  auto ui = [](std::int64_t epoch, std::int64_t seq, const char* tab) {
    return Json{{"type", "broadcast"},
                {"event", "ui_state"},
                {"payload", {{"tab", tab}, {"theater", false}, {"epoch", epoch}, {"seq", seq}}}};
  };
  // The first message makes the channel follow epoch 500. The same seq again is a stale seq, and
  // epoch 400 is a stale epoch although its seq 9 is higher: the epoch decides first.
  channel.receive(events::uiState, ui(500, 1, "songs"));
  channel.receive(events::uiState, ui(500, 1, "songs"));
  channel.receive(events::uiState, ui(400, 9, "songs"));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(channel.droppedStaleTotal(), 2);
  EXPECT_EQ(countOf(log(), "broadcast drop stale seq"), 1);
  EXPECT_EQ(countOf(log(), "broadcast drop stale epoch"), 1);

  // Its own epoch: dropped without a line and without counting.
  channel.openEpoch();
  // stamp() is what registers the epoch as its own; openEpoch() alone would leave isOwnEpoch()
  // false.
  const auto own = channel.stamp(Json{{"tab", "chords"}});
  EXPECT_EQ(own["seq"], 1);
  EXPECT_TRUE(channel.isOwnEpoch(own["epoch"].get<std::int64_t>()));
  const auto before = log();
  channel.receive(events::uiState, own);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(channel.droppedStaleTotal(), 2);
  EXPECT_EQ(log(), before);

  // A bad payload passed the order filter first.
  channel.receive(events::uiState, Json{{"payload", {{"theater", true}, {"epoch", 500}, {"seq", 2}}}});
  EXPECT_EQ(channel.order().lastSeq, 2);
  EXPECT_EQ(countOf(log(), "broadcast bad payload"), 1);
  EXPECT_NE(log().find("keys: [epoch, seq, theater]"), std::string::npos);

  // Far ahead of the leader's order: dropped and counted, the order stays; a message over 8 KB is
  // not read at all.
  channel.receive(events::uiState, ui(500, 2 + 100000, "chords"));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(channel.order().lastSeq, 2);
  EXPECT_EQ(countOf(log(), "broadcast drop far ahead"), 1);
  auto big = ui(500, 3, "chords");
  // The padding alone takes the message over the limit. Its seq 3 is not used up, so the same seq
  // is accepted afterwards at normal size.
  big["payload"]["padding"] = std::string(9000, 'p');
  channel.receive(events::uiState, big);
  EXPECT_EQ(channel.order().lastSeq, 2);
  EXPECT_EQ(countOf(log(), "broadcast drop oversized"), 1);
  channel.receive(events::uiState, ui(500, 3, "chords"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back().tab, "chords");
}

TEST_F(LiveChannelTest, EpochsAlwaysGrowAndStampsCount) {
  BandLiveChannel channel(nullptr, "b1", "s1", *fake);
  channel.subscribe({});
  const auto first = channel.epoch();
  channel.openEpoch();
  channel.openEpoch();
  // subscribe() already took the current millisecond, so each of the two openings adds 1 to the
  // epoch before it.
  EXPECT_EQ(channel.epoch(), first + 2);  // within one millisecond
  EXPECT_EQ(channel.stamp(Json::object())["seq"], 1);
  EXPECT_EQ(channel.stamp(Json::object())["seq"], 2);
  channel.openEpoch();
  EXPECT_EQ(channel.seq(), 0);
}

TEST_F(LiveChannelTest, TheReceiveLogSuppressesRepeatsFor30Seconds) {
  BandLiveChannel channel(nullptr, "b1", "s1", *fake);
  int told = 0;
  channel.subscribe({.onUiState = [&told](const LiveUiState&) { ++told; }});
  for (int seq = 1; seq <= 10; ++seq) {
    // Sent without an envelope, with the fields at the top level, which receive() reads as well.
    // The seq must rise, or the order filter would drop the repeats before they reach the receive
    // log.
    channel.receive(events::uiState, Json{{"tab", "songs"}, {"theater", false}, {"epoch", 9}, {"seq", seq}});
    fake->advance(1s);
  }
  channel.receive(events::uiState, Json{{"tab", "setlists"}, {"theater", false}, {"epoch", 9}, {"seq", 11}});
  // Suppression concerns the log alone: all 11 messages reach the callback. Of the ten "songs"
  // messages the first is logged and nine are held back, and the changed tab then logs at once
  // with that 9.
  EXPECT_EQ(told, 11);
  EXPECT_EQ(countOf(log(), "broadcast recv"), 2);
  EXPECT_NE(log().find("suppressed_since_last: 9"), std::string::npos);
}

TEST_F(LiveChannelTest, PresenceRostersKeepTwelveSeconds) {
  LivePresenceRosters rosters;
  const auto now = cloud::utcNowMicros();
  int published = 0;
  auto watch = rosters.of("s1").watch([&published](const LivePresenceMap&) { ++published; });
  // Sent 13 s ago, so it is already past the 12 s limit and leaves the roster in the merge that
  // put it in.
  rosters.merge("s1", {"u1", true, false, now - 13000000}, now);
  EXPECT_TRUE(rosters.of("s1").state().empty());
  rosters.merge("s1", {"u2", true, false, now}, now);
  EXPECT_EQ(rosters.of("s1").state().size(), 1u);
  const int before = published;
  // The entry of u2 is 1 s old here and stays. At the next prune its age is 12000001 microseconds,
  // one over the limit, and it goes.
  rosters.prune("s1", now + 1000000);
  EXPECT_EQ(published, before);  // nothing went, nothing told
  rosters.prune("s1", now + 12000001);
  EXPECT_TRUE(rosters.of("s1").state().empty());
  watch.disconnect();
}

}  // namespace
}  // namespace qzv::live
