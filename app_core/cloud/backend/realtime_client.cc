// The realtime part of the backend client.
#include "cloud/backend/realtime_client.h"

#include <algorithm>

#include <libsoup/soup.h>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "core/gio_async.h"
#include "core/json/tolerant_json.h"
#include "core/timeout.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using Json = nlohmann::json;

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view channelStatusName(ChannelStatus status) {
  switch (status) {
    case ChannelStatus::subscribed: return "subscribed";
    case ChannelStatus::channelError: return "channelError";
    case ChannelStatus::closed: return "closed";
    case ChannelStatus::timedOut: return "timedOut";
  }
  // Reached when the value is none of the four enumerators, which a cast can produce; such a value
  // reads as an error.
  return "channelError";
}

// The raw client pointer is paired with a token of the client's lifetime. client() checks that
// token and gives null once the client is gone, so methods go through client() and not through
// client_ directly.
RealtimeChannel::RealtimeChannel(RealtimeClient& client, std::string topic, ChannelConfig config)
    : client_(&client), clientAlive_(client.lifetime_.token()), topic_(std::move(topic)), config_(config) {}

RealtimeChannel& RealtimeChannel::onPostgresChanges(std::string event, std::string table, std::string filter,
                                                    Callback callback) {
  // The position in bindings_ matters: join() sends the bindings in this order and pairs the
  // server's ids with them by index. Until then serverId is -1 and dispatch() passes the binding
  // over.
  bindings_.push_back({std::move(event), std::move(table), std::move(filter), std::move(callback)});
  return *this;
}

RealtimeChannel& RealtimeChannel::onBroadcast(std::string event, BroadcastCallback callback) {
  broadcastHandlers_.emplace_back(std::move(event), std::move(callback));
  return *this;
}

RealtimeChannel& RealtimeChannel::onStatus(StatusCallback callback) {
  status_ = std::move(callback);
  return *this;
}

core::Task<void> RealtimeChannel::sendBroadcast(std::string event, Json payload) {
  if (!this->client()) throw RealtimeException("realtime client closed");
  // In turn: wait for the send before this one. This frame keeps only that send's answer, and
  // answers its own however it ends (sent, failed or cancelled), so a later send never waits for
  // good.
  std::optional<core::Task<void>> before;
  // The earlier send's future has to be taken before lastSend_ is overwritten below. With sends A,
  // B and C started in a row, B waits for A and C waits for B.
  if (lastSend_ && !lastSend_->isCompleted()) before.emplace(lastSend_->future());
  core::Completer<void> mine;
  lastSend_ = mine;
  // The destructor completes the turn without an error, so a failure of this send reaches its own
  // caller but not the send queued behind it.
  struct Done {
    core::Completer<void> turn;
    ~Done() {
      if (!turn.isCompleted()) turn.complete();
    }
  } done{mine};
  auto keep = shared_from_this();
  if (before) co_await std::move(*before);
  // The client may have been destroyed while this send waited for its turn, so it is looked up
  // again after the suspension.
  auto* client = this->client();
  if (!client) throw RealtimeException("realtime client closed");
  // joined_ is read after the wait, so the path follows the channel's state when the turn comes,
  // not when the broadcast was requested. The REST body names the topic without its prefix:
  // "realtime:band" is sent as "band".
  if (!joined_) {
    // The REST path, as the vendor's client takes while its socket is not joined.
    const Json body = {{"messages",
                        Json::array({{{"topic", topic_.substr(std::string_view("realtime:").size())},
                                      {"event", std::move(event)},
                                      {"payload", std::move(payload)},
                                      {"private", config_.isPrivate}}})}};
    auto& backend = client->client_;
    HttpRequest request{"POST", backend.config().url + "/realtime/v1/api/broadcast", backend.headers(), body.dump()};
    co_await backend.sendRest(std::move(request));
    co_return;
  }
  // Two levels carry an event: the frame's own event is "broadcast", and the caller's event name
  // sits inside this message, where the receiver's dispatchBroadcast() looks for it.
  const Json message = {{"type", "broadcast"}, {"event", std::move(event)}, {"payload", std::move(payload)}};
  // Without an acknowledgement no entry is made in the client's pending table, and the send ends
  // as soon as the text has been handed to the socket.
  if (!config_.broadcastAck) {
    client->sendText(Json{{"topic", topic_}, {"event", "broadcast"}, {"payload", message}, {"ref", client->nextRef()},
                          {"join_ref", joinRef_}}
                         .dump());
    co_return;
  }
  // request() adds its own ref and waits for the matching reply; silence ends in RealtimeTimeout,
  // while an answer with another status than "ok" becomes the exception below.
  const Json answer = co_await client->request(topic_, "broadcast", message, joinRef_);
  if (answer.value("status", "") != "ok") throw RealtimeException("broadcast refused on " + topic_);
}

