// The live session's payloads read as a peer writes them (defaults, truncation, bad payloads and
// unusable values), the order rule on stamped messages, the session row, and the backend clock's
// estimate from round trips.
#include <gtest/gtest.h>

#include "audio/metronome_controller.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "live/live_messages.h"
#include "live/server_clock.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;

// The three ways a `Parsed` can end, folded into one value so that a table row can name what it
// expects: a record, a payload reported as bad, or a message dropped silently.
enum class Outcome { ok, bad, unusable };

// The value is looked at first, so `badPayload` matters only when there is no record.
template <class T>
Outcome outcomeOf(const Parsed<T>& p) {
  return p ? Outcome::ok : p.badPayload ? Outcome::bad : Outcome::unusable;
}

// The payload is kept as text, and as an owning string because some rows are put together at run
// time with ids of up to 100 KB. The same text is then printed when a row fails.
struct PayloadCase {
  const char* event;
  std::string payload;
  Outcome expected;
};

// Picks the parser by event name. The last line takes every name not matched above it, so a new
// event needs its own line before that one or its rows are read as pings. The 0 stands in for the
// receiver's time, which does not affect the outcomes checked here.
Outcome parseAs(std::string_view event, const Json& payload) {
  if (event == events::uiState) return outcomeOf(LiveUiState::parse(payload));
  if (event == events::transpose) return outcomeOf(LiveTranspose::parse(payload));
  if (event == events::phase) return outcomeOf(LivePhaseUpdate::parse(payload, 0));
  if (event == events::scroll) return outcomeOf(LiveScroll::parse(payload));
  if (event == events::setlistStart) return outcomeOf(LiveSetlistStart::parse(payload));
  if (event == events::presence) return outcomeOf(LivePresence::parse(payload, 0));
  if (event == events::metronomeTransport) return outcomeOf(LiveMetronomeTransport::parse(payload));
  return outcomeOf(LivePing::parse(payload));
}

