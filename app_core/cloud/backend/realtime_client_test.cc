// The realtime client against a small Phoenix server of its own on loopback: the states a channel
// reports (subscribed, timedOut, closed), its joins again after a lost connection or an unanswered
// join, and a client that goes while a leave waits for its answer.
#include "cloud/backend/realtime_client.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <vector>

#include "cloud/backend/backend_client.h"
#include "core/fake_clock.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::cloud {
namespace {



// Answers joins, leaves and heartbeats as the realtime server does, unless told to keep quiet.
class PhoenixServer {
 public:
  PhoenixServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_websocket_handler(
        server_, "/realtime/v1/websocket", nullptr, nullptr,
        +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* c, gpointer self) {
          static_cast<PhoenixServer*>(self)->accept(c);
        },
        this, nullptr);
    // The REST broadcast: held until `answerRestBroadcasts()`, and published (heard) when answered.
    soup_server_add_handler(
        server_, "/realtime/v1/api/broadcast",
        +[](SoupServer*, SoupServerMessage* m, const char*, GHashTable*, gpointer self) {
          auto* server = static_cast<PhoenixServer*>(self);
          soup_server_message_pause(m);
          server->heldRest_.push_back(g_object_ref(m));
        },
        this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    url = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PhoenixServer() {
    dropConnections();
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // Closes every connection from the server's end.
  void dropConnections() {
    for (auto* c : connections_) {
      g_signal_handlers_disconnect_by_data(c, this);
      if (soup_websocket_connection_get_state(c) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      g_object_unref(c);
    }
    connections_.clear();
  }

  void answerRestBroadcasts(unsigned status = 202) {
    for (auto* m : heldRest_) {
      const auto body = core::parseOutsidePlainJson(std::string(soup_server_message_get_request_body(m)->data,
                                                                soup_server_message_get_request_body(m)->length));
      if (status < 400)
        for (const auto& message : body.value("messages", nlohmann::json::array()))
          heard.push_back(message.value("event", "") + " by rest");
      soup_server_message_set_status(m, status, nullptr);
      soup_server_message_set_response(m, "application/json", SOUP_MEMORY_COPY, "{}", 2);
      soup_server_message_unpause(m);
      g_object_unref(m);
    }
    heldRest_.clear();
  }
  bool restBroadcastHeld() const { return !heldRest_.empty(); }

  std::string url;
  std::vector<std::string> heard;  // the broadcasts the server published, in order
  bool answerJoins = true;
  bool answerLeaves = true;
  int joins = 0;
  int leaves = 0;

 private:
  void accept(SoupWebsocketConnection* c) {
    g_object_ref(c);
    connections_.push_back(c);
    g_signal_connect(c, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint, GBytes* bytes, gpointer self) {
                       gsize size = 0;
                       const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                       static_cast<PhoenixServer*>(self)->onMessage(c, std::string(data ? data : "", size));
                     }),
                     this);
  }
  void onMessage(SoupWebsocketConnection* c, const std::string& text) {
    const auto m = core::parseOutsidePlainJson(text);
    const std::string event = m.value("event", "");
    if (event == "broadcast") heard.push_back(m["payload"].value("event", "") + " by socket");
    if (event == "phx_join") ++joins;
    if (event == "phx_leave") ++leaves;
    if ((event == "phx_join" && !answerJoins) || (event == "phx_leave" && !answerLeaves)) return;
    if (event != "phx_join" && event != "phx_leave" && event != "heartbeat") return;
    const nlohmann::json reply = {{"topic", m.value("topic", "")},
                        {"event", "phx_reply"},
                        {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", nlohmann::json::array()}}}}},
                        {"ref", m.value("ref", nlohmann::json())},
                        {"join_ref", m.value("join_ref", nlohmann::json())}};
    soup_websocket_connection_send_text(c, reply.dump().c_str());
  }

  SoupServer* server_ = nullptr;
  std::vector<SoupWebsocketConnection*> connections_;
  std::vector<SoupServerMessage*> heldRest_;
};

class RealtimeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& home = core::installTempHome();
    client = std::make_shared<BackendClient>(BackendConfig{server.url, "sb_publishable_test"},
                                             std::make_shared<TimeoutHttpClient>(),
                                             core::PreferenceStore::open(home.root() / "prefs.json"), clock);
  }
  // Runs the main loop until `done` holds (at most 5 s of real time).
  static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    return done();
  }
  std::shared_ptr<RealtimeChannel> channelHeard(std::vector<std::string>& statuses) {
    auto channel = client->realtime().channel("band_live_ui:s1", {.isPrivate = true});
    channel->onStatus([&statuses](ChannelStatus s, std::exception_ptr) { statuses.emplace_back(channelStatusName(s)); });
    return channel;
  }

  PhoenixServer server;
  core::FakeClock clock;
  std::shared_ptr<BackendClient> client;
};