void RealtimeChannel::dispatchBroadcast(const Json& payload) {
  // An event that is missing or not text does not stop the delivery: handlers registered for "*"
  // still get the message.
  const std::string event = payload.is_object() && payload.contains("event") && payload["event"].is_string()
                                ? payload["event"].get<std::string>()
                                : "";
  // Handlers run in the order they were registered, and every match is called with the whole
  // message, not just its inner payload.
  for (const auto& [wanted, callback] : broadcastHandlers_)
    if (wanted == "*" || wanted == event) callback(payload);
}

void RealtimeChannel::report(ChannelStatus status, std::exception_ptr error) {
  // The callback may drop the last other hold of this channel.
  auto keep = shared_from_this();
  if (status_) status_(status, error);
}

core::Task<void> RealtimeChannel::subscribe() {
  // Set before the join starts, because join() checks it when the answer arrives and
  // scheduleRejoin() checks it after a failure.
  wanted_ = true;
  // An explicit subscribe starts the waits over and replaces a scheduled rejoin, so the timer does
  // not fire beside the join made here.
  rejoinAttempt_ = 0;
  rejoinTimer_.cancel();
  auto keep = shared_from_this();
  // Joined already (another owner of the same topic): told at once.
  if (joined_) {
    report(ChannelStatus::subscribed);
    co_return;
  }
  co_await join();
}

core::Task<void> RealtimeChannel::join() {
  auto* client = this->client();
  if (!client) throw RealtimeException("realtime client closed");
  if (joined_) co_return;
  if (joinInFlight_) {
    // One join at a time: a second caller waits for the one under way.
    co_await joinInFlight_->future();
    co_return;
  }
  core::Completer<void> done;
  joinInFlight_ = done;
  joining_ = true;
  std::exception_ptr failure;
  Json answer;
  try {
    co_await client->connect();
    // Opening the connection suspends, so the client is looked up again before its members are
    // used.
    client = this->client();
    if (!client) throw RealtimeException("realtime client closed");
    Json changes = Json::array();
    for (const auto& b : bindings_) {
      Json spec = {{"event", b.event}, {"schema", "public"}, {"table", b.table}};
      if (!b.filter.empty()) spec["filter"] = b.filter;
      changes.push_back(spec);
    }
    // The join takes a reference of its own, which later messages on the channel repeat as
    // join_ref. If the counter stands at 4, joinRef_ becomes "5" and request() below sends the
    // join with ref "6".
    joinRef_ = client->nextRef();
    const Json payload = {{"config",
                           {{"broadcast", {{"ack", config_.broadcastAck}, {"self", config_.broadcastSelf}}},
                            {"presence", {{"key", ""}}},
                            {"postgres_changes", changes},
                            {"private", config_.isPrivate}}},
                          {"access_token", client->client_.auth().bearerToken()}};
    answer = co_await client->request(topic_, "phx_join", payload, joinRef_);
    // A refusal is thrown so that it takes the same way out as a timeout or a lost connection.
    if (const auto reply = readJoinReply(answer); !reply.ok) throw RealtimeException(reply.reason);
  } catch (...) {
    // The failure is kept rather than handled here, so that the in-flight state is cleared on
    // success and failure alike before waiters or callbacks hear of the outcome.
    failure = std::current_exception();
  }
  joining_ = false;
  // Cleared before the completer is completed: a waiter that resumes and joins again must start a
  // new attempt, not find the finished one.
  joinInFlight_.reset();
  if (failure) done.completeError(failure);
  else done.complete();
  if (failure) {
    // The stored exception is rethrown just to learn its type: an unanswered join is reported as
    // timedOut, everything else as channelError.
    bool timedOut = false;
    try {
      std::rethrow_exception(failure);
    } catch (const RealtimeTimeout&) {
      timedOut = true;
    } catch (...) {
    }
    report(timedOut ? ChannelStatus::timedOut : ChannelStatus::channelError, failure);
    // Comes after the report, so if wanted_ has been cleared by then, no timer is started.
    scheduleRejoin();
    std::rethrow_exception(failure);
  }
  // unsubscribe() sends nothing while joined_ is false, so a leave during the join is completed
  // here. The message goes out without waiting for an answer, and neither joined_ nor the
  // subscribed status is set.
  if (!wanted_) {
    // Left while the join was under way: leave again.
    if (auto* c = this->client()) c->sendText(Json{{"topic", topic_}, {"event", "phx_leave"}, {"payload", Json::object()},
                                                   {"ref", c->nextRef()}, {"join_ref", joinRef_}}
                                                  .dump());
    co_return;
  }
  // The server numbers the bindings in the order they were sent.
  const auto described = readJoinReply(answer).bindingIds;
  // Pairs by index and stops at the shorter list. For two bindings and the ids 11 and 12, the
  // first binding gets 11 and the second 12, which dispatch() then compares with the ids of
  // incoming changes.
  for (std::size_t i = 0; i < bindings_.size() && i < described.size(); ++i)
    bindings_[i].serverId = static_cast<int>(std::clamp<long long>(described[i], -1, 1 << 30));
  // Set before the report, so that a status callback already sees the channel as joined. The
  // attempt counter goes back to 0, so the next loss is followed by the shortest wait.
  joined_ = true;
  rejoinAttempt_ = 0;
  report(ChannelStatus::subscribed);
}

