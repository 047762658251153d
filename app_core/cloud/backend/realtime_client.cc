// The realtime part of the backend client.
#include "cloud/backend/realtime_client.h"

#include <libsoup/soup.h>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "core/gio_async.h"
#include "core/json/tolerant_json.h"
#include "core/timeout.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using Json = nlohmann::json;

RealtimeChannel& RealtimeChannel::onPostgresChanges(std::string event, std::string table, std::string filter,
                                                    Callback callback) {
  bindings_.push_back({std::move(event), std::move(table), std::move(filter), std::move(callback)});
  return *this;
}

RealtimeChannel& RealtimeChannel::onBroadcast(std::string event, BroadcastCallback callback) {
  broadcastHandlers_.emplace_back(std::move(event), std::move(callback));
  return *this;
}

core::Task<void> RealtimeChannel::sendBroadcast(std::string event, Json payload) {
  if (!joined_) {
    // The REST path, as the vendor's client takes while its socket is not joined.
    const Json body = {{"messages",
                        Json::array({{{"topic", topic_.substr(std::string_view("realtime:").size())},
                                      {"event", std::move(event)},
                                      {"payload", std::move(payload)},
                                      {"private", config_.isPrivate}}})}};
    auto& backend = client_->client_;
    HttpRequest request{"POST", backend.config().url + "/realtime/v1/api/broadcast", backend.headers(), body.dump()};
    co_await backend.sendRest(std::move(request));
    co_return;
  }
  const Json message = {{"type", "broadcast"}, {"event", std::move(event)}, {"payload", std::move(payload)}};
  if (!config_.broadcastAck) {
    client_->sendText(Json{{"topic", topic_}, {"event", "broadcast"}, {"payload", message}, {"ref", client_->nextRef()},
                           {"join_ref", joinRef_}}
                          .dump());
    co_return;
  }
  const Json answer = co_await client_->request(topic_, "broadcast", message, joinRef_);
  if (answer.value("status", "") != "ok") throw RealtimeException("broadcast refused on " + topic_);
}

void RealtimeChannel::dispatchBroadcast(const Json& payload) {
  const std::string event = payload.is_object() && payload.contains("event") && payload["event"].is_string()
                                ? payload["event"].get<std::string>()
                                : "";
  for (const auto& [wanted, callback] : broadcastHandlers_)
    if (wanted == "*" || wanted == event) callback(payload);
}

core::Task<void> RealtimeChannel::subscribe() {
  co_await client_->connect();
  Json changes = Json::array();
  for (const auto& b : bindings_) {
    Json spec = {{"event", b.event}, {"schema", "public"}, {"table", b.table}};
    if (!b.filter.empty()) spec["filter"] = b.filter;
    changes.push_back(spec);
  }
  joinRef_ = client_->nextRef();
  const Json payload = {{"config",
                         {{"broadcast", {{"ack", config_.broadcastAck}, {"self", config_.broadcastSelf}}},
                          {"presence", {{"key", ""}}},
                          {"postgres_changes", changes},
                          {"private", config_.isPrivate}}},
                        {"access_token", client_->client_.auth().bearerToken()}};
  const Json answer = co_await client_->request(topic_, "phx_join", payload, joinRef_);
  if (answer.value("status", "") != "ok") {
    const auto response = answer.value("response", Json::object());
    throw RealtimeException(response.is_object() ? response.value("reason", "join refused") : "join refused");
  }
  // The server numbers the bindings in the order they were sent.
  const auto described = answer["response"].value("postgres_changes", Json::array());
  for (std::size_t i = 0; i < bindings_.size() && i < described.size(); ++i)
    bindings_[i].serverId = described[i].value("id", -1);
  joined_ = true;
}

core::Task<void> RealtimeChannel::unsubscribe() {
  if (!joined_) co_return;
  joined_ = false;
  co_await client_->request(topic_, "phx_leave", Json::object(), joinRef_);
}

void RealtimeChannel::dispatch(const Json& payload) {
  const auto& data = payload.value("data", Json::object());
  const auto ids = payload.value("ids", Json::array());
  PostgresChange change{data.value("type", ""), data.value("table", ""), data.value("record", Json::object()),
                        data.value("old_record", Json::object()),
                        data.value("commit_timestamp", Json("")).is_string() ? data.value("commit_timestamp", "") : ""};
  for (const auto& b : bindings_) {
    if (b.serverId < 0) continue;
    for (const auto& id : ids)
      if (id == b.serverId) b.callback(change);
  }
}