// Runs each row straight through its parser, without `payloadOf`. Rows come in pairs around a
// limit where there is one: text of 256 and 257 bytes, a lead-in of 60000 and 60001 ms.
TEST(LiveMessages, EachEventTellsBadPayloadsFromUnusableOnes) {
  // The fields shared by the metronome rows, without braces or action, so that those two rows
  // differ in the action alone: "start" is known, "pause" is not.
  constexpr const char* kTransport =
      R"("session_seq":1,"start_at_server_ms":5,"bpm":120,"ts_num":4,"ts_den":4)";
  // The same mistake can have two outcomes: a number as "tab" is a bad payload, while a number as
  // "song_id" makes the message unusable. The 100 KB id is also above `kMaxLivePayloadBytes`, but
  // here the parser itself has to turn it down.
  const std::vector<PayloadCase> cases = {
      {"ui_state", R"({"tab":"songs"})", Outcome::ok},
      {"ui_state", R"({"theater":true})", Outcome::bad},
      {"ui_state", R"({"tab":3})", Outcome::bad},
      {"ui_state", R"({"tab":"songs","theater":"yes"})", Outcome::unusable},
      {"ui_state", R"({"tab":"songs","song_id":7})", Outcome::unusable},
      {"ui_state", R"({"tab":"songs","metronome_ts_num":0})", Outcome::bad},
      {"ui_state", R"({"tab":"songs","metronome_ts_den":6})", Outcome::bad},
      {"ui_state", R"({"tab":"songs","unknown_key":[1,2]})", Outcome::ok},
      {"transpose", R"({"steps":-3})", Outcome::ok},
      {"transpose", R"({})", Outcome::bad},
      {"transpose", R"({"steps":"3"})", Outcome::unusable},
      {"transpose", R"({"steps":2,"song_id":"x"})", Outcome::ok},
      {"transpose", R"({"steps":2,"song_id":5})", Outcome::unusable},
      // A text beyond any field's size (an id of 100 KB): unusable.
      {"setlist_start", R"({"setlist_id":")" + std::string(100 * 1024, 'l') + R"("})", Outcome::unusable},
      {"presence", R"({"user_id":")" + std::string(257, 'u') + R"("})", Outcome::unusable},
      {"presence", R"({"user_id":")" + std::string(256, 'u') + R"("})", Outcome::ok},
      {"ui_state", R"({"tab":"songs","setlist_filter_id":")" + std::string(300, 's') + R"("})", Outcome::unusable},
      {"phase", R"({"phase":"running","elapsed":0.5})", Outcome::ok},
      {"phase", R"({"elapsed":0.5})", Outcome::bad},
      {"phase", R"({"phase":1,"elapsed":0.5})", Outcome::bad},
      {"phase", R"({"phase":"running"})", Outcome::bad},
      {"phase", R"({"phase":"running","elapsed":0.5,"lead_in_remaining_ms":60000})", Outcome::ok},
      {"phase", R"({"phase":"running","elapsed":0.5,"lead_in_remaining_ms":60001})", Outcome::bad},
      {"scroll", R"({"elapsed":0.25})", Outcome::ok},
      {"scroll", R"({"sent_at":"2026-01-01T00:00:00Z"})", Outcome::bad},
      {"setlist_start", R"({"setlist_id":"s1","song_id":null})", Outcome::ok},
      {"setlist_start", R"({"song_id":"x"})", Outcome::bad},
      {"presence", R"({"user_id":"u1"})", Outcome::ok},
      {"presence", R"({"user_id":null})", Outcome::bad},
      {"presence", R"({"user_id":"u1","following":1})", Outcome::unusable},
      {"metronome_transport", std::string(R"({"action":"start",)") + kTransport + "}", Outcome::ok},
      {"metronome_transport", std::string(R"({"action":"pause",)") + kTransport + "}", Outcome::bad},
      {"metronome_transport", R"({"action":"stop","session_seq":1,"start_at_server_ms":0,"bpm":90,"ts_num":4})",
       Outcome::bad},
      {"metronome_transport",
       R"({"action":"start","session_seq":1,"start_at_server_ms":5,"bpm":120,"ts_num":0,"ts_den":4})", Outcome::bad},
      {"metronome_transport",
       R"({"action":"start","session_seq":1,"start_at_server_ms":5,"bpm":120,"ts_num":33,"ts_den":4})", Outcome::bad},
      {"metronome_transport",
       R"({"action":"start","session_seq":1,"start_at_server_ms":5,"bpm":120,"ts_num":4,"ts_den":12})", Outcome::bad},
      {"ping", R"({"sender_user_id":"u2"})", Outcome::ok},
      {"ping", R"({})", Outcome::bad},
      {"ping", R"("not an object")", Outcome::bad},
  };
  for (const auto& c : cases) {
    // `Json::parse` throws on malformed text, which would end the test before the later rows, so
    // each payload must be valid JSON even when it is no object. `EXPECT_EQ` lets the remaining
    // rows run after a mismatch.
    EXPECT_EQ(parseAs(c.event, Json::parse(c.payload)), c.expected) << c.event << " " << c.payload;
  }
}