void RealtimeChannel::lost(ChannelStatus status, std::exception_ptr error, bool rejoin) {
  const bool was = joined_;
  joined_ = false;
  // A channel whose join is still under way is not reported here: its pending request fails and
  // join() reports that itself. Channels that were left stay silent too.
  if (!wanted_ || !was) return;
  // Cleared before scheduleRejoin(), which then does nothing; this is how a close by the server
  // ends the subscription.
  if (!rejoin) wanted_ = false;
  report(status, error);
  scheduleRejoin();
}

void RealtimeChannel::scheduleRejoin() {
  if (!wanted_ || !client()) return;
  // Attempts 0, 1, 2 and 3 wait 1, 2, 5 and 10 s; from attempt 4 on the index is held at 3, so the
  // wait stays at 10 s.
  const auto wait = kRejoinAfter[std::min(rejoinAttempt_, kRejoinAfter.size() - 1)];
  ++rejoinAttempt_;
  // The timer belongs to the channel, so a strong pointer in its callback would make the channel
  // keep itself alive.
  std::weak_ptr<RealtimeChannel> self = weak_from_this();
  rejoinTimer_.start(wait, [self] {
    auto channel = self.lock();
    auto* client = channel ? channel->client() : nullptr;
    // The state may have changed during the wait, so everything is checked again when the timer
    // fires.
    if (!client || !channel->wanted_ || channel->joined_) return;
    // The task runs under the client's lifetime. The channel is passed as a parameter, not
    // captured, so the coroutine frame owns it after the lambda object is gone.
    client->lifetime_.spawn(
        [](std::shared_ptr<RealtimeChannel> c) -> core::Task<void> {
          try {
            co_await c->join();
          } catch (...) {
            // Reported, and the next join is scheduled.
          }
        }(channel),
        "realtime rejoin", "realtime");
  }, client()->clock_);
}

core::Task<void> RealtimeChannel::unsubscribe() {
  wanted_ = false;
  rejoinTimer_.cancel();
  if (!joined_) co_return;
  // Cleared before the leave is sent: onFrame() stops delivering at once, and a phx_close that
  // follows the leave is not reported as a loss.
  joined_ = false;
  auto* client = this->client();
  if (!client) co_return;
  auto keep = shared_from_this();
  // The content of the answer is not looked at, but a timeout or a closed connection still reaches
  // the caller as an exception.
  co_await client->request(topic_, "phx_leave", Json::object(), joinRef_);
}

