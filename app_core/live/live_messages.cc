// The live session's payloads, their reading and writing, the order rule and the session row.
#include "live/live_messages.h"

#include <algorithm>
#include <cmath>

#include "audio/metronome_controller.h"
#include "cloud/engine/sync_row_codec.h"

namespace qzv::live {
namespace {

// Reads the fields of one payload, noting a bad payload (a required value missing) and an
// unusable one (a value of the wrong type).
class FieldReader {
 public:
  // `p_` is a reference to the caller's payload or to the static empty object, so the payload must
  // outlive the reader. With a non-object the lookups still run, finding nothing, and `result`
  // reports the payload as bad.
  explicit FieldReader(const Json& payload) : p_(payload.is_object() ? payload : empty()) {
    if (!payload.is_object()) bad = true;
  }
  // Both flags stay set once raised and the readers return placeholder values after that, so a
  // `parse` can read straight through its fields and leave the decision to `result`.
  bool bad = false;
  bool unusable = false;

  // Text that must be there and be text (a bad payload otherwise).
  std::string requiredText(const char* key) {
    const auto* v = find(key);
    if (!v || !v->is_string()) {
      bad = true;
      return {};
    }
    return bounded(v->get_ref<const std::string&>());
  }
  // Text or null, or absent.
  std::optional<std::string> optionalText(const char* key) {
    // JSON null counts as absent, so a writer may send null or leave the key out.
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      unusable = true;
      return std::nullopt;
    }
    return bounded(v->get_ref<const std::string&>());
  }
  // A number truncated toward zero.
  std::optional<std::int64_t> optionalNumber(const char* key) {
    // Goes through a double, so 2.9 gives 2 and -2.9 gives -2. The bound lies just under 2^53, up
    // to which a double holds whole numbers exactly; a larger value makes the message unusable
    // instead of being rounded.
    const auto real = optionalReal(key);
    if (!real) return std::nullopt;
    if (std::fabs(*real) > 9.0e15) {
      unusable = true;
      return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(*real));
  }
  std::int64_t requiredNumber(const char* key) {
    // Presence is checked first to keep the two failures apart: a missing or null number is bad,
    // while one of the wrong type, such as the text "12", is found by `optionalNumber` and is
    // unusable.
    if (!present(key)) {
      bad = true;
      return 0;
    }
    return optionalNumber(key).value_or(0);
  }
  std::optional<double> optionalReal(const char* key) {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) {
      unusable = true;
      return std::nullopt;
    }
    return v->get<double>();
  }
  double requiredReal(const char* key) {
    if (!present(key)) {
      bad = true;
      return 0;
    }
    return optionalReal(key).value_or(0);
  }
  std::optional<bool> optionalBool(const char* key) {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) {
      unusable = true;
      return std::nullopt;
    }
    return v->get<bool>();
  }
  bool boolOr(const char* key, bool fallback) { return optionalBool(key).value_or(fallback); }
  // A time text; `fallback` when missing or unreadable.
  std::int64_t timeOr(const char* key, std::int64_t fallback) {
    // Unlike the other readers this one raises no flag: a missing, mistyped, overlong or
    // unparsable time yields the fallback and the message stays usable. The size is checked before
    // the text is copied and parsed.
    const auto* v = find(key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().size() > kMaxLiveTextBytes) return fallback;
    return cloud::parseIsoMicros(v->get<std::string>()).value_or(fallback);
  }

  template <class T>
  Parsed<T> result(T value) const {
    // Bad is tested before unusable, so a payload with both faults is reported as bad. In either
    // case the value is dropped, which is why the placeholders never reach a caller.
    if (bad) return {std::nullopt, true};
    if (unusable) return {};
    return {std::move(value), false};
  }

 private:
  // A text over the size any field has makes the message unusable.
  std::string bounded(const std::string& text) {
    // A text of exactly the maximum size still passes. A longer one is not cut short, as a
    // shortened id would name something else.
    if (text.size() <= kMaxLiveTextBytes) return text;
    unusable = true;
    return {};
  }
  static const Json& empty() {
    // Static because `p_` keeps a reference to it; a temporary would be gone once the constructor
    // ended.
    static const Json e = Json::object();
    return e;
  }
  bool present(const char* key) const {
    const auto* v = find(key);
    return v && !v->is_null();
  }
  const Json* find(const char* key) const {
    const auto it = p_.find(key);
    return it == p_.end() ? nullptr : &*it;
  }
  const Json& p_;
};