TEST(LiveMessages, ReadsDefaultsAndTruncatesNumbers) {
  // The fraction is cut off, not rounded: 212.9 gives 212, where rounding would give 213.
  const auto ui = LiveUiState::parse(Json::parse(R"({"tab":"songs","play_time_seconds":212.9,"metronome_bpm":999})"));
  // Has to be an `ASSERT`: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(ui);
  EXPECT_FALSE(ui.value->theater);
  EXPECT_EQ(ui.value->playTimeSeconds, 212);
  EXPECT_EQ(ui.value->metronomeBpm, 300);  // through the metronome's clamp
  // An absent optional field stays empty instead of turning into false, unlike `theater` above.
  EXPECT_FALSE(ui.value->metronomeEnabled.has_value());

  const auto t = LiveMetronomeTransport::parse(
      Json::parse(R"({"action":"resync","session_seq":7.8,"start_at_server_ms":1000,"bpm":10,"ts_num":7,"ts_den":8})"));
  ASSERT_TRUE(t);
  EXPECT_TRUE(t.value->accent);
  EXPECT_DOUBLE_EQ(t.value->volume, 0.8);
  EXPECT_EQ(t.value->sessionSeq, 7);
  // A tempo out of range is pulled to the nearest limit, 10 up to 30 here, whereas a meter out of
  // range rejects the whole payload.
  EXPECT_EQ(t.value->bpm, 30);
  EXPECT_EQ(t.value->barPhase, 0);

  // An unreadable sent_at is the receiver's now.
  const auto p = LivePhaseUpdate::parse(Json::parse(R"({"phase":"paused","elapsed":1,"sent_at":"yesterday"})"), 42);
  ASSERT_TRUE(p);
  EXPECT_EQ(p.value->phase, BandLiveSessionPhase::paused);
  EXPECT_EQ(p.value->sentAtMicros, 42);
  const auto presence = LivePresence::parse(Json::parse(R"({"user_id":"u","sent_at":"2026-01-05T09:30:07.250Z"})"), 42);
  ASSERT_TRUE(presence);
  // The .250 of the timestamp becomes 250000 µs, and the 42 passed as the current time is not used
  // because "sent_at" is readable.
  EXPECT_EQ(presence.value->sentAtMicros, 1767605407250000);

  // What a peer writes reads back the same.
  LiveMetronomeTransport m{BandLiveMetronomeAction::stop, 3, 0, 96, 3, 4, false, 0.5, 0, 0};
  // The round trip holds only for values the parser leaves alone, such as 96 bpm in 3/4; a tempo
  // beyond the clamp would come back changed.
  EXPECT_EQ(LiveMetronomeTransport::parse(m.toJson()).value, m);
  // Filled by position, so a field added to or moved within `LiveUiState` shifts what these values
  // mean.
  LiveUiState s{"setlists", true, std::nullopt, 180, true, "sl1", 120, 4, 4, true, 99, 2};
  EXPECT_EQ(LiveUiState::parse(s.toJson()).value, s);
  // The key is written even when there is no song, unlike the phase message, which leaves out its
  // absent optional fields.
  EXPECT_TRUE(s.toJson().contains("song_id"));

  // The payload sits under "payload" in a broadcast as received.
  const Json message = {{"type", "broadcast"}, {"event", "transpose"}, {"payload", {{"steps", 2}}}};
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(payloadOf(message), (Json{{"steps", 2}}));
  EXPECT_EQ(payloadOf(Json{{"steps", 2}}), (Json{{"steps", 2}}));
}

TEST(LiveMessages, PhaseOfTheTransportWithItsLeadIn) {
  audio::PlaybackTransportState t;
  t.phase = audio::PlaybackPhase::leadIn;
  t.position = 1.4;
  t.countInClicks = 4;
  t.countInIndex = 2;
  // An interval of 0 must not shrink the lead-in to nothing; the result below still counts 500 ms
  // for each beat.
  t.countInIntervalMs = 0;
  auto u = LivePhaseUpdate::fromTransport(t, 77, 5);
  EXPECT_EQ(u.phase, BandLiveSessionPhase::running);
  // The position of 1.4 is held to the top of the 0..1 range.
  EXPECT_DOUBLE_EQ(u.elapsed, 1.0);
  // With 4 clicks at index 2 the count is 4 - 2 + 1 = 3, so the current click is included: 3 x 500
  // = 1500.
  EXPECT_EQ(u.leadInRemainingMs, 1500);  // 500 ms a beat, three beats to come
  EXPECT_EQ(u.sentAtServerMs, 77);
  // Without clicks the remaining seconds are used instead: 3 s gives 3000 ms.
  t.countInClicks = 0;
  t.leadInRemainingSeconds = 3;
  EXPECT_EQ(LivePhaseUpdate::fromTransport(t, std::nullopt, 5).leadInRemainingMs, 3000);
  // The 3 s of lead-in are still set in `t`, so the empty result below shows that the phase
  // decides and not the leftover value.
  t.phase = audio::PlaybackPhase::paused;
  const auto paused = LivePhaseUpdate::fromTransport(t, std::nullopt, 5);
  EXPECT_EQ(paused.phase, BandLiveSessionPhase::paused);
  EXPECT_FALSE(paused.leadInRemainingMs);
  EXPECT_FALSE(paused.toJson().contains("lead_in_remaining_ms"));
  EXPECT_FALSE(paused.toJson().contains("sent_at_server_ms"));
  EXPECT_EQ(sessionPhaseOf(audio::PlaybackPhase::stopped), BandLiveSessionPhase::idle);
}

