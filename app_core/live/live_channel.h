// This device's end of one live session's broadcast channel, "band_live_ui:" + session id: a
// private channel without acknowledgement and without its own broadcasts, on which presence is an
// ordinary event. It keeps the sending envelope (seq, epoch and the epochs it stamped), drops its
// own messages, orders the leader's stamped messages (`checkLiveSeq`), reads each payload and hands
// it to its owner's callbacks, and logs its subscription state and what it receives without
// flooding the log. One object per (band, session), shared by the leader and the follower of the
// device (`LiveChannels`, the channel provider), released when its last user lets go. Also the
// presence rosters of the sessions (`livePresenceRosterProvider`). Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "diagnostics/log.h"
#include "live/live_log.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}
namespace qzv::cloud {
class RealtimeChannel;
class RealtimeClient;
enum class ChannelStatus;
}  // namespace qzv::cloud

namespace qzv::live {

// Subscription statuses as logged: "subscribed", "channelError", "closed", "timedOut".
struct LiveChannelStatusError {
  std::string type;  // the error's type name
  std::string text;
};
// The error of a status report by its type name and text (none without an error).
std::optional<LiveChannelStatusError> statusErrorOf(std::exception_ptr error);

// Logs a channel's subscription statuses: the first "subscribed", and after problems one line per
// distinct kind of problem (its text with digits as "#") and a summary when subscribed again or
// ended.
class LiveStatusLogThrottle {
 public:
  using BaseData = std::function<diagnostics::LogData()>;
  using Sink = std::function<void(const std::string& message, const diagnostics::LogData& data)>;
  // `sink`: where lines go (on "band_live" when not given).
  LiveStatusLogThrottle(std::string label, BaseData base, core::Clock& clock = core::clock(), Sink sink = {});

  void onStatus(std::string_view status, const std::optional<LiveChannelStatusError>& error = std::nullopt);
  void flush();
  // The kind of a status: its name, or with an error "name|type|text" (digit runs as "#").
  static std::string statusKindKey(std::string_view status, const std::optional<LiveChannelStatusError>& error);

 private:
  diagnostics::LogData summary() const;
  void log(const std::string& message, diagnostics::LogData extra) const;
  void clearWindow();

  std::string label_;
  BaseData base_;
  core::Clock& clock_;
  Sink sink_;
  bool announced_ = false;
  std::optional<core::Clock::TimePoint> windowStart_;
  std::map<std::string, int> counts_;
  std::set<std::string> seenKinds_;
};

// The last presence of one account in a session.
struct LivePresenceEntry {
  bool following = false;
  bool isLeader = false;
  std::int64_t sentAtMicros = 0;
  bool operator==(const LivePresenceEntry&) const = default;
};
using LivePresenceMap = std::map<std::string, LivePresenceEntry>;

// The presence rosters, one per session id: entries older than 12 s are dropped.
class LivePresenceRosters {
 public:
  static constexpr std::int64_t kFreshMicros = 12000000;
  core::Notifier<LivePresenceMap>& of(const std::string& sessionId);
  // Puts the sender's entry in and drops stale ones; publishes the copy.
  void merge(const std::string& sessionId, const LivePresence& presence, std::int64_t nowMicros);
  // Drops stale entries; publishes only when one went.
  void prune(const std::string& sessionId, std::int64_t nowMicros);
  void release(const std::string& sessionId) { rosters_.erase(sessionId); }