// What the socket brings is read without throwing: a payload, data, record or id of another type
// than its own reads as absent (these threw out of the socket's handler, or left a joined channel
// without its bindings and its status).
TEST(RealtimeFrames, FieldsOfAnotherTypeReadAsAbsent) {
  EXPECT_FALSE(readRealtimeFrame("not json"));
  EXPECT_FALSE(readRealtimeFrame(R"({"event":3})"));
  const auto frame = readRealtimeFrame(R"({"event":"postgres_changes","topic":5,"ref":[1],"payload":"x"})");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->event, "postgres_changes");
  EXPECT_FALSE(frame->topic);
  EXPECT_FALSE(frame->ref);
  EXPECT_TRUE(frame->payload.is_object());
  const auto change = readPostgresChange(nlohmann::json::parse(
      R"({"ids":[3,"4",5.5,7],"data":{"type":1,"table":"bands","record":[],"old_record":{"id":"b1"},"commit_timestamp":9}})"));
  EXPECT_EQ(change.bindingIds, (std::vector<long long>{3, 7}));
  EXPECT_EQ(change.change.eventType, "");
  EXPECT_EQ(change.change.table, "bands");
  EXPECT_TRUE(change.change.newRecord.is_object());
  EXPECT_EQ(change.change.oldRecord["id"], "b1");
  EXPECT_EQ(change.change.commitTimestamp, "");
  EXPECT_TRUE(readPostgresChange(nlohmann::json("x")).bindingIds.empty());
  const auto joined = readJoinReply(nlohmann::json::parse(R"({"status":"ok"})"));
  EXPECT_TRUE(joined.ok);
  EXPECT_TRUE(joined.bindingIds.empty());
  const auto bound = readJoinReply(nlohmann::json::parse(R"({"status":"ok","response":{"postgres_changes":[{"id":4},{"id":"x"},7]}})"));
  EXPECT_EQ(bound.bindingIds, (std::vector<long long>{4, -1, -1}));
  const auto refused = readJoinReply(nlohmann::json::parse(R"({"status":1,"response":{"reason":"Unauthorized"}})"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "Unauthorized");
  EXPECT_EQ(readJoinReply(nlohmann::json::parse(R"({"status":"error","response":"no"})")).reason, "join refused");
}

TEST_F(RealtimeClientTest, ALostConnectionIsReportedClosedAndTheChannelJoinsAgain) {
  std::vector<std::string> statuses;
  auto channel = channelHeard(statuses);
  core::runUntilComplete(channel->subscribe());
  ASSERT_TRUE(channel->joined());

  server.dropConnections();
  ASSERT_TRUE(waitUntil([&] { return statuses.size() == 2; }));
  EXPECT_FALSE(channel->joined());
  EXPECT_TRUE(channel->rejoinPending());
  // A second after the loss it opens a new connection and joins again.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return channel->joined(); }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"subscribed", "closed", "subscribed"}));
  EXPECT_EQ(server.joins, 2);

  // A channel that was left stays closed.
  core::runUntilComplete(client->realtime().removeChannel(channel));
  server.dropConnections();
  clock.advance(std::chrono::seconds(20));
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(server.joins, 2);
  EXPECT_EQ(statuses.size(), 3u);
}

