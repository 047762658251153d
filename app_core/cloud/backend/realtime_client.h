// The realtime part of the backend client: one websocket to /realtime/v1/websocket speaking the
// Phoenix channel protocol, channels that join with postgres_changes bindings and the access
// token, their change events, broadcasts between the devices on a channel, and the heartbeat
// every 25 s. The access token of every joined channel follows the auth session. A subscribed
// channel reports each change of its state (subscribed, channelError, closed, timedOut) and, until
// it is left, joins again after a failed join, a lost connection or a channel error (after 1, 2, 5
// and then every 10 s), opening the connection again when it is gone. Channels may outlive their
// client: once it is gone they send and join nothing, and a leave still waiting ends with an error.
// Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace qzv::cloud {

class BackendClient;
class RealtimeClient;

// A channel's state as its status callback hears it.
enum class ChannelStatus { subscribed, channelError, closed, timedOut };
std::string_view channelStatusName(ChannelStatus status);

struct PostgresChange {
  std::string eventType;  // "INSERT", "UPDATE" or "DELETE"
  std::string table;
  nlohmann::json newRecord;  // empty object for a delete
  nlohmann::json oldRecord;  // the key of an updated or deleted row
  std::string commitTimestamp;
};

// One text frame of the realtime socket as this client reads it: its event, topic and reference
// (each when it is text) and its payload (an empty object when it is none or not an object); none
// for a frame that is no message with an event. Never throws, whatever the frame holds.
struct RealtimeFrame {
  std::string event;
  std::optional<std::string> topic, ref;
  nlohmann::json payload = nlohmann::json::object();
};
std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text);
// The table change a "postgres_changes" payload carries, and the ids of the bindings it is for (a
// field of another type than its own reads as absent).
struct PostgresChangeFrame {
  PostgresChange change;
  std::vector<long long> bindingIds;
};
PostgresChangeFrame readPostgresChange(const nlohmann::json& payload);
// The answer to a join: whether it was taken, the reason of a refusal, and the server's id of each
// table-change binding in the order they were sent (-1 where it gives none).
struct RealtimeJoinReply {
  bool ok = false;
  std::string reason;
  std::vector<long long> bindingIds;
};
RealtimeJoinReply readJoinReply(const nlohmann::json& answer);

// How a channel joins: private channels are admitted by the backend's access rules; a broadcast
// comes back to its sender only with `broadcastSelf`, and is answered with `broadcastAck`.
struct ChannelConfig {
  bool isPrivate = false;
  bool broadcastSelf = false;
  bool broadcastAck = false;
};

class RealtimeChannel : public std::enable_shared_from_this<RealtimeChannel> {
 public:
  using Callback = std::function<void(const PostgresChange&)>;
  // The broadcast as received: {"type": "broadcast", "event": ..., "payload": {...}}.
  using BroadcastCallback = std::function<void(const nlohmann::json& message)>;
  // Each state change: the failure with channelError and timedOut (none otherwise).
  using StatusCallback = std::function<void(ChannelStatus status, std::exception_ptr error)>;
  // The waits between joins again after failures; the last repeats.
  static constexpr std::array<std::chrono::milliseconds, 4> kRejoinAfter{
      std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
      std::chrono::milliseconds(10000)};

  RealtimeChannel(RealtimeClient& client, std::string topic, ChannelConfig config = {});

  // A binding: `event` "*", "INSERT", "UPDATE" or "DELETE" of `table`, with an optional filter
  // ("band_id=eq.b1"). Bindings are given before `subscribe`.
  RealtimeChannel& onPostgresChanges(std::string event, std::string table, std::string filter, Callback callback);
  // The broadcasts of `event` ("*": every event), in arrival order.
  RealtimeChannel& onBroadcast(std::string event, BroadcastCallback callback);
  // Sends a broadcast to the other devices on the channel. With `broadcastAck` it completes when
  // the server answered (a `RealtimeException` otherwise), else once sent. While the channel is
  // not joined it goes by the REST path (POST /realtime/v1/api/broadcast; a refusal of the request
  // is a `PostgrestException`). Broadcasts leave in the order they were sent: each waits until
  // the one before it is done (a REST send before the join could otherwise arrive after a socket
  // send that followed it).
  core::Task<void> sendBroadcast(std::string event, nlohmann::json payload);
  // The state changes from the next join on (replacing an earlier callback).
  RealtimeChannel& onStatus(StatusCallback callback);
  // Joins the channel; fails with `RealtimeException` when the join is refused or unanswered
  // within 10 s (`RealtimeTimeout`). Either way the channel keeps joining again until it is left.
  core::Task<void> subscribe();
  // Leaves (when joined) and stops joining again.
  core::Task<void> unsubscribe();
  // Removes the channel from its client (`RealtimeClient::removeChannel`); with the client gone,
  // only stops joining again.
  core::Task<void> remove();
  const std::string& topic() const { return topic_; }
  bool joined() const { return joined_; }
  // A join again is waiting for its time.
  bool rejoinPending() const { return rejoinTimer_.active(); }