// A bpm as the metronome takes it.
int sessionBpm(std::int64_t bpm) {
  // Clamped while still 64 bits wide, since narrowing first could turn a huge number into a
  // plausible tempo. 5,000,000,000 becomes 100,000 here, and `clampBpm` then brings it into the
  // metronome's own range.
  return audio::clampBpm(static_cast<int>(std::clamp<std::int64_t>(bpm, -100000, 100000)));
}

}  // namespace

bool isStampedEvent(std::string_view event) {
  // Presence is not in the list, and neither is the metronome transport, which carries its own
  // `session_seq`.
  return event == events::uiState || event == events::transpose || event == events::phase ||
         event == events::scroll || event == events::setlistStart;
}

const Json& payloadOf(const Json& message) {
  // Accepts a message that wraps its fields in "payload" as well as one that holds them directly;
  // a "payload" that is not an object is ignored. The result refers into `message`, so it must not
  // outlive it.
  if (message.is_object()) {
    const auto it = message.find("payload");
    if (it != message.end() && it->is_object()) return *it;
  }
  return message;
}

BandLiveSessionPhase sessionPhaseOf(audio::PlaybackPhase phase) {
  // The count-in is shared as running; `fromTransport` sends the time left of it separately. The
  // return after the switch covers a value outside the enum.
  switch (phase) {
    case audio::PlaybackPhase::stopped: return BandLiveSessionPhase::idle;
    case audio::PlaybackPhase::leadIn:
    case audio::PlaybackPhase::playing: return BandLiveSessionPhase::running;
    case audio::PlaybackPhase::paused: return BandLiveSessionPhase::paused;
  }
  return BandLiveSessionPhase::idle;
}

// The remainder keeps the sign of `steps`: 14 gives 2, -14 gives -2 and 12 gives 0. The direction
// of the shift survives while whole octaves drop out.
int pitchClassSteps(int steps) { return steps % 12; }

bool validBeatsPerBar(std::int64_t beats) { return beats >= 1 && beats <= 32; }
// A power of two has a single bit set, so `unit & (unit - 1)` is 0: 8 & 7 is 0, but 6 & 5 is 4.
// The lower bound is needed because 0 would pass the bit test.
bool validBeatUnit(std::int64_t unit) { return unit >= 1 && unit <= 32 && (unit & (unit - 1)) == 0; }

// ---- ui_state

Json LiveUiState::toJson() const {
  // `song_id` is written even without a song, as null, while the optional fields below are left
  // out when empty. `parse` reads null and absent alike.
  Json j = {{"tab", tab}, {"theater", theater}, {"song_id", songId ? Json(*songId) : Json()}};
  if (playTimeSeconds) j["play_time_seconds"] = *playTimeSeconds;
  j["setlist_filter_active"] = setlistFilterActive;
  if (setlistFilterId) j["setlist_filter_id"] = *setlistFilterId;
  if (metronomeBpm) j["metronome_bpm"] = *metronomeBpm;
  if (metronomeTsNum) j["metronome_ts_num"] = *metronomeTsNum;
  if (metronomeTsDen) j["metronome_ts_den"] = *metronomeTsDen;
  if (metronomeEnabled) j["metronome_enabled"] = *metronomeEnabled;
  if (metronomeStartAtServerMs) j["metronome_start_at_server_ms"] = *metronomeStartAtServerMs;
  if (metronomeSessionSeq) j["metronome_session_seq"] = *metronomeSessionSeq;
  return j;
}