TEST_F(RealtimeClientTest, BroadcastsLeaveInTheOrderTheyWereSentAcrossTheJoin) {
  // The first goes by REST (not joined yet) and its answer is slow; the second is sent once the
  // channel has joined, by the socket. The second must not be published before the first.
  std::vector<std::string> statuses;
  auto channel = channelHeard(statuses);
  int ended = 0;
  int failed = 0;
  auto send = [&](const char* event) {
    core::spawn([](std::shared_ptr<RealtimeChannel> c, std::string e, int& ended, int& failed) -> core::Task<void> {
      try {
        co_await c->sendBroadcast(e, {{"seq", 1}});
      } catch (const std::exception&) {
        ++failed;
      }
      ++ended;
    }(channel, event, ended, failed), "send", "test");
  };
  send("first");
  ASSERT_TRUE(waitUntil([&] { return server.restBroadcastHeld(); }));
  core::runUntilComplete(channel->subscribe());
  ASSERT_TRUE(channel->joined());
  send("second");
  // Were the second sent at once, the server would have it by now.
  waitUntil([&] { return !server.heard.empty(); }, std::chrono::milliseconds(300));
  EXPECT_TRUE(server.heard.empty());
  EXPECT_EQ(ended, 0);
  server.answerRestBroadcasts();
  ASSERT_TRUE(waitUntil([&] { return ended == 2 && server.heard.size() == 2; }));
  EXPECT_EQ(server.heard, (std::vector<std::string>{"first by rest", "second by socket"}));

  // A refused send ends with its error and does not hold up the next one.
  server.dropConnections();
  ASSERT_TRUE(waitUntil([&] { return !channel->joined(); }));
  send("third");
  send("fourth");
  ASSERT_TRUE(waitUntil([&] { return server.restBroadcastHeld(); }));
  server.answerRestBroadcasts(500);
  ASSERT_TRUE(waitUntil([&] { return ended == 3 && server.restBroadcastHeld(); }));
  EXPECT_EQ(failed, 1);
  server.answerRestBroadcasts();
  ASSERT_TRUE(waitUntil([&] { return ended == 4; }));
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(server.heard, (std::vector<std::string>{"first by rest", "second by socket", "fourth by rest"}));
}

TEST_F(RealtimeClientTest, AnUnansweredJoinTimesOutAndIsTriedAgainAfterTheBackOff) {
  std::vector<std::string> statuses;
  auto channel = channelHeard(statuses);
  server.answerJoins = false;
  std::exception_ptr failure;
  core::spawn([](std::shared_ptr<RealtimeChannel> c, std::exception_ptr* out) -> core::Task<void> {
    try {
      co_await c->subscribe();
    } catch (...) {
      *out = std::current_exception();
    }
  }(channel, &failure));
  ASSERT_TRUE(waitUntil([&] { return server.joins == 1; }));
  clock.advance(RealtimeClient::kReplyTimeout);
  ASSERT_TRUE(waitUntil([&] { return failure != nullptr; }));
  EXPECT_THROW(std::rethrow_exception(failure), RealtimeTimeout);
  EXPECT_EQ(statuses, (std::vector<std::string>{"timedOut"}));

  // Refused again (one more time-out), then answered: 1 s, then 2 s after the failures.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitUntil([&] { return server.joins == 2; }));
  clock.advance(RealtimeClient::kReplyTimeout);
  ASSERT_TRUE(waitUntil([&] { return statuses.size() == 2; }));
  server.answerJoins = true;
  clock.advance(std::chrono::milliseconds(1999));
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(server.joins, 2);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return channel->joined(); }));
  EXPECT_EQ(statuses, (std::vector<std::string>{"timedOut", "timedOut", "subscribed"}));
  core::runUntilComplete(client->realtime().removeChannel(channel));
}

TEST_F(RealtimeClientTest, AClientThatGoesWhileALeaveWaitsEndsTheLeaveWithAnErrorAndTouchesNothingAfter) {
  std::vector<std::string> statuses;
  auto channel = channelHeard(statuses);
  core::runUntilComplete(channel->subscribe());
  server.answerLeaves = false;
  bool ended = false;
  std::string why;
  core::spawn([](RealtimeClient* rt, std::shared_ptr<RealtimeChannel> c, bool* ended, std::string* why) -> core::Task<void> {
    try {
      co_await rt->removeChannel(std::move(c));
    } catch (const std::exception& e) {
      *why = e.what();
    }
    *ended = true;
  }(&client->realtime(), channel, &ended, &why));
  ASSERT_TRUE(waitUntil([&] { return server.leaves == 1; }));
  client.reset();
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_NE(why.find("realtime client closed"), std::string::npos) << why;
  // The leave's time limit passes with nobody left to touch; the channel sends nothing more.
  clock.advance(RealtimeClient::kReplyTimeout * 2);
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_THROW(core::runUntilComplete(channel->sendBroadcast("ping", nlohmann::json::object())), RealtimeException);
  EXPECT_FALSE(channel->rejoinPending());
  core::runUntilComplete(channel->remove());
  EXPECT_FALSE(channel->joined());
}

}  // namespace
}  // namespace qzv::cloud
