// The realtime endpoint of the gateway (/realtime/v1/websocket): Phoenix channels over a
// websocket. A channel joins with postgres_changes bindings and an access token; every change
// committed to a synced table (announced by the database on the channel "realtime") is read
// again under each subscriber's claims, so a subscriber only ever receives rows it may read.
// Heartbeats on the topic "phoenix" are answered; phx_leave ends a channel; "access_token"
// replaces a channel's token. A broadcast goes to every other channel joined on its topic (and
// back to its sender when the sender's channel asked for its own). A private channel is joined
// only when the database's rule admits the account (realtime.can_join), and a broadcast on it goes
// out only when the rule lets its sender send it (realtime.can_broadcast). A frame that is no
// message is answered with an error reply. POST /realtime/v1/api/broadcast is the REST path of
// broadcasts, under the same rules.
#include <glib-unix.h>

#include <iostream>
#include <list>
#include <map>
#include <memory>

#include "core/json/tolerant_json.h"
#include "gateway.h"
#include "realtime_protocol.h"

namespace qzv::backend {
namespace {

struct Channel {
  std::string topic;
  nlohmann::json joinRef;
  Json claims;
  std::vector<ChangeBinding> bindings;
  bool isPrivate = false;
  bool broadcastSelf = false;  // the sender receives its own broadcasts
  bool broadcastAck = false;   // the sender is answered once a broadcast went out
};

bool flagOf(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

struct Subscriber {
  SoupWebsocketConnection* ws = nullptr;
  WireForm form = WireForm::object;
  Json claims;  // from the connection's apikey
  std::map<std::string, Channel> channels;
  gulong messageHandler = 0;
  gulong closedHandler = 0;
};

struct Realtime {
  Gateway* g = nullptr;
  PGconn* listen = nullptr;
  bool listening = false;  // LISTEN is on (while a device is connected)
  std::list<std::unique_ptr<Subscriber>> subscribers;
  int nextBindingId = 1;
};

void send(Subscriber& s, const PhoenixMessage& m) {
  if (soup_websocket_connection_get_state(s.ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
  const auto text = encodePhoenixMessage(m, s.form);
  soup_websocket_connection_send_text(s.ws, text.c_str());
}

void reply(Subscriber& s, const PhoenixMessage& to, const std::string& status, Json response) {
  send(s, {to.topic, "phx_reply", {{"status", status}, {"response", std::move(response)}}, to.ref, to.joinRef});
}

void join(Realtime& rt, Subscriber& s, const PhoenixMessage& m) {
  Json claims = s.claims;
  if (m.payload.contains("access_token")) {
    const auto token = m.payload["access_token"];
    auto fromToken = token.is_string() ? claimsOfToken(*rt.g, token) : std::nullopt;
    if (!fromToken) return reply(s, m, "error", {{"reason", "Invalid JWT"}});
    claims = *fromToken;
  }
  const Json config = m.payload.value("config", Json::object());
  const std::string subtopic = m.topic.substr(m.topic.find(':') + 1);
  const bool isPrivate = flagOf(config, "private");
  if (isPrivate) {
    // The database's rule decides, under the joining account's claims.
    const auto admitted = runAs(*rt.g, claims, {"select realtime.can_join($1)::text, 1", {subtopic}});
    if (!admitted.ok || admitted.json != "true")
      return reply(s, m, "error",
                   {{"reason", "Unauthorized: You do not have permissions to read from this Channel topic: " + subtopic}});
  }
  auto bindings = readChangeBindings(m.payload, catalog(*rt.g).schema, rt.nextBindingId);
  if (auto* error = std::get_if<std::string>(&bindings)) return reply(s, m, "error", {{"reason", *error}});
  Channel channel{m.topic, m.joinRef, claims, std::get<std::vector<ChangeBinding>>(std::move(bindings))};
  const Json broadcast = config.value("broadcast", Json::object());
  channel.isPrivate = isPrivate;
  channel.broadcastSelf = flagOf(broadcast, "self");
  channel.broadcastAck = flagOf(broadcast, "ack");
  Json described = Json::array();
  for (const auto& b : channel.bindings) {
    Json d = {{"id", b.id}, {"event", b.event}, {"schema", "public"}, {"table", b.table}};
    if (!b.filter.empty()) d["filter"] = b.filter;
    described.push_back(d);
  }
  const bool hasChanges = !channel.bindings.empty();
  s.channels[m.topic] = std::move(channel);
  reply(s, m, "ok", {{"postgres_changes", described}});
  if (hasChanges)
    send(s, {m.topic,
             "system",
             {{"channel", subtopic},
              {"extension", "postgres_changes"},
              {"message", "Subscribed to PostgreSQL"},
              {"status", "ok"}},
             nullptr,
             m.joinRef});
}

// Whether the database's rule lets `claims` send `message` ({"event", "payload"}) on the private
// topic `subtopic`.
bool mayBroadcast(Realtime& rt, const Json& claims, const std::string& subtopic, const Json& message) {
  const auto payload = message.value("payload", Json::object());
  const auto allowed = runAs(*rt.g, claims,
                             {"select realtime.can_broadcast($1, $2, $3::jsonb)::text, 1",
                              {subtopic, message["event"].get<std::string>(), payload.dump()}});
  return allowed.ok && allowed.json == "true";
}

// `message` to every channel joined on `topic` with the same privacy but `from`'s own (unless it
// asked for its own broadcasts).
void deliverBroadcast(Realtime& rt, const Subscriber* from, bool toSender, const std::string& topic, bool isPrivate,
                      const Json& message) {
  for (auto& s : rt.subscribers) {
    const auto joined = s->channels.find(topic);
    if (joined == s->channels.end() || joined->second.isPrivate != isPrivate) continue;
    if (s.get() == from && !toSender) continue;
    send(*s, {topic, "broadcast", message, nullptr, joined->second.joinRef});
  }
}

// A broadcast of `from`'s channel to every channel joined on its topic with the same privacy. On
// a private channel the database's rule decides whether the sender may send it; a refused one
// goes nowhere (and is answered as refused when the sender asked for answers).
void relayBroadcast(Realtime& rt, Subscriber& from, const Channel& channel, const PhoenixMessage& m) {
  if (!m.payload.is_object() || !m.payload.contains("event") || !m.payload["event"].is_string())
    return reply(from, m, "error", {{"reason", "a broadcast needs an event"}});
  if (channel.isPrivate && !mayBroadcast(rt, channel.claims, channel.topic.substr(channel.topic.find(':') + 1), m.payload)) {
    if (channel.broadcastAck) reply(from, m, "error", {{"reason", "Unauthorized: this broadcast is not allowed"}});
    return;
  }
  deliverBroadcast(rt, &from, channel.broadcastSelf, channel.topic, channel.isPrivate, m.payload);
  if (channel.broadcastAck) reply(from, m, "ok", Json::object());
}

// POST /realtime/v1/api/broadcast, the REST path of broadcasts for a sender whose socket is not
// joined: {"messages": [{"topic", "event", "payload", "private"}]} under the request's token. A
// private message goes out only when its sender may join the topic and send it; the answer is 202
// once every admitted message went out, 401 without a valid token, 400 for a malformed body.
void onRestBroadcast(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& rt = *static_cast<Realtime*>(data);
  if (std::string_view(soup_server_message_get_method(msg)) != "POST")
    return respond(msg, 405, R"({"message":"method not allowed"})");
  auto* headers = soup_server_message_get_request_headers(msg);
  const char* authorization = soup_message_headers_get_one(headers, "Authorization");
  const char* apikey = soup_message_headers_get_one(headers, "apikey");
  std::string token = apikey ? apikey : "";
  if (authorization && std::string_view(authorization).starts_with("Bearer ")) token = authorization + 7;
  const auto claims = claimsOfToken(*rt.g, token);
  if (!claims) return respond(msg, 401, R"({"message":"Invalid JWT"})");
  auto* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data_ = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const auto request = qzv::core::parseOutsidePlainJson(std::string_view(data_ ? data_ : "", size));
  g_bytes_unref(bytes);
  const auto messages = request.is_object() ? request.value("messages", Json()) : Json();
  if (!messages.is_array()) return respond(msg, 400, R"({"message":"a broadcast needs messages"})");
  for (const auto& m : messages) {
    if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() || !m.contains("event") ||
        !m["event"].is_string())
      return respond(msg, 400, R"({"message":"a message needs a topic and an event"})");
  }
  for (const auto& m : messages) {
    const std::string subtopic = m["topic"];
    const bool isPrivate = flagOf(m, "private");
    const Json message = {{"type", "broadcast"}, {"event", m["event"]}, {"payload", m.value("payload", Json::object())}};
    if (isPrivate) {
      const auto admitted = runAs(*rt.g, *claims, {"select realtime.can_join($1)::text, 1", {subtopic}});
      if (!admitted.ok || admitted.json != "true" || !mayBroadcast(rt, *claims, subtopic, message)) continue;
    }
    deliverBroadcast(rt, nullptr, false, "realtime:" + subtopic, isPrivate, message);
  }
  respond(msg, 202, "");
}

void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* pair = static_cast<std::pair<Realtime*, Subscriber*>*>(data);
  auto& rt = *pair->first;
  auto& s = *pair->second;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  const std::string_view frame(bytes ? bytes : "", size);
  const auto m = type == SOUP_WEBSOCKET_DATA_TEXT ? parsePhoenixMessage(frame) : parseBinaryBroadcastPush(frame);
  if (!m) {
    send(s, {"phoenix", "phx_reply", {{"status", "error"}, {"response", {{"reason", "malformed message"}}}}, nullptr,
             nullptr});
    return;
  }
  if (m->topic == "phoenix" && m->event == "heartbeat") return reply(s, *m, "ok", Json::object());
  if (m->event == "phx_join") return join(rt, s, *m);
  const auto channel = s.channels.find(m->topic);
  if (channel == s.channels.end()) return reply(s, *m, "error", {{"reason", "unmatched topic"}});
  if (m->event == "phx_leave") {
    ++rt.g->realtimeLeaves[m->topic];
    s.channels.erase(channel);
    return reply(s, *m, "ok", Json::object());
  }
  if (m->event == "broadcast") return relayBroadcast(rt, s, channel->second, *m);
  if (m->event == "access_token") {
    const auto token = m->payload.value("access_token", Json());
    auto claims = token.is_string() ? claimsOfToken(*rt.g, token) : std::nullopt;
    if (claims) channel->second.claims = *claims;
    return;
  }
  reply(s, *m, "error", {{"reason", "unsupported event " + m->event}});
}

// Whether `claims` may know that a row with these keys was deleted: its owner, one of the
// accounts the announcement names as its readers, or a reader of its band.
bool mayKnowDeletion(Gateway& g, const Json& claims, const Json& change) {
  const auto me = claims.value("sub", Json());
  const auto owner = change.value("owner_id", Json());
  if (owner.is_string() && owner == me) return true;
  const auto readers = change.value("readers", Json());
  if (me.is_string() && readers.is_array()) {
    for (const auto& reader : readers) {
      if (reader == me) return true;
    }
  }
  const auto band = change.value("band_id", Json());
  if (!band.is_string()) return false;
  const auto out = runAs(g, claims, {"select public.can_read_band($1)::text, 1", {band.get<std::string>()}});
  return out.ok && out.json == "true";
}

void deliver(Realtime& rt, const Json& change) {
  const std::string table = change.value("table", "");
  const std::string type = change.value("type", "");
  const std::string id = change.value("id", "");
  for (auto& s : rt.subscribers) {
    for (auto& [topic, channel] : s->channels) {
      std::vector<int> ids;
      Json record = Json::object();
      for (const auto& b : channel.bindings) {
        if (!b.matches(table, type)) continue;
        if (type == "DELETE") {
          if (!mayKnowDeletion(*rt.g, channel.claims, change)) continue;
        } else {
          QueryParams q = b.filterParams;
          q.emplace_back("id", "eq." + id);
          auto built = buildSelect(catalog(*rt.g).schema, table, q);
          if (!std::holds_alternative<SqlStatement>(built)) continue;
          const auto out = runAs(*rt.g, channel.claims, std::get<SqlStatement>(built));
          if (!out.ok || out.count != 1) continue;
          record = Json::parse(out.json)[0];
        }
        ids.push_back(b.id);
      }
      if (ids.empty()) continue;
      Json data = {{"schema", "public"},
                   {"table", table},
                   {"commit_timestamp", change.value("commit_timestamp", Json())},
                   {"type", type},
                   {"columns", Json::array()},
                   {"errors", nullptr},
                   {"record", type == "DELETE" ? Json::object() : record},
                   {"old_record", type == "INSERT" ? Json::object() : Json{{"id", id}}}};
      const PhoenixMessage m{topic, "postgres_changes", {{"data", data}, {"ids", ids}}, nullptr, channel.joinRef};
      if (const auto delay = takeFault(rt.g->faults, "/realtime", "delay")) {
        // Held back: sent later if the subscriber is still there.
        auto* held = new std::tuple<Realtime*, Subscriber*, PhoenixMessage>(&rt, s.get(), m);
        g_timeout_add(
            static_cast<guint>(delay->delayMs),
            [](gpointer p) -> gboolean {
              std::unique_ptr<std::tuple<Realtime*, Subscriber*, PhoenixMessage>> t(
                  static_cast<std::tuple<Realtime*, Subscriber*, PhoenixMessage>*>(p));
              auto& [r, sub, msg] = *t;
              for (auto& live : r->subscribers)
                if (live.get() == sub) send(*sub, msg);
              return G_SOURCE_REMOVE;
            },
            held);
        continue;
      }
      send(*s, m);
    }
  }
}

void takeNotifications(Realtime& rt) {
  while (PGnotify* n = PQnotifies(rt.listen)) {
    if (rt.subscribers.empty()) {  // nobody to tell: the change is not read
      PQfreemem(n);
      continue;
    }
    const auto change = qzv::core::parseOutsidePlainJson(n->extra);
    PQfreemem(n);
    if (change.is_object()) deliver(rt, change);
  }
}

gboolean onNotify(gint, GIOCondition, gpointer data) {
  auto& rt = *static_cast<Realtime*>(data);
  PQconsumeInput(rt.listen);
  takeNotifications(rt);
  return G_SOURCE_CONTINUE;
}

// The database announces changes to the gateway only while a device is connected: a write with
// nobody to tell wakes neither the database's listening session nor the gateway.
void followChanges(Realtime& rt) {
  const bool wanted = !rt.subscribers.empty();
  if (wanted == rt.listening) return;
  PQclear(PQexec(rt.listen, wanted ? "listen realtime" : "unlisten realtime"));
  rt.listening = wanted;
  takeNotifications(rt);  // what the exchange read on the way
}

void onClosed(SoupWebsocketConnection* ws, gpointer data) {
  auto* pair = static_cast<std::pair<Realtime*, Subscriber*>*>(data);
  Realtime& rt = *pair->first;  // the pair goes with the handler disconnected below
  auto& subs = rt.subscribers;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if ((*it)->ws != ws) continue;
    g_signal_handler_disconnect(ws, (*it)->messageHandler);
    g_signal_handler_disconnect(ws, (*it)->closedHandler);
    g_object_unref(ws);
    subs.erase(it);
    break;
  }
  followChanges(rt);
}

void onWebsocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* ws, gpointer data) {
  auto& rt = *static_cast<Realtime*>(data);
  const auto query = queryOf(msg);
  const auto key = queryValue(query, "apikey");
  auto claims = claimsOfToken(*rt.g, key);
  if (!claims) {
    soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "Invalid API key");
    return;
  }
  auto s = std::make_unique<Subscriber>();
  s->ws = static_cast<SoupWebsocketConnection*>(g_object_ref(ws));
  s->claims = *claims;
  s->form = wireFormOf(queryValue(query, "vsn"));
  // The pair lives as long as the connection's handlers (freed with the closure).
  auto* pair = new std::pair<Realtime*, Subscriber*>(&rt, s.get());
  auto destroy = [](gpointer p, GClosure*) { delete static_cast<std::pair<Realtime*, Subscriber*>*>(p); };
  s->messageHandler = g_signal_connect_data(ws, "message", G_CALLBACK(onMessage), pair, destroy, GConnectFlags(0));
  s->closedHandler = g_signal_connect_data(ws, "closed", G_CALLBACK(onClosed),
                                           new std::pair<Realtime*, Subscriber*>(&rt, s.get()), destroy,
                                           GConnectFlags(0));
  rt.subscribers.push_back(std::move(s));
  followChanges(rt);
}

}  // namespace

void addRealtime(SoupServer* server, Gateway& g, const std::string& conninfo) {
  auto* rt = new Realtime;  // lives as long as the server
  rt->g = &g;
  rt->listen = PQconnectdb(conninfo.c_str());
  if (PQstatus(rt->listen) != CONNECTION_OK) {
    std::cerr << "qzv_backend_gateway: realtime cannot connect to the database\n";
    return;
  }
  g_unix_fd_add(PQsocket(rt->listen), G_IO_IN, onNotify, rt);
  soup_server_add_websocket_handler(server, "/realtime/v1/websocket", nullptr, nullptr, onWebsocket, rt, nullptr);
  soup_server_add_handler(server, "/realtime/v1/api/broadcast", onRestBroadcast, rt, nullptr);
}

}  // namespace qzv::backend