void RealtimeChannel::dispatch(const Json& payload) {
  const auto frame = readPostgresChange(payload);
  for (const auto& b : bindings_) {
    // -1 marks a binding that the server has not given an id.
    if (b.serverId < 0) continue;
    // One change can serve several bindings: with ids 11 and 12, the callbacks of both matching
    // bindings run.
    for (const auto id : frame.bindingIds)
      if (id == b.serverId) b.callback(frame.change);
  }
}

namespace {

// Absent key, wrong type and non-object input all give nullopt, so callers have one case to
// handle.
std::optional<std::string> textAt(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns an object in every case, so callers can search the result without checking its type
// first.
Json objectAt(const Json& object, const char* key) {
  if (!object.is_object()) return Json::object();
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

std::optional<RealtimeFrame> readRealtimeFrame(std::string_view text) {
  const auto m = core::parseOutsidePlainJson(text);
  // A missing event rejects the frame, while other fields may be absent. A ref sent as the number
  // 5 instead of "5" counts as absent, and onFrame() then ignores that reply.
  auto event = textAt(m, "event");
  if (!event) return std::nullopt;
  return RealtimeFrame{std::move(*event), textAt(m, "topic"), textAt(m, "ref"), objectAt(m, "payload")};
}

RealtimeJoinReply readJoinReply(const Json& answer) {
  RealtimeJoinReply out;
  // An absent status compares unequal to "ok", so a malformed answer counts as a refusal.
  out.ok = textAt(answer, "status") == "ok";
  const auto response = objectAt(answer, "response");
  out.reason = textAt(response, "reason").value_or("join refused");
  if (const auto changes = response.find("postgres_changes"); changes != response.end() && changes->is_array())
    for (const auto& binding : *changes) {
      const auto id = binding.is_object() ? binding.find("id") : binding.end();
      // Entries without an integer id still take a place, because join() matches by position:
      // [{"id": 7}, {}, {"id": 9}] gives 7, -1, 9.
      out.bindingIds.push_back(binding.is_object() && id != binding.end() && id->is_number_integer() ? id->get<long long>() : -1);
    }
  return out;
}

PostgresChangeFrame readPostgresChange(const Json& payload) {
  // The change itself lies under "data", while the binding ids lie beside it at the top of the
  // payload.
  const auto data = objectAt(payload, "data");
  PostgresChangeFrame out;
  out.change = {textAt(data, "type").value_or(""), textAt(data, "table").value_or(""), objectAt(data, "record"),
                objectAt(data, "old_record"), textAt(data, "commit_timestamp").value_or("")};
  if (payload.is_object())
    if (const auto ids = payload.find("ids"); ids != payload.end() && ids->is_array())
      for (const auto& id : *ids)
        if (id.is_number_integer()) out.bindingIds.push_back(id.get<long long>());
  return out;
}

RealtimeClient::RealtimeClient(BackendClient& client, core::Clock& clock) : client_(client), clock_(clock) {
  // Joined channels carry the session's current access token.
  authWatch_ = client.auth().onAuthStateChange([this](const AuthState&) {
    const auto token = client_.auth().bearerToken();
    // Channels that are not joined are passed over, since join() puts the token current at that
    // time into its own message.
    for (const auto& [topic, channel] : channels_)
      if (channel->joined())
        sendText(Json{{"topic", topic}, {"event", "access_token"}, {"payload", {{"access_token", token}}},
                      {"ref", nextRef()}, {"join_ref", channel->joinRef_}}
                     .dump());
  });
}

RealtimeClient::~RealtimeClient() {
  // The watch's callback captures this client, so it is cut before anything else is taken down.
  authWatch_.disconnect();
  disconnect();
  // A leave or join still waiting ends now, and finds this client gone when it resumes.
  failPending("realtime client closed");
}

void RealtimeClient::failPending(const std::string& why) {
  // The table is moved out first, because a waiter that resumes erases its own entry from
  // pending_, which must not disturb this loop.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [ref, done] : pending)
    if (!done.isCompleted()) done.completeError(std::make_exception_ptr(RealtimeException(why)));
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name, ChannelConfig config) {
  // The lookup creates an empty slot for a new name, which is filled below. For a known name the
  // given config is ignored and the existing channel is returned.
  auto& slot = channels_["realtime:" + name];
  if (!slot) slot = std::make_shared<RealtimeChannel>(*this, "realtime:" + name, config);
  return slot;
}

core::Task<void> RealtimeChannel::remove() {
  // The client's map may hold the last other reference, and removeChannel() erases it there.
  auto keep = shared_from_this();
  if (auto* c = client()) {
    co_await c->removeChannel(keep);
    co_return;
  }
  wanted_ = false;
  joined_ = false;
  rejoinTimer_.cancel();
}

core::Task<void> RealtimeClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
  if (!channel) co_return;
  const auto slot = channels_.find(channel->topic());
  // The name may already belong to a newer channel, so the entry is erased just when it is this
  // very object. Erasing comes before the leave, so a call to channel() during the wait makes a
  // fresh one; the leave's answer is matched by ref and needs no entry here.
  if (slot != channels_.end() && slot->second == channel) channels_.erase(slot);
  co_await channel->unsubscribe();
}

bool RealtimeClient::connected() const {
  // A non-null ws_ is not enough: after the peer closes, onClosed() leaves the pointer in place
  // until disconnect() releases it.
  return ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN;
}

core::Task<void> RealtimeClient::connect() {
  if (connected()) co_return;
  if (opening_) {
    // Waiters share the result of the opening under way, its failure included.
    co_await opening_->future();
    co_return;
  }
  core::Completer<void> done;
  opening_ = done;
  // Cleared however the opening ends, cancellation included, so that the waiters are told.
  struct Clear {
    std::optional<core::Completer<void>>& slot;
    ~Clear() { slot.reset(); }
  } clear{opening_};
  std::exception_ptr failure;
  try {
    co_await open();
  } catch (...) {
    failure = std::current_exception();
  }
  // Emptied before the waiters are told, so one that calls connect() again does not find a
  // finished opening.
  opening_.reset();
  if (failure) {
    done.completeError(failure);
    std::rethrow_exception(failure);
  }
  done.complete();
}

core::Task<void> RealtimeClient::open() {
  const auto& url = client_.config().url;
  const std::string wsUrl = (url.starts_with("https") ? "wss" + url.substr(5) : "ws" + url.substr(4)) +
                            "/realtime/v1/websocket?apikey=" + uriEscape(client_.config().publishableKey) +
                            "&vsn=1.0.0";
  std::shared_ptr<SoupMessage> msg(soup_message_new("GET", wsUrl.c_str()), g_object_unref);
  if (!msg) throw RealtimeException("not a websocket address: " + requestLabel("GET", wsUrl));
  SoupSession* session = client_.http().session();
  // The start lambda holds msg as well as the session, so the message stays alive for the call.
  // The finish function hands over a reference, which disconnect() later releases.
  SoupWebsocketConnection* ws = co_await core::gioCall(
      [session, msg](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        soup_session_websocket_connect_async(session, msg.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        auto* c = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
        core::throwIfError(error);
        return c;
      });
  // An older socket is dropped after the new one exists, so a failed opening leaves the old state
  // untouched. This also cancels the old heartbeat and marks the channels as not joined.
  disconnect();
  ws_ = ws;
  // The signal handlers get this client as a plain pointer that keeps nothing alive, so their ids
  // are stored for disconnect() to remove them.
  messageHandler_ = g_signal_connect(
      ws_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        // GLib may give a null pointer for empty data, hence the fallback when the string is
        // built.
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        static_cast<RealtimeClient*>(self)->onFrame(std::string(data ? data : "", size));
      }),
      this);
  closedHandler_ = g_signal_connect(ws_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                                      static_cast<RealtimeClient*>(self)->onClosed();
                                    }),
                                    this);
  // Heartbeats make no entry in pending_, so onFrame() finds no match for their replies and drops
  // them.
  heartbeat_.startPeriodic(
      kHeartbeatInterval,
      [this] {
        sendText(Json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", nextRef()}}
                     .dump());
      },
      clock_);
}