Parsed<LiveUiState> LiveUiState::parse(const Json& payload) {
  FieldReader r(payload);
  LiveUiState s;
  // The tab is the one field that must be there; the rest fall back to false or to no value.
  s.tab = r.requiredText("tab");
  s.theater = r.boolOr("theater", false);
  s.songId = r.optionalText("song_id");
  s.playTimeSeconds = r.optionalNumber("play_time_seconds");
  s.setlistFilterActive = r.boolOr("setlist_filter_active", false);
  s.setlistFilterId = r.optionalText("setlist_filter_id");
  if (const auto bpm = r.optionalNumber("metronome_bpm")) s.metronomeBpm = sessionBpm(*bpm);
  if (const auto num = r.optionalNumber("metronome_ts_num")) {
    // The check runs on the 64-bit value, before the cast could wrap it into range. A meter out of
    // range makes the whole message bad instead of losing just this field.
    if (!validBeatsPerBar(*num)) r.bad = true;
    s.metronomeTsNum = static_cast<int>(*num);
  }
  if (const auto den = r.optionalNumber("metronome_ts_den")) {
    if (!validBeatUnit(*den)) r.bad = true;
    s.metronomeTsDen = static_cast<int>(*den);
  }
  s.metronomeEnabled = r.optionalBool("metronome_enabled");
  s.metronomeStartAtServerMs = r.optionalNumber("metronome_start_at_server_ms");
  s.metronomeSessionSeq = r.optionalNumber("metronome_session_seq");
  return r.result(std::move(s));
}

// ---- transpose

Json LiveTranspose::toJson() const {
  Json j = {{"steps", steps}};
  if (songId) j["song_id"] = *songId;
  return j;
}

Parsed<LiveTranspose> LiveTranspose::parse(const Json& payload) {
  FieldReader r(payload);
  const auto steps = r.requiredNumber("steps");
  auto songId = r.optionalText("song_id");
  // The clamp makes the cast to int lossless. Steps are not reduced to a pitch class here.
  return r.result(LiveTranspose{static_cast<int>(std::clamp<std::int64_t>(steps, -1000, 1000)), std::move(songId)});
}

// ---- phase

Json LivePhaseUpdate::toJson() const {
  Json j = {{"phase", core::enumName(phase)}, {"elapsed", elapsed}, {"sent_at", cloud::isoUtcText(sentAtMicros)}};
  // A count-in with no time left is written as no count-in at all.
  if (leadInRemainingMs && *leadInRemainingMs > 0) j["lead_in_remaining_ms"] = *leadInRemainingMs;
  if (sentAtServerMs) j["sent_at_server_ms"] = *sentAtServerMs;
  return j;
}

Parsed<LivePhaseUpdate> LivePhaseUpdate::parse(const Json& payload, std::int64_t nowMicros) {
  FieldReader r(payload);
  LivePhaseUpdate u;
  // An unknown phase name reads as idle, but a missing one makes the message bad.
  u.phase = core::enumFromNameOr(r.requiredText("phase"), BandLiveSessionPhase::idle);
  u.elapsed = r.requiredReal("elapsed");
  // Without a readable send time the message counts as sent at `nowMicros`, the time the caller
  // passes in.
  u.sentAtMicros = r.timeOr("sent_at", nowMicros);
  u.leadInRemainingMs = r.optionalNumber("lead_in_remaining_ms");
  if (u.leadInRemainingMs && (*u.leadInRemainingMs < 0 || *u.leadInRemainingMs > kMaxLeadInMs)) r.bad = true;
  u.sentAtServerMs = r.optionalNumber("sent_at_server_ms");
  return r.result(u);
}