// The sign of the input is kept, as with the C++ remainder: -13 gives -1, not the equivalent 11.
TEST(LiveMessages, TranspositionKeepsItsPitchClass) {
  EXPECT_EQ(pitchClassSteps(13), 1);
  EXPECT_EQ(pitchClassSteps(-13), -1);
  EXPECT_EQ(pitchClassSteps(12), 0);
  EXPECT_EQ(pitchClassSteps(11), 11);
  EXPECT_EQ(pitchClassSteps(-11), -11);
}

// One tracker runs through the whole test, so each verdict depends on the calls before it and the
// order of the lines matters.
TEST(LiveMessages, TheOrderRuleOfStampedMessages) {
  const std::int64_t kNow = 1'000'000;
  LiveSeqTracker t;
  EXPECT_EQ(checkLiveSeq(t, 100, 5, kNow), BandLiveSeqVerdict::acceptNewEpoch);  // whatever its seq
  EXPECT_EQ(checkLiveSeq(t, 100, 5, kNow), BandLiveSeqVerdict::staleSeq);
  EXPECT_EQ(checkLiveSeq(t, 100, 4, kNow), BandLiveSeqVerdict::staleSeq);
  EXPECT_EQ(checkLiveSeq(t, 100, 6, kNow), BandLiveSeqVerdict::accept);
  // Goes up one at a time because a step of more than one counts as a jump. The high seq of 900
  // then shows that a new epoch starts its own count, at 1.
  for (int seq = 7; seq <= 900; ++seq) checkLiveSeq(t, 100, seq, kNow);
  EXPECT_EQ(checkLiveSeq(t, 101, 1, kNow), BandLiveSeqVerdict::acceptNewEpoch);
  // Seq 901 does continue the order left at 900, but it is the first message to do so and
  // `kSeqRecoverAfter` asks for two, so it is still refused.
  EXPECT_EQ(checkLiveSeq(t, 100, 901, kNow), BandLiveSeqVerdict::staleEpoch);
  EXPECT_EQ(t.lastSeq, 1);
  EXPECT_EQ(t.epoch, 101);
  // No integer seq: accepted, the tracker alone.
  EXPECT_EQ(checkLiveSeq(t, 101, Json(), kNow), BandLiveSeqVerdict::accept);
  EXPECT_EQ(checkLiveSeq(t, 101, 1.5, kNow), BandLiveSeqVerdict::accept);
  EXPECT_EQ(t.lastSeq, 1);
  EXPECT_EQ(t.epoch, 101);
  // Seq without an integer epoch: judged by seq alone.
  EXPECT_EQ(checkLiveSeq(t, Json("x"), 1, kNow), BandLiveSeqVerdict::staleSeq);
  // Seq 2 passes because the last one taken is 1; the line above repeats 1 and fails.
  EXPECT_EQ(checkLiveSeq(t, Json(), 2, kNow), BandLiveSeqVerdict::accept);
}