void RealtimeClient::disconnect() {
  heartbeat_.cancel();
  if (!ws_) return;
  // The handlers go before the close, so closing on purpose does not run onClosed() with its
  // reports and rejoins.
  g_signal_handler_disconnect(ws_, messageHandler_);
  g_signal_handler_disconnect(ws_, closedHandler_);
  if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  g_object_unref(ws_);
  ws_ = nullptr;
  // The flags are cleared directly instead of through lost(), so no status is reported and no
  // rejoin is scheduled.
  for (auto& [topic, channel] : channels_) channel->joined_ = false;
}

void RealtimeClient::onClosed() {
  diagnostics::logBasic("realtime", "connection closed", {});
  heartbeat_.cancel();
  // Waiting requests are answered with an error rather than left hanging.
  failPending("connection closed");
  // Every joined channel is closed and joins again over a new connection.
  std::vector<std::shared_ptr<RealtimeChannel>> channels;
  // Works on a copy that also holds the channels, because a status callback may add or remove
  // channels and so change the map.
  for (auto& [topic, channel] : channels_) channels.push_back(channel);
  for (auto& channel : channels) channel->lost(ChannelStatus::closed, nullptr, true);
}

void RealtimeClient::sendText(const std::string& text) {
  // Text for a socket that is not open is dropped without an error, which is why request() checks
  // the connection before it starts to wait.
  if (connected()) soup_websocket_connection_send_text(ws_, text.c_str());
}

