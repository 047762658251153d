// What travels in a band's live session: the broadcast events and their payloads field by field,
// the ordering envelope (epoch and seq) with the rule that accepts or drops a stamped message,
// the session row of band_live_sessions and the session phases. A payload is read tolerantly of
// keys it does not know; a missing required value (or a "tab", "phase", "user_id" or "action"
// that is not text, an unknown action, a meter or lead-in out of range) is a bad payload, a value
// of the wrong type makes the message unusable.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "audio/playback_transport.h"
#include "core/enum_list.h"
#include "core/enums.h"

#define QZV_LIVE_PHASE(X) X(idle, "idle") X(running, "running") X(paused, "paused") X(ended, "ended")
#define QZV_LIVE_METRONOME_ACTION(X) X(start, "start") X(stop, "stop") X(resync, "resync")
#define QZV_LIVE_SEQ_VERDICT(X) \
  X(accept, "accept") X(acceptNewEpoch, "acceptNewEpoch") X(staleEpoch, "staleEpoch") X(staleSeq, "staleSeq") \
      X(farAhead, "farAhead")

namespace qzv::live {
enum class BandLiveSessionPhase { QZV_LIVE_PHASE(QZV_ENUM_MEMBER) };
enum class BandLiveMetronomeAction { QZV_LIVE_METRONOME_ACTION(QZV_ENUM_MEMBER) };
enum class BandLiveSeqVerdict { QZV_LIVE_SEQ_VERDICT(QZV_ENUM_MEMBER) };
}  // namespace qzv::live

namespace qzv::core {
QZV_ENUM_NAMES(live::BandLiveSessionPhase, "BandLiveSessionPhase", QZV_LIVE_PHASE)
QZV_ENUM_NAMES(live::BandLiveMetronomeAction, "BandLiveMetronomeAction", QZV_LIVE_METRONOME_ACTION)
QZV_ENUM_NAMES(live::BandLiveSeqVerdict, "BandLiveSeqVerdict", QZV_LIVE_SEQ_VERDICT)
}  // namespace qzv::core
#undef QZV_LIVE_PHASE
#undef QZV_LIVE_METRONOME_ACTION
#undef QZV_LIVE_SEQ_VERDICT

