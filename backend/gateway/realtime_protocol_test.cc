// Tests of the realtime wire form: frames that are no message are told apart from messages, and
// a join's bindings are read against the schema.
#include "realtime_protocol.h"

#include <gtest/gtest.h>

namespace qzv::backend {
namespace {

// Feeds hand-written frames and join payloads to the parsers and compares what comes back, with no
// connection or database. Each test first reads valid input and checks its fields, then runs a
// list of inputs that must be refused, printing the failing one. The cases share no state between
// tests.
TEST(RealtimeProtocol, FramesThatAreNoMessageAreRefused) {
  const auto m = parsePhoenixMessage(
      R"({"topic":"realtime:songs","event":"phx_join","payload":{"access_token":"t"},"ref":"1","join_ref":"1"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->topic, "realtime:songs");
  EXPECT_EQ(m->ref, "1");
  // The default form is the object, so this covers one round trip and the array below the other.
  EXPECT_EQ(parsePhoenixMessage(encodePhoenixMessage(*m))->payload, m->payload);
  // The array form of protocol version 2.0.0 reads the same.
  const auto array = encodePhoenixMessage(*m, wireFormOf("2.0.0"));
  EXPECT_EQ(array, R"(["1","1","realtime:songs","phx_join",{"access_token":"t"}])");
  EXPECT_EQ(parsePhoenixMessage(array)->topic, "realtime:songs");
  // The refused frames cover broken JSON, arrays of the wrong length, a topic or ref that is a
  // number, a missing event, and a list as payload in both forms.
  for (const auto* frame : {"", "[1,2]", "{", "null", R"({"topic":1,"event":"x"})", R"({"topic":"t"})",
                            R"({"topic":"t","event":"e","payload":[]})", R"({"topic":"t","event":"e","ref":5})", "[1,2,3]", R"([null,null,"t","e",[]])"})
    EXPECT_FALSE(parsePhoenixMessage(frame)) << frame;
}

TEST(RealtimeProtocol, BindingsAreCheckedAgainstTheSchema) {
  // The schema has no "title" column, which one of the refused filters below relies on.
  const Schema schema = {{"songs", {"id", "band_id"}}};
  // Starting at 7 shows that numbering continues from the caller's counter rather than from zero.
  int next = 7;
  auto read = [&](const char* config) {
    return readChangeBindings(nlohmann::json::parse(config), schema, next);
  };
  // The second binding leaves out the schema, which then counts as "public".
  auto ok = read(R"({"config":{"postgres_changes":[{"event":"*","schema":"public","table":"songs"},
                                                   {"event":"UPDATE","table":"songs","filter":"band_id=eq.b1"}]}})");
  ASSERT_TRUE(std::holds_alternative<std::vector<ChangeBinding>>(ok));
  const auto& bindings = std::get<std::vector<ChangeBinding>>(ok);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].id, 7);
  EXPECT_TRUE(bindings[0].matches("songs", "DELETE"));
  EXPECT_FALSE(bindings[1].matches("songs", "INSERT"));
  EXPECT_EQ(bindings[1].filterParams, (QueryParams{{"band_id", "eq.b1"}}));
  // In order: an unknown table, an unknown event, another schema, an unknown column, an operator
  // outside the list, and an object where the list belongs.
  for (const auto* bad : {R"({"config":{"postgres_changes":[{"table":"nope"}]}})",
                          R"({"config":{"postgres_changes":[{"table":"songs","event":"TRUNCATE"}]}})",
                          R"({"config":{"postgres_changes":[{"table":"songs","schema":"auth"}]}})",
                          R"({"config":{"postgres_changes":[{"table":"songs","filter":"title=eq.x"}]}})",
                          R"({"config":{"postgres_changes":[{"table":"songs","filter":"band_id=like.x"}]}})",
                          R"({"config":{"postgres_changes":{}}})"})
    EXPECT_TRUE(std::holds_alternative<std::string>(read(bad))) << bad;
}

TEST(RealtimeProtocol, BinaryBroadcastPushes) {
  // kind 3, lengths of join_ref, ref, topic, event, metadata, JSON encoding; texts; payload.
  auto frame = [](std::string joinRef, std::string ref, std::string topic, std::string event, std::string meta,
                  std::string payload, char encoding = 1) {
    // Seven bytes come first; the lengths are taken from the texts, so frames built here are
    // consistent and only their contents can be wrong.
    std::string f = {3, char(joinRef.size()), char(ref.size()), char(topic.size()), char(event.size()),
                     char(meta.size()), encoding};
    return f + joinRef + ref + topic + event + meta + payload;
  };
  const auto m = parseBinaryBroadcastPush(frame("1", "4", "realtime:room", "hello", R"({"persist":false})", R"({"n":1})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->topic, "realtime:room");
  EXPECT_EQ(m->event, "broadcast");
  EXPECT_EQ(m->payload, nlohmann::json::parse(R"({"type":"broadcast","event":"hello","payload":{"n":1}})"));
  EXPECT_EQ(m->ref, "4");
  EXPECT_EQ(m->joinRef, "1");
  // The last two frames are written by hand. One announces a join ref of nine bytes but ends after
  // its header; the other is well formed except for its kind. Their explicit length of 7 keeps the
  // zero bytes, at which a plain literal would end.
  for (const auto& bad : {frame("1", "4", "realtime:room", "hello", "", R"({"n":)"),
                          frame("1", "4", "realtime:room", "hello", "", "{}", 0),  // a binary payload
                          frame("1", "4", "realtime:room", "hello", "[", "{}"),
                          frame("1", "4", "", "hello", "", "{}"),
                          frame("1", "4", "top\xff", "hello", "", "{}"),  // texts that are not UTF-8
                          frame("\xff", "4", "room", "hello", "", "{}"), frame("1", "\xe6", "room", "hi", "", "{}"),
                          frame("1", "4", "room", "h\xc3", "", "{}"), std::string("\x03\x09\x00\x00\x00\x00\x01", 7),
                          std::string("\x04\x01\x01\x01\x01\x00\x01", 7) + "abcd{}"})
    EXPECT_FALSE(parseBinaryBroadcastPush(bad)) << bad;
}

}  // namespace
}  // namespace qzv::backend