LivePhaseUpdate LivePhaseUpdate::fromTransport(const audio::PlaybackTransportState& t,
                                               std::optional<std::int64_t> serverMs, std::int64_t nowMicros) {
  LivePhaseUpdate u;
  u.phase = sessionPhaseOf(t.phase);
  // The position is held to 0..1, the range in which `elapsed` is sent.
  u.elapsed = std::clamp(t.position, 0.0, 1.0);
  u.sentAtMicros = nowMicros;
  u.sentAtServerMs = serverMs;
  if (t.phase == audio::PlaybackPhase::leadIn) {
    std::int64_t remaining = 0;
    // Without count-in clicks the time left comes from whole seconds; with clicks it is counted in
    // beats.
    if (t.countInClicks < 1) {
      remaining = static_cast<std::int64_t>(t.leadInRemainingSeconds) * 1000;
    } else {
      const std::int64_t beatMs = t.countInIntervalMs > 0 ? t.countInIntervalMs : 500;
      // The click now sounding counts as still to come. With 4 clicks of 500 ms at index 3, 4 - 2
      // = 2 remain, so 1000 ms; index 0 and index 1 both give the full 2000 ms. The outer minimum
      // of 1 keeps an index past the end from giving zero or a negative time.
      const std::int64_t toCome = std::max<std::int64_t>(t.countInClicks - std::max(t.countInIndex - 1, 0), 1);
      remaining = beatMs * toCome;
    }
    // Capped at the limit `parse` enforces; a longer count-in would otherwise make the receiver
    // reject the whole phase message.
    if (remaining > 0) u.leadInRemainingMs = std::min(remaining, kMaxLeadInMs);
  }
  return u;
}

// ---- scroll, set-list start, presence, ping

Json LiveScroll::toJson() const { return {{"elapsed", elapsed}, {"sent_at", cloud::isoUtcText(sentAtMicros)}}; }

Parsed<LiveScroll> LiveScroll::parse(const Json& payload) {
  FieldReader r(payload);
  LiveScroll s;
  // `sent_at` is written but not read back, so a bad time there cannot spoil a scroll message.
  s.elapsed = r.requiredReal("elapsed");
  return r.result(s);
}

Json LiveSetlistStart::toJson() const {
  return {{"setlist_id", setlistId}, {"song_id", songId ? Json(*songId) : Json()}};
}

Parsed<LiveSetlistStart> LiveSetlistStart::parse(const Json& payload) {
  FieldReader r(payload);
  LiveSetlistStart s;
  s.setlistId = r.requiredText("setlist_id");
  s.songId = r.optionalText("song_id");
  return r.result(std::move(s));
}

Json LivePresence::toJson() const {
  return {{"user_id", userId}, {"following", following}, {"is_leader", isLeader},
          {"sent_at", cloud::isoUtcText(sentAtMicros)}};
}

Parsed<LivePresence> LivePresence::parse(const Json& payload, std::int64_t nowMicros) {
  FieldReader r(payload);
  LivePresence p;
  // The user id is required, since the two flags mean nothing without it; a missing flag reads as
  // false.
  p.userId = r.requiredText("user_id");
  p.following = r.boolOr("following", false);
  p.isLeader = r.boolOr("is_leader", false);
  p.sentAtMicros = r.timeOr("sent_at", nowMicros);
  return r.result(std::move(p));
}

Parsed<LivePing> LivePing::parse(const Json& payload) {
  FieldReader r(payload);
  LivePing p{r.requiredText("sender_user_id")};
  return r.result(std::move(p));
}

// ---- metronome transport

Json LiveMetronomeTransport::toJson() const {
  return {{"action", core::enumName(action)}, {"session_seq", sessionSeq}, {"start_at_server_ms", startAtServerMs},
          {"bpm", bpm},      {"ts_num", tsNum},        {"ts_den", tsDen},
          {"accent", accent}, {"volume", volume},       {"bar_phase", barPhase},
          {"beat_phase", beatPhase}};
}

Parsed<LiveMetronomeTransport> LiveMetronomeTransport::parse(const Json& payload) {
  FieldReader r(payload);
  LiveMetronomeTransport t;
  const auto action = core::enumFromName<BandLiveMetronomeAction>(r.requiredText("action"));
  // An unknown action is bad, unlike an unknown phase, which has idle to fall back on. The `start`
  // below merely fills the field, as `result` drops the value.
  if (!action) r.bad = true;
  t.action = action.value_or(BandLiveMetronomeAction::start);
  t.sessionSeq = r.requiredNumber("session_seq");
  t.startAtServerMs = r.requiredNumber("start_at_server_ms");
  t.bpm = sessionBpm(r.requiredNumber("bpm"));
  const auto num = r.requiredNumber("ts_num");
  const auto den = r.requiredNumber("ts_den");
  // A meter such as 4/6 is rejected here. The clamps after it serve the casts alone and do not
  // repair the message.
  if (!validBeatsPerBar(num) || !validBeatUnit(den)) r.bad = true;
  t.tsNum = static_cast<int>(std::clamp<std::int64_t>(num, 1, 32));
  t.tsDen = static_cast<int>(std::clamp<std::int64_t>(den, 1, 32));
  t.accent = r.boolOr("accent", true);
  // The volume is forgiving where the meter is strict: a missing one becomes 0.8 and 1.7 becomes
  // 1.0.
  t.volume = std::clamp(r.optionalReal("volume").value_or(0.8), 0.0, 1.0);
  t.barPhase = r.optionalNumber("bar_phase").value_or(0);
  t.beatPhase = r.optionalNumber("beat_phase").value_or(0);
  return r.result(t);
}