namespace qzv::live {

using Json = nlohmann::json;

// The event names of the session channel.
namespace events {
inline constexpr std::string_view uiState = "ui_state";
inline constexpr std::string_view transpose = "transpose";
inline constexpr std::string_view phase = "phase";
inline constexpr std::string_view scroll = "scroll";
inline constexpr std::string_view setlistStart = "setlist_start";
inline constexpr std::string_view presence = "presence";
inline constexpr std::string_view metronomeTransport = "metronome_transport";
inline constexpr std::string_view ping = "ping";
}  // namespace events

// Whether the event carries seq and epoch and passes the order filter.
bool isStampedEvent(std::string_view event);

// The payload of a received broadcast: the map under "payload" when there is one, else the
// message itself.
const Json& payloadOf(const Json& message);

// A parse: the record, or why there is none.
template <class T>
struct Parsed {
  std::optional<T> value;
  bool badPayload = false;  // logged as "broadcast bad payload"; otherwise dropped silently
  explicit operator bool() const { return value.has_value(); }
};

// The session phase of a transport phase: stopped idle, lead-in and playing running, paused paused.
BandLiveSessionPhase sessionPhaseOf(audio::PlaybackPhase phase);

// Steps within one octave either way (-11..11), keeping the pitch class: 13 is 1, -12 is 0.
int pitchClassSteps(int steps);

struct LiveUiState {
  std::string tab;
  bool theater = false;
  std::optional<std::string> songId;
  std::optional<std::int64_t> playTimeSeconds;
  bool setlistFilterActive = false;
  std::optional<std::string> setlistFilterId;
  std::optional<int> metronomeBpm;
  std::optional<int> metronomeTsNum;
  std::optional<int> metronomeTsDen;
  std::optional<bool> metronomeEnabled;
  std::optional<std::int64_t> metronomeStartAtServerMs;
  std::optional<std::int64_t> metronomeSessionSeq;
  bool operator==(const LiveUiState&) const = default;
  Json toJson() const;
  static Parsed<LiveUiState> parse(const Json& payload);
};

// "song_id" names the song the steps belong to (sent by this program; a peer that leaves it out
// transposes the song on screen).
struct LiveTranspose {
  int steps = 0;
  std::optional<std::string> songId;
  bool operator==(const LiveTranspose&) const = default;
  Json toJson() const;
  static Parsed<LiveTranspose> parse(const Json& payload);
};

struct LivePhaseUpdate {
  BandLiveSessionPhase phase = BandLiveSessionPhase::idle;
  double elapsed = 0;               // 0..1 of the song
  std::int64_t sentAtMicros = 0;    // Unix µs; the receiver's now when missing or unreadable
  std::optional<std::int64_t> leadInRemainingMs;
  std::optional<std::int64_t> sentAtServerMs;
  bool operator==(const LivePhaseUpdate&) const = default;
  Json toJson() const;
  // `nowMicros`: the receiver's current time, for a missing "sent_at".
  static Parsed<LivePhaseUpdate> parse(const Json& payload, std::int64_t nowMicros);
  // The phase message of the transport's state; `serverMs`: the send time on the backend clock.
  static LivePhaseUpdate fromTransport(const audio::PlaybackTransportState& transport,
                                       std::optional<std::int64_t> serverMs, std::int64_t nowMicros);
};

// The longest lead-in a phase message may announce.
inline constexpr std::int64_t kMaxLeadInMs = 60000;

struct LiveScroll {
  double elapsed = 0;
  std::int64_t sentAtMicros = 0;  // written, not read
  bool operator==(const LiveScroll&) const = default;
  Json toJson() const;
  static Parsed<LiveScroll> parse(const Json& payload);
};

struct LiveSetlistStart {
  std::string setlistId;
  std::optional<std::string> songId;
  bool operator==(const LiveSetlistStart&) const = default;
  Json toJson() const;
  static Parsed<LiveSetlistStart> parse(const Json& payload);
};

struct LivePresence {
  std::string userId;
  bool following = false;
  bool isLeader = false;
  std::int64_t sentAtMicros = 0;
  bool operator==(const LivePresence&) const = default;
  Json toJson() const;
  static Parsed<LivePresence> parse(const Json& payload, std::int64_t nowMicros);
};

struct LiveMetronomeTransport {
  BandLiveMetronomeAction action = BandLiveMetronomeAction::start;
  std::int64_t sessionSeq = 0;
  std::int64_t startAtServerMs = 0;
  int bpm = 120;
  int tsNum = 4;
  int tsDen = 4;
  bool accent = true;
  double volume = 0.8;
  std::int64_t barPhase = 0;
  std::int64_t beatPhase = 0;
  bool operator==(const LiveMetronomeTransport&) const = default;
  Json toJson() const;
  static Parsed<LiveMetronomeTransport> parse(const Json& payload);
};

struct LivePing {
  std::string senderUserId;
  static Parsed<LivePing> parse(const Json& payload);
};

// The longest text a payload field may carry (ids, tab and phase names, times): a longer one
// makes the message unusable. A received message larger than `kMaxLivePayloadBytes` is dropped
// unread.
inline constexpr std::size_t kMaxLiveTextBytes = 256;
inline constexpr std::size_t kMaxLivePayloadBytes = 8192;

// Beats per bar and beat unit that a session accepts: 1..32, and a power of two up to 32.
bool validBeatsPerBar(std::int64_t beats);
bool validBeatUnit(std::int64_t unit);

// The receive side's order state: the last seq seen and the epoch followed, when (the receiver's
// wall clock, ms) the last one was taken, and the order it left by its last jump (a new epoch or a
// seq more than one ahead), which the leader's later messages bring back.
struct LiveSeqTracker {
  std::int64_t lastSeq = 0;
  std::optional<std::int64_t> epoch;
  std::int64_t acceptedAtMs = 0;
  struct Left {
    std::optional<std::int64_t> epoch;
    std::int64_t lastSeq = 0;
    int heard = 0;  // messages that continued it since
    bool operator==(const Left&) const = default;
  };
  std::optional<Left> left;
  bool operator==(const LiveSeqTracker&) const = default;
};

// How far the order filter lets a leader run ahead: an epoch at most a day after the receiver's
// clock; within an epoch a seq at most `kSeqSlack` plus `kSeqPerSecond` for each second since the
// last message taken ahead of it (a leader stamps a few messages a second at most, a heartbeat each
// 5 s). The order a jump left comes back after `kSeqRecoverAfter` of its messages continue it.
inline constexpr std::int64_t kEpochLeadMs = 24LL * 3600 * 1000;
inline constexpr std::int64_t kSeqSlack = 500;
inline constexpr std::int64_t kSeqPerSecond = 50;
inline constexpr int kSeqRecoverAfter = 2;

// The verdict on a stamped message's "epoch" and "seq" (JSON values as received; an absent value
// is null) at the receiver's wall-clock time `nowMs`, updating the tracker: `farAhead` for an
// epoch or seq beyond the bounds above (the tracker unchanged), `accept` for the message that
// brings back the order a jump left.
BandLiveSeqVerdict checkLiveSeq(LiveSeqTracker& tracker, const Json& epoch, const Json& seq, std::int64_t nowMs);

// A JSON value that is an integer (a number with no fraction), as an integer.
std::optional<std::int64_t> integerOf(const Json& value);

// A row of band_live_sessions that cannot be read.
class LiveSessionRowException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BandLiveSessionRow {
  static constexpr std::string_view kColumns =
      "id,band_id,leader_user_id,leader_device_id,state,current_setlist_id,current_setlist_song_id,updated_at";
  std::string id;
  std::string bandId;
  std::string leaderUserId;
  std::optional<std::string> leaderDeviceId;
  BandLiveSessionPhase state = BandLiveSessionPhase::idle;
  std::optional<std::string> currentSetlistId;
  std::optional<std::string> currentSetlistSongId;
  std::int64_t updatedAtMicros = 0;  // Unix µs, UTC
  bool operator==(const BandLiveSessionRow&) const = default;

  // Throws `LiveSessionRowException` without id, band_id, leader_user_id or a readable updated_at.
  static BandLiveSessionRow fromJson(const Json& row);
  // Updated more than 30 s before `nowMicros`.
  bool isStale(std::int64_t nowMicros) const;
};

// This account (and device) leads the session the row describes.
bool isLiveSessionRef(const BandLiveSessionRow& row, const std::optional<std::string>& userId,
                      const std::optional<std::string>& deviceId);

}  // namespace qzv::live