core::Task<Json> RealtimeClient::request(std::string topic, std::string event, Json payload, std::string joinRef) {
  if (!connected()) throw RealtimeException("not connected");
  const auto ref = nextRef();
  // Kept in the coroutine frame, so it can still be asked after the client itself has been
  // destroyed.
  const auto alive = lifetime_.token();
  // Only the table of pending requests holds the completer, so that a client that goes away
  // ends this wait.
  auto answer = [&] {
    core::Completer<Json> done;
    // Registered before the message is sent, so that the reply finds its entry.
    pending_[ref] = done;
    return done.future();
  }();
  sendText(Json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref},
                {"join_ref", joinRef.empty() ? Json() : Json(joinRef)}}
               .dump());
  std::exception_ptr failure;
  Json reply;
  try {
    reply = co_await core::withTimeout(std::move(answer), kReplyTimeout, clock_);
  } catch (...) {
    failure = std::current_exception();
  }
  // The client may have gone meanwhile: then nothing of it is touched.
  if (!alive) throw RealtimeException("realtime client closed");
  // After an answer the entry is still here, already completed, and is just erased; after
  // failPending() the table no longer has it.
  if (const auto left = pending_.find(ref); left != pending_.end()) {
    // Unanswered: its wait ends quietly (the answer no longer counts).
    if (!left->second.isCompleted()) left->second.complete(Json{{"status", "timeout"}});
    pending_.erase(left);
  }
  if (failure) {
    // Turns the general timeout into the type that join() reports as timedOut. Other failures,
    // such as a closed connection, pass through unchanged.
    try {
      std::rethrow_exception(failure);
    } catch (const core::TimeoutException&) {
      throw RealtimeTimeout("no answer to " + event + " on " + topic);
    }
  }
  co_return reply;
}

void RealtimeClient::onFrame(const std::string& text) {
  const auto frame = readRealtimeFrame(text);
  if (!frame) return;
  const auto& event = frame->event;
  const auto& payload = frame->payload;
  if (event == "phx_reply") {
    if (!frame->ref) return;
    // Replies are matched by ref alone, whatever their topic. One that comes after its request
    // timed out finds no entry and is dropped.
    const auto pending = pending_.find(*frame->ref);
    if (pending != pending_.end() && !pending->second.isCompleted()) pending->second.complete(payload);
    return;
  }
  if (!frame->topic) return;
  const auto channel = channels_.find(*frame->topic);
  if (channel == channels_.end()) return;
  // The server's end of the channel failed, or closed it.
  if (event == "phx_error" || event == "phx_close") {
    // A status callback may remove the channel from the map, so a reference is held and the
    // iterator is not used afterwards.
    auto held = channel->second;
    if (event == "phx_error")
      held->lost(ChannelStatus::channelError,
                 std::make_exception_ptr(RealtimeException("channel error on " + held->topic())), true);
    else
      held->lost(ChannelStatus::closed, nullptr, false);
    return;
  }
  // Changes and broadcasts that arrive before the join is confirmed or after a leave has begun are
  // dropped.
  if ((event != "postgres_changes" && event != "broadcast") || !channel->second->joined()) return;
  if (event == "broadcast") channel->second->dispatchBroadcast(payload);
  else channel->second->dispatch(payload);
}

}  // namespace qzv::cloud