// A message far ahead of the leader's order (a sibling device's, a forged one) neither stops the
// following nor is taken; one that slipped in gives way to the leader's next messages.
TEST(LiveMessages, TheOrderFilterIsBoundedAndRecovers) {
  const std::int64_t now = 1'767'225'600'000;  // 2026-01-01
  const std::int64_t epoch = now - 60'000;
  LiveSeqTracker t;
  ASSERT_EQ(checkLiveSeq(t, epoch, 10, now), BandLiveSeqVerdict::acceptNewEpoch);
  // No time has passed since seq 10 was taken, so the highest seq allowed is 10 + 500 = 510.
  EXPECT_EQ(checkLiveSeq(t, epoch, 10 + 100'000, now), BandLiveSeqVerdict::farAhead);
  const std::int64_t top = 9'007'199'254'740'991;  // 2^53 - 1
  EXPECT_EQ(checkLiveSeq(t, top, top, now), BandLiveSeqVerdict::farAhead);
  // Seq 11 is simply the next one, since the two refused messages left the tracker at 10. Taking
  // it moves `acceptedAtMs` to now + 5000, from which the allowances below are counted.
  EXPECT_EQ(checkLiveSeq(t, epoch, 11, now + 5000), BandLiveSeqVerdict::accept);
  EXPECT_EQ(t.lastSeq, 11);
  EXPECT_EQ(t.epoch, epoch);
  // Ahead by what time allows: 500, and 50 more each second.
  EXPECT_EQ(checkLiveSeq(t, epoch, 11 + 501, now + 5000), BandLiveSeqVerdict::farAhead);
  // Exactly on the bound, which is still accepted: ten seconds after the last message, 500 + 10 x
  // 50 = 1000.
  EXPECT_EQ(checkLiveSeq(t, epoch, 11 + 1000, now + 15000), BandLiveSeqVerdict::accept);

  // A jump that was taken (a newer epoch, or a seq ahead) and then nothing after it: the leader's
  // next two messages bring its order back.
  for (const auto& [jumpEpoch, jumpSeq] : {std::pair{epoch + 1, std::int64_t{1'000'000}}, std::pair{epoch, std::int64_t{1400}}}) {
    // A fresh tracker for each jump, so that the first recovery cannot influence the second.
    LiveSeqTracker u;
    ASSERT_EQ(checkLiveSeq(u, epoch, 1000, now), BandLiveSeqVerdict::acceptNewEpoch);
    // Both jumps are within bounds: a new epoch is taken whatever its seq, and 1400 is 400 ahead
    // of 1000. Their verdicts differ, so only `farAhead` is ruled out.
    ASSERT_NE(checkLiveSeq(u, jumpEpoch, jumpSeq, now), BandLiveSeqVerdict::farAhead);
    // The first message to continue the old order is still refused, as a stale epoch or a stale
    // seq depending on the jump; the second one, 1002, restores it.
    EXPECT_NE(checkLiveSeq(u, epoch, 1001, now + 5000), BandLiveSeqVerdict::accept);
    EXPECT_EQ(checkLiveSeq(u, epoch, 1002, now + 10000), BandLiveSeqVerdict::accept) << jumpEpoch;
    EXPECT_EQ(checkLiveSeq(u, epoch, 1003, now + 15000), BandLiveSeqVerdict::accept);
    EXPECT_EQ(u.epoch, epoch);
    EXPECT_EQ(u.lastSeq, 1003);
  }
  // A jump the order went on from (a leader heard again after a gap, a new epoch of a new leading
  // period) stays: the old order's late messages are stale.
  LiveSeqTracker v;
  ASSERT_EQ(checkLiveSeq(v, epoch, 5, now), BandLiveSeqVerdict::acceptNewEpoch);
  ASSERT_EQ(checkLiveSeq(v, epoch + 1, 1, now), BandLiveSeqVerdict::acceptNewEpoch);
  ASSERT_EQ(checkLiveSeq(v, epoch + 1, 2, now), BandLiveSeqVerdict::accept);
  // Seq 2 of the new epoch confirmed the jump. Four messages of the old epoch follow, more than
  // the two that would otherwise bring it back, and none is taken.
  for (int seq = 6; seq < 10; ++seq) EXPECT_EQ(checkLiveSeq(v, epoch, seq, now), BandLiveSeqVerdict::staleEpoch);
  EXPECT_EQ(v.epoch, epoch + 1);
}

TEST(LiveMessages, TheSessionRowAndWhoLeadsIt) {
  auto row = BandLiveSessionRow::fromJson(Json::parse(
      R"({"id":"s1","band_id":"b1","leader_user_id":"u1","leader_device_id":null,"updated_at":"2026-01-05T09:30:00Z"})"));
  // The row has no "state" at all, which reads as idle; the unknown "starting" below does too, so
  // neither makes the row unreadable.
  EXPECT_EQ(row.state, BandLiveSessionPhase::idle);
  EXPECT_FALSE(row.leaderDeviceId);
  auto starting = Json::parse(R"({"id":"s1","band_id":"b1","leader_user_id":"u1","state":"starting",
                                  "updated_at":"2026-01-05T09:30:00Z"})");
  EXPECT_EQ(BandLiveSessionRow::fromJson(starting).state, BandLiveSessionPhase::idle);
  starting["state"] = "ended";
  EXPECT_EQ(BandLiveSessionRow::fromJson(starting).state, BandLiveSessionPhase::ended);
  starting.erase("band_id");
  EXPECT_THROW(BandLiveSessionRow::fromJson(starting), LiveSessionRowException);
  // The band id is put back first, so that the unreadable time is the only reason left for the
  // second exception.
  starting["band_id"] = "b1";
  starting["updated_at"] = "soon";
  EXPECT_THROW(BandLiveSessionRow::fromJson(starting), LiveSessionRowException);

  // The limit itself is not yet stale: 30 s is 30000000 µs, and one microsecond more tips it.
  EXPECT_FALSE(row.isStale(row.updatedAtMicros + 30000000));
  EXPECT_TRUE(row.isStale(row.updatedAtMicros + 30000001));

  // While the row names no device, the user alone decides, whatever device is passed. Once it
  // names one, the device must match too, and an unknown own device does not count as leading.
  EXPECT_TRUE(isLiveSessionRef(row, "u1", std::nullopt));
  EXPECT_TRUE(isLiveSessionRef(row, "u1", "d2"));
  EXPECT_FALSE(isLiveSessionRef(row, std::nullopt, "d1"));
  EXPECT_FALSE(isLiveSessionRef(row, "u2", "d1"));
  row.leaderDeviceId = "d1";
  EXPECT_TRUE(isLiveSessionRef(row, "u1", "d1"));
  EXPECT_FALSE(isLiveSessionRef(row, "u1", "d2"));
  EXPECT_FALSE(isLiveSessionRef(row, "u1", std::nullopt));
}

// The time may arrive as a number or as text made of digits. Text that merely starts with digits
// throws instead of being read as 12.
TEST(ServerClockTest, AnswersOfTheProcedure) {
  EXPECT_EQ(liveSessionNowOf(Json(1700000000123)), 1700000000123);
  EXPECT_EQ(liveSessionNowOf(Json(1700000000123.9)), 1700000000123);
  EXPECT_EQ(liveSessionNowOf(Json("1700000000123")), 1700000000123);
  EXPECT_THROW(liveSessionNowOf(Json("12ab")), std::runtime_error);
  EXPECT_THROW(liveSessionNowOf(Json()), std::runtime_error);
}

// Plays the backend for a `ServerClock` on fake time: `answer` describes the trip, and the clock's
// fetch function acts it out when a sample is taken.
class ServerClockSampling : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock has to be installed first, since the `ServerClock` is built on a reference to
    // it.
    fake = &core::installFakeClock();
    clockPtr = std::make_unique<ServerClock>(
        [this]() -> core::Task<std::int64_t> {
          // Copied before the first suspension, so that a later `answer` cannot change a trip
          // already under way.
          const Trip trip = next;
          co_await core::sleepFor(trip.readAfter);
          // The backend's time is taken part-way through the trip, and the rest of the trip is
          // slept afterwards, so the total stays `roundTrip` wherever the reading falls.
          const auto at = audio::monotonicMs() + trip.ahead;
          co_await core::sleepFor(trip.roundTrip - trip.readAfter);
          co_return at;
        },
        *fake);
  }
  // A round trip of `roundTrip` to a backend whose clock is `ahead` ms ahead of the device's, its
  // time read `readAfter` into the trip.
  void answer(std::chrono::milliseconds roundTrip, std::int64_t ahead, std::chrono::milliseconds readAfter) {
    // Stays in force for every following sample until it is set again, which the periodic sampling
    // test relies on.
    next = {roundTrip, ahead, readAfter};
  }
  struct Trip {
    std::chrono::milliseconds roundTrip{0};
    std::int64_t ahead = 0;
    std::chrono::milliseconds readAfter{0};
  } next;
  core::FakeClock* fake = nullptr;
  std::unique_ptr<ServerClock> clockPtr;
  ServerClock& clock() { return *clockPtr; }
};