// ---- order

std::optional<std::int64_t> integerOf(const Json& value) {
  // 3 and 3.0 both count as the integer 3, since a JSON writer may use either form; 3.5 and the
  // text "3" give none.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

BandLiveSeqVerdict checkLiveSeq(LiveSeqTracker& tracker, const Json& epochValue, const Json& seqValue,
                                std::int64_t nowMs) {
  const auto seq = integerOf(seqValue);
  // A message without a usable seq cannot be ordered, so it is accepted and the tracker stays
  // untouched.
  if (!seq) return BandLiveSeqVerdict::accept;
  const auto epoch = integerOf(epochValue);
  // Moves the tracker to this message and remembers the position it jumped from. Callers build
  // `left` from the tracker's old values, which works because the argument is evaluated before the
  // body overwrites them.
  const auto take = [&](LiveSeqTracker::Left left, BandLiveSeqVerdict verdict) {
    if (epoch) tracker.epoch = *epoch;
    tracker.lastSeq = *seq;
    tracker.acceptedAtMs = nowMs;
    tracker.left = std::move(left);
    tracker.left->heard = 0;
    return verdict;
  };
  // A message that continues the order the last jump left while nothing came after the jump: after
  // enough of them it is the leader's order again (what jumped was not the leader's).
  const auto continuesLeft = [&] {
    auto& left = tracker.left;
    // A message without an epoch is taken to belong to the tracker's current one. Repeats and
    // older numbers do not count towards the recovery.
    if (!left || left->epoch != (epoch ? epoch : tracker.epoch) || *seq <= left->lastSeq) return false;
    // The same growth limit as for the main order. `acceptedAtMs` is not moved by rejected
    // messages, so the allowance here counts from the last accepted one.
    if (*seq - left->lastSeq > kSeqSlack + std::max<std::int64_t>(0, nowMs - tracker.acceptedAtMs) / 1000 * kSeqPerSecond)
      return false;
    left->lastSeq = *seq;
    // Until enough messages have continued the old order each is still reported stale; the one
    // that reaches `kSeqRecoverAfter` is itself accepted and moves the tracker back, possibly to a
    // lower epoch.
    if (++left->heard < kSeqRecoverAfter) return false;
    if (epoch) tracker.epoch = *epoch;
    tracker.lastSeq = *seq;
    tracker.acceptedAtMs = nowMs;
    tracker.left.reset();
    return true;
  };
  if (epoch) {
    // Epochs are compared with the clock in milliseconds. One too far in the future is refused
    // before it can touch the tracker, because taking it would make the epochs of the real order
    // look stale.
    if (*epoch > nowMs + kEpochLeadMs) return BandLiveSeqVerdict::farAhead;
    // The first epoch seen sets the starting point at any seq. `left` is cleared, as there is no
    // earlier epoch to return to.
    if (!tracker.epoch) {
      tracker.epoch = *epoch;
      tracker.lastSeq = *seq;
      tracker.acceptedAtMs = nowMs;
      tracker.left.reset();
      return BandLiveSeqVerdict::acceptNewEpoch;
    }
    // A newer epoch restarts the count, so its seq may be lower than the last one: after epoch 100
    // with seq 40, epoch 200 with seq 1 is accepted.
    if (*tracker.epoch < *epoch)
      return take({tracker.epoch, tracker.lastSeq, 0}, BandLiveSeqVerdict::acceptNewEpoch);
    if (*epoch < *tracker.epoch)
      return continuesLeft() ? BandLiveSeqVerdict::accept : BandLiveSeqVerdict::staleEpoch;
  }
  // From here on the epoch is the tracker's own or missing. An equal seq is a duplicate and counts
  // as stale.
  if (tracker.lastSeq >= *seq) return continuesLeft() ? BandLiveSeqVerdict::accept : BandLiveSeqVerdict::staleSeq;
  // The allowance grows by `kSeqPerSecond` for each whole second since the last accepted message:
  // 2,900 ms count as 2. The `max` keeps a clock that went back from shrinking it below the slack.
  const auto allowed = kSeqSlack + std::max<std::int64_t>(0, nowMs - tracker.acceptedAtMs) / 1000 * kSeqPerSecond;
  // The tracker is left as it was, so a jump refused now can pass later, once enough time has gone
  // by.
  if (*seq - tracker.lastSeq > allowed) return BandLiveSeqVerdict::farAhead;
  // A gap is accepted but can still be undone. After 10, a 14 is taken and 10 is kept in `left`; a
  // following 15 confirms the jump, while 11, 12 and so on count towards going back.
  if (*seq - tracker.lastSeq > 1) return take({tracker.epoch, tracker.lastSeq, 0}, BandLiveSeqVerdict::accept);
  // The order went on from where it jumped to: that was the leader's.
  tracker.lastSeq = *seq;
  tracker.acceptedAtMs = nowMs;
  tracker.left.reset();
  return BandLiveSeqVerdict::accept;
}

// ---- the session row

BandLiveSessionRow BandLiveSessionRow::fromJson(const Json& row) {
  auto text = [&row](const char* key) -> std::string {
    // The object test comes before `find` and again before the iterator is used, so a row of
    // another JSON type ends in the exception too.
    const auto it = row.is_object() ? row.find(key) : row.end();
    if (!row.is_object() || it == row.end() || !it->is_string())
      throw LiveSessionRowException(std::string("a live session row without ") + key);
    return it->get<std::string>();
  };
  auto optionalText = [&row](const char* key) -> std::optional<std::string> {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  BandLiveSessionRow r;
  // The required id is read first: it throws for a row that is no object, and `optionalText`
  // relies on that, having no such test of its own.
  r.id = text("id");
  r.bandId = text("band_id");
  r.leaderUserId = text("leader_user_id");
  r.leaderDeviceId = optionalText("leader_device_id");
  // A missing or unknown state does not reject the row; it reads as idle.
  const auto state = optionalText("state").value_or("");
  r.state = state == "running" ? BandLiveSessionPhase::running
            : state == "paused" ? BandLiveSessionPhase::paused
            : state == "ended"  ? BandLiveSessionPhase::ended
                                : BandLiveSessionPhase::idle;
  r.currentSetlistId = optionalText("current_setlist_id");
  r.currentSetlistSongId = optionalText("current_setlist_song_id");
  // `updated_at` has no fallback, because `isStale` measures the row's age from it.
  const auto updated = cloud::parseIsoMicros(text("updated_at"));
  if (!updated) throw LiveSessionRowException("a live session row whose updated_at is no time");
  r.updatedAtMicros = *updated;
  return r;
}

// The limit is 30 seconds in microseconds. An age of exactly 30 s is not yet stale, nor is a row
// whose time lies ahead of `nowMicros`.
bool BandLiveSessionRow::isStale(std::int64_t nowMicros) const { return nowMicros - updatedAtMicros > 30000000; }

bool isLiveSessionRef(const BandLiveSessionRow& row, const std::optional<std::string>& userId,
                      const std::optional<std::string>& deviceId) {
  // The account must match in any case. A row without a device then fits every device of the
  // account; a row that names one needs this device's id to be known and equal, so an unknown id
  // gives false.
  if (!userId || *userId != row.leaderUserId) return false;
  if (!row.leaderDeviceId) return true;
  return deviceId && *deviceId == *row.leaderDeviceId;
}

}  // namespace qzv::live