 private:
  friend class RealtimeClient;
  struct Binding {
    std::string event, table, filter;
    Callback callback;
    int serverId = -1;
  };
  RealtimeClient* client() const { return clientAlive_ ? client_ : nullptr; }
  // One join: reports its outcome and, on failure while wanted, schedules the next.
  core::Task<void> join();
  // The joined channel was lost: reported, and joined again when `rejoin`.
  void lost(ChannelStatus status, std::exception_ptr error, bool rejoin);
  void scheduleRejoin();
  void report(ChannelStatus status, std::exception_ptr error = nullptr);
  void dispatch(const nlohmann::json& payload);
  void dispatchBroadcast(const nlohmann::json& payload);

  RealtimeClient* client_;
  core::AliveToken clientAlive_;
  std::string topic_;
  ChannelConfig config_;
  std::vector<std::pair<std::string, BroadcastCallback>> broadcastHandlers_;
  StatusCallback status_;
  std::string joinRef_;
  std::vector<Binding> bindings_;
  bool joined_ = false;
  bool joining_ = false;
  std::optional<core::Completer<void>> joinInFlight_;
  // The last broadcast's end, which the next one waits for.
  std::optional<core::Completer<void>> lastSend_;
  bool wanted_ = false;  // subscribed and not left: joins again after a loss
  std::size_t rejoinAttempt_ = 0;
  core::Timer rejoinTimer_;
};

class RealtimeClient {
 public:
  static constexpr std::chrono::seconds kHeartbeatInterval{25};
  static constexpr std::chrono::seconds kReplyTimeout{10};

  explicit RealtimeClient(BackendClient& client, core::Clock& clock = core::clock());
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // The channel of topic "realtime:<name>" (one per name; the configuration of its first call).
  std::shared_ptr<RealtimeChannel> channel(const std::string& name, ChannelConfig config = {});
  // Opens the websocket (once; a later call while open does nothing, and calls made while it
  // opens wait for that one opening).
  core::Task<void> connect();
  void disconnect();
  // Leaves the channel (when joined) and forgets it, so that its name makes a fresh channel next
  // time; the leave waits at most kReplyTimeout for the server's answer, and ends with an error
  // when the client goes first.
  core::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);
  bool connected() const;

 private:
  friend class RealtimeChannel;
  // Sends a message and waits for its reply's payload (at most kReplyTimeout).
  core::Task<nlohmann::json> request(std::string topic, std::string event, nlohmann::json payload,
                                     std::string joinRef = {});
  core::Task<void> open();
  void sendText(const std::string& text);
  void onFrame(const std::string& text);
  void onClosed();
  // Answers every waiting request with `why`.
  void failPending(const std::string& why);
  std::string nextRef() { return std::to_string(++ref_); }

  BackendClient& client_;
  core::Clock& clock_;
  SoupWebsocketConnection* ws_ = nullptr;
  // The opening under way, which every other caller of connect() waits for: a second socket would
  // close the first, and with it the joins waiting for their answers on it.
  std::optional<core::Completer<void>> opening_;
  unsigned long messageHandler_ = 0;
  unsigned long closedHandler_ = 0;
  long long ref_ = 0;
  std::map<std::string, core::Completer<nlohmann::json>> pending_;
  std::map<std::string, std::shared_ptr<RealtimeChannel>> channels_;
  core::Timer heartbeat_;
  sigc::connection authWatch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