TEST_F(ServerClockSampling, KeepsEightSamplesAndTheShortestRoundTrip) {
  EXPECT_FALSE(clock().nowMs());
  // Read at the exact middle, so the offset comes out as the true 5000. A trip of 2000 ms is the
  // longest accepted; the one of 2001 ms below is refused and not stored.
  answer(2000ms, 5000, 1000ms);
  ASSERT_TRUE(core::runUntilComplete(clock().sample()));
  EXPECT_EQ(clock().estimate(), (ServerClock::Sample{2000, 5000}));
  EXPECT_EQ(*clock().nowMs(), audio::monotonicMs() + 5000);
  answer(2001ms, 0, 0ms);
  EXPECT_FALSE(core::runUntilComplete(clock().sample()));
  EXPECT_EQ(clock().samples().size(), 1u);
  // An asymmetric trip: the estimate is off by what the halves differ.
  answer(100ms, 5000, 10ms);
  core::runUntilComplete(clock().sample());
  // The estimate assumes the reading was made half-way, at 50 ms, but it was made at 10 ms: 5000 +
  // 10 - 50 = 4960.
  EXPECT_EQ(clock().estimate(), (ServerClock::Sample{100, 4960}));
  // Trips of 200 to 206 ms, all longer than the 100 ms one, so none of them can replace it as the
  // estimate.
  for (int i = 0; i < 7; ++i) {
    answer(std::chrono::milliseconds(200 + i), 5000, std::chrono::milliseconds(100));
    core::runUntilComplete(clock().sample());
  }
  // Nine accepted samples: the first is gone, the 100 ms one stays the estimate.
  EXPECT_EQ(clock().samples().size(), 8u);
  EXPECT_EQ(clock().samples().front(), (ServerClock::Sample{100, 4960}));
  answer(300ms, 5000, 150ms);
  core::runUntilComplete(clock().sample());
  // The 100 ms sample went too: the best of the remaining eight.
  EXPECT_EQ(clock().estimate(), (ServerClock::Sample{200, 5000}));
}

TEST_F(ServerClockSampling, SamplesEveryTenSecondsUntilDisposed) {
  // One sample is taken at once by `start` and is complete after 40 ms.
  answer(40ms, 100, 20ms);
  clock().start();
  fake->advance(40ms);
  EXPECT_EQ(clock().samples().size(), 1u);
  fake->advance(10s);
  // The clock now stands at 10040 ms, just enough for a trip begun 10 s after `start` and lasting
  // 40 ms.
  EXPECT_EQ(clock().samples().size(), 2u);
  clock().dispose();
  fake->advance(30s);
  EXPECT_EQ(clock().samples().size(), 2u);
  // Disposal is final: a new `start` does not revive the clock, and a sample asked for by hand
  // reports false.
  clock().start();
  EXPECT_FALSE(core::runUntilComplete(clock().sample()));
}

}  // namespace
}  // namespace qzv::live