RealtimeClient::RealtimeClient(BackendClient& client, core::Clock& clock) : client_(client), clock_(clock) {
  // Joined channels carry the session's current access token.
  authWatch_ = client.auth().onAuthStateChange([this](const AuthState&) {
    const auto token = client_.auth().bearerToken();
    for (const auto& [topic, channel] : channels_)
      if (channel->joined())
        sendText(Json{{"topic", topic}, {"event", "access_token"}, {"payload", {{"access_token", token}}},
                      {"ref", nextRef()}, {"join_ref", channel->joinRef_}}
                     .dump());
  });
}

RealtimeClient::~RealtimeClient() {
  authWatch_.disconnect();
  disconnect();
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name, ChannelConfig config) {
  auto& slot = channels_["realtime:" + name];
  if (!slot) slot = std::make_shared<RealtimeChannel>(*this, "realtime:" + name, config);
  return slot;
}

core::Task<void> RealtimeClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
  if (!channel) co_return;
  const auto slot = channels_.find(channel->topic());
  if (slot != channels_.end() && slot->second == channel) channels_.erase(slot);
  co_await channel->unsubscribe();
}

bool RealtimeClient::connected() const {
  return ws_ && soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN;
}

core::Task<void> RealtimeClient::connect() {
  if (connected()) co_return;
  if (opening_) {
    const auto opening = *opening_;
    co_await opening.future();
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
  disconnect();
  ws_ = ws;
  messageHandler_ = g_signal_connect(
      ws_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        static_cast<RealtimeClient*>(self)->onFrame(std::string(data ? data : "", size));
      }),
      this);
  closedHandler_ = g_signal_connect(ws_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                                      static_cast<RealtimeClient*>(self)->onClosed();
                                    }),
                                    this);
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
  g_signal_handler_disconnect(ws_, messageHandler_);
  g_signal_handler_disconnect(ws_, closedHandler_);
  if (soup_websocket_connection_get_state(ws_) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(ws_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  g_object_unref(ws_);
  ws_ = nullptr;
  for (auto& [topic, channel] : channels_) channel->joined_ = false;
}

void RealtimeClient::onClosed() {
  diagnostics::logBasic("realtime", "connection closed", {});
  heartbeat_.cancel();
  for (auto& [topic, channel] : channels_) channel->joined_ = false;
  // Waiting requests are answered with an error rather than left hanging.
  auto pending = std::move(pending_);
  for (auto& [ref, done] : pending)
    if (!done.isCompleted()) done.completeError(std::make_exception_ptr(RealtimeException("connection closed")));
}

void RealtimeClient::sendText(const std::string& text) {
  if (connected()) soup_websocket_connection_send_text(ws_, text.c_str());
}

core::Task<Json> RealtimeClient::request(std::string topic, std::string event, Json payload, std::string joinRef) {
  if (!connected()) throw RealtimeException("not connected");
  const auto ref = nextRef();
  // Only the table of pending requests holds the completer, so that a client that goes away
  // ends this wait.
  auto answer = [&] {
    core::Completer<Json> done;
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
  pending_.erase(ref);
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const core::TimeoutException&) {
      throw RealtimeException("no answer to " + event + " on " + topic);
    }
  }
  co_return reply;
}

void RealtimeClient::onFrame(const std::string& text) {
  const auto m = core::parseOutsidePlainJson(text);
  if (!m.is_object() || !m.contains("event") || !m["event"].is_string()) return;
  const std::string event = m["event"];
  const auto payload = m.value("payload", Json::object());
  if (event == "phx_reply") {
    if (!m.contains("ref") || !m["ref"].is_string()) return;
    const auto pending = pending_.find(m["ref"].get<std::string>());
    if (pending != pending_.end() && !pending->second.isCompleted()) pending->second.complete(payload);
    return;
  }
  if ((event != "postgres_changes" && event != "broadcast") || !m.contains("topic") || !m["topic"].is_string()) return;
  const auto channel = channels_.find(m["topic"].get<std::string>());
  if (channel == channels_.end() || !channel->second->joined()) return;
  if (event == "broadcast") channel->second->dispatchBroadcast(payload);
  else channel->second->dispatch(payload);
}

}  // namespace qzv::cloud