 private:
  std::map<std::string, std::unique_ptr<core::Notifier<LivePresenceMap>>> rosters_;
};
LivePresenceRosters& livePresenceRosterProvider(core::Container& container);

// What the owner of a channel is told (each optional). The leader listens to presence only.
struct LiveChannelCallbacks {
  std::function<void(const LiveUiState&)> onUiState;
  std::function<void(const LiveTranspose&)> onTranspose;
  std::function<void(const LivePhaseUpdate&)> onPhase;
  std::function<void(double position)> onScroll;
  std::function<void(const LivePresence&)> onPresence;
  std::function<void(const LiveSetlistStart&)> onSetlistStart;
  std::function<void(const LiveMetronomeTransport&)> onMetronomeTransport;
};

class BandLiveChannel {
 public:
  static constexpr std::chrono::seconds kReceiveLogWindow{30};
  // `realtime`: the backend client's realtime part (none: nothing is joined or sent).
  BandLiveChannel(cloud::RealtimeClient* realtime, std::string bandId, std::string sessionId,
                  core::Clock& clock = core::clock());
  ~BandLiveChannel();
  BandLiveChannel(const BandLiveChannel&) = delete;
  BandLiveChannel& operator=(const BandLiveChannel&) = delete;

  static std::string topicOf(std::string_view sessionId) { return "band_live_ui:" + std::string(sessionId); }
  std::string topic() const { return topicOf(sessionId_); }
  const std::string& bandId() const { return bandId_; }
  const std::string& sessionId() const { return sessionId_; }

  // Stores the callbacks (replacing earlier ones) and, the first time, opens and joins the
  // realtime channel; its state follows the statuses the realtime client reports, which joins it
  // again after a loss.
  void subscribe(LiveChannelCallbacks callbacks);
  bool subscribed() const { return subscribed_; }
  bool hasRealtimeChannel() const { return realtimeChannel_ != nullptr; }

  // Sending: a new epoch (always larger than the last), a payload stamped with the next seq, and
  // the send itself (skipped without a channel, logged and never thrown on failure).
  void openEpoch();
  Json stamp(Json payload);
  core::Task<void> send(std::string event, Json payload);
  std::int64_t seq() const { return seq_; }
  std::int64_t epoch() const { return epoch_; }
  bool isOwnEpoch(std::int64_t epoch) const { return ownEpochs_.contains(epoch); }

  // Receiving (the realtime channel's handler; public for the tests that drive it).
  void receive(std::string_view event, const Json& message);
  // The order filter of a stamped message: true when it may be used.
  bool onBroadcast(std::string_view event, const Json& payload);
  // The follower's fresh start of the receive order.
  void resetOrder();
  const LiveSeqTracker& order() const { return order_; }
  std::int64_t droppedStaleTotal() const { return droppedStaleTotal_; }

  // Flushes the status log, forgets the callbacks and leaves the realtime channel.
  void dispose();

 private:
  void onStatus(cloud::ChannelStatus status, std::exception_ptr error);
  void logReceived(std::string_view event, const std::string& key, diagnostics::LogData data);
  void logBadPayload(std::string_view event, const Json& message);
  void dispatch(std::string_view event, const Json& payload);

  cloud::RealtimeClient* realtime_;
  std::string bandId_;
  std::string sessionId_;
  core::Clock& clock_;
  std::shared_ptr<cloud::RealtimeChannel> realtimeChannel_;
  bool subscribed_ = false;
  bool opened_ = false;
  bool disposed_ = false;
  std::int64_t seq_ = 0;
  std::int64_t epoch_ = 0;
  std::set<std::int64_t> ownEpochs_;
  LiveSeqTracker order_;
  std::int64_t droppedStaleTotal_ = 0;
  struct ReceiveEntry {
    std::string key;
    core::Clock::TimePoint at;
    int suppressed = 0;
  };
  std::map<std::string, ReceiveEntry, std::less<>> receiveLog_;
  std::optional<LiveStatusLogThrottle> statusLog_;
  LiveChannelCallbacks callbacks_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// The channel provider: one `BandLiveChannel` per (band, session) while someone holds it; the last
// holder's release disposes it.
class LiveChannels {
 public:
  explicit LiveChannels(core::Container& container) : container_(container) {}
  std::shared_ptr<BandLiveChannel> acquire(const std::string& bandId, const std::string& sessionId);

 private:
  core::Container& container_;
  std::map<std::pair<std::string, std::string>, std::weak_ptr<BandLiveChannel>> channels_;
};

}  // namespace qzv::live
