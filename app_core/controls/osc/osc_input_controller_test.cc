// OSC settings and mappings as stored, matching, and the input controller on an in-memory
// transport: blank capture, learn, the debounce, events out, early edits and remembered endpoints.
#include "controls/osc/osc_input_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controls/testing/in_memory_osc_transport.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/temp_home.h"

namespace qzv::controls {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

OscMessage oscMsg(std::string address, std::vector<OscArg> args = {}, std::optional<std::string> device = std::nullopt) {
  return {std::move(address), std::move(args), std::move(device)};
}

TEST(OscSettingsTest, ReadsTolerantlyAndWritesInOrder) {
  const OscSettings defaults;
  // Three ways to end up with the default target: no list, an empty list, and a list whose entries
  // are unusable (a numeric id, a missing host).
  for (const char* text : {"{}", R"({"targets": []})", R"({"targets": [{"id": 3, "host": "x"}, {"id": "a"}]})"}) {
    EXPECT_EQ(OscSettings::fromJson(json::parse(text)), defaults) << text;
  }
  const auto s = OscSettings::fromJson(json::parse(
      R"({"listenPort": "9000", "tcpListenPort": 7000.9, "tcpListenEnabled": 1, "outputEnabled": false,
          "targets": [{"id": "t", "host": "10.0.0.2", "port": 9.5, "protocol": "TCP"}, {"id": "u", "name": "Desk", "host": "h", "protocol": "tcp"}]})"));
  EXPECT_EQ(s.listenPort, 8000);  // a wrong field falls back alone
  // 7000.9 is a number, so it is cut to 7000, whereas the string "9000" is not accepted as one.
  EXPECT_EQ(s.tcpListenPort, 7000);
  // The number 1 does not count as true; a switch has to be a JSON boolean.
  EXPECT_FALSE(s.tcpListenEnabled);
  EXPECT_FALSE(s.outputEnabled);
  ASSERT_EQ(s.targets.size(), 2u);
  // The missing name is taken from the host, port 9.5 becomes 9, and "TCP" in capitals is not
  // recognised, so the protocol falls back to udp.
  EXPECT_EQ(s.targets[0], (OscTarget{"t", "10.0.0.2", "10.0.0.2", 9, OscProtocol::udp}));
  EXPECT_EQ(s.targets[1].protocol, OscProtocol::tcp);
  // Comparing the text and not the parsed value also fixes the order of the keys.
  EXPECT_EQ(defaults.toJson().dump(),
            R"({"listenPort":8000,"tcpListenPort":8001,"tcpListenEnabled":false,"targets":[{"id":"default","name":"Local UDP","host":"127.0.0.1","port":9000,"protocol":"udp"}],"outputEnabled":true})");
  EXPECT_EQ(OscSettings::fromJson(json::parse(s.toJson().dump())), s);
}

TEST(OscSettingsTest, AnUnreadableStoredDocumentIsKeptBeforeTheFirstSave) {
  // The temporary home has to be in place before the store is obtained, so that the test's files
  // go there.
  auto& home = core::installTempHome();
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(store->setString(kOscSettingsKey, "{not json"));
  auto& notifier = core::Container::global().get<OscSettingsNotifier>();
  core::runUntilComplete(notifier.loaded());
  EXPECT_EQ(notifier.state(), OscSettings{});
  OscSettings changed;
  changed.listenPort = 9100;
  core::runUntilComplete(notifier.save(changed));
  // Opens the file afresh, so the checks see what reached the disk and not what the first store
  // holds in memory.
  auto reopened = core::PreferenceStore::open(home.applicationSupportDirectory() / core::PreferenceStore::kFileName);
  EXPECT_EQ(reopened->getString(std::string(kOscSettingsKey) + ".unreadable"), "{not json");
  EXPECT_EQ(OscSettings::fromJson(json::parse(*reopened->getString(kOscSettingsKey))).listenPort, 9100);
}

TEST(OscMappingTest, JsonAndMatching) {
  // Mixes usable and unusable fields: a numeric `argMatch`, an unknown action, and four arguments
  // of which the third has no type and the fourth is not an object.
  const auto m = OscMapping::fromJson(json::parse(
      R"({"id": "o_1", "direction": "outbound", "address": "/x", "argMatch": 5, "outboundArgs": [{"type": "i", "value": "x"}, {"type": "q", "value": "v"}, {"value": "1"}, 3], "event": "songSelected", "action": "nope"})"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->argMatch);
  EXPECT_FALSE(m->action);
  // "x" is no integer and is sent as 0; the unknown type "q" is sent as a string.
  EXPECT_EQ(buildOscMessage(*m).args, (std::vector<OscArg>{OscArg::i(0), OscArg::s("v")}));
  // Saving keeps the arguments as typed, "x" and "q" included, not as they would be sent. Fields
  // without a value are left out.
  EXPECT_EQ(m->toJson().dump(),
            R"({"id":"o_1","direction":"outbound","address":"/x","outboundArgs":[{"type":"i","value":"x"},{"type":"q","value":"v"}],"event":"songSelected"})");
  // An unknown direction gives no mapping, while a wrongly typed `deviceId` throws.
  // `loadOscMappings` relies on the difference: the first skips one entry, the second gives up the
  // list.
  EXPECT_FALSE(OscMapping::fromJson(json::parse(R"({"id": "a", "direction": "in", "address": "/x"})")));
  EXPECT_THROW(OscMapping::fromJson(json::parse(R"({"id": "a", "direction": "inbound", "address": "/x", "deviceId": 1})")),
               std::invalid_argument);
  // The fourth value, "1", is `argMatch`: the mapping matches just when the first argument equals
  // 1.
  OscMapping inbound{"i", OscMappingDirection::inbound, "/go", "1", {}, commands::CommandId::stop, std::nullopt, std::nullopt};
  EXPECT_THROW(buildOscMessage(inbound), core::StateError);
  struct Case {
    std::vector<OscArg> args;
    bool matches;
  };
  // Numbers match within a small tolerance: 1.0005 passes and 1.002 does not. The flag T counts as
  // 1, but the string "1" does not match a numeric condition, and neither does a message without
  // arguments.
  const Case cases[] = {{{OscArg::i(1)}, true},  {{OscArg::f(1.0005)}, true}, {{OscArg::flag("T")}, true},
                        {{OscArg::flag("F")}, false}, {{OscArg::f(1.002)}, false}, {{OscArg::s("1")}, false},
                        {{}, false}};
  for (const auto& c : cases) EXPECT_EQ(oscMappingMatches(inbound, oscMsg("/go", c.args)), c.matches) << oscMsg("/go", c.args).text();
  inbound.argMatch = "go";
  EXPECT_TRUE(oscMappingMatches(inbound, oscMsg("/go", {OscArg::s("go")})));
  EXPECT_FALSE(oscMappingMatches(inbound, oscMsg("/go", {OscArg::i(1)})));
  // With no argument condition left, address and device decide; the last check shows that the
  // address is case-sensitive.
  inbound.argMatch.reset();
  inbound.deviceId = "udp:8000";
  EXPECT_TRUE(oscMappingMatches(inbound, oscMsg("/go", {}, "udp:8000")));
  EXPECT_FALSE(oscMappingMatches(inbound, oscMsg("/go", {}, "tcp:8001")));
  EXPECT_FALSE(oscMappingMatches(inbound, oscMsg("/Go", {}, "udp:8000")));
}

TEST(OscMappingTest, TypedArgumentsReadAndShow) {
  // Pieces are split at commas and empty ones dropped. The space before "i:1" goes, but the one
  // after "s:" belongs to the value. Untyped pieces are classed by their look: 7 is an integer,
  // 2.5 a float, hello a string, and ":x" has no type before the colon, so it stays whole.
  const std::vector<OscArgSpec> parsed = parseOscArgSpecs(" i:1, f:0.5 ,s: two words, T, 7, 2.5, hello, :x, , ");
  EXPECT_EQ(parsed, (std::vector<OscArgSpec>{{"i", "1"}, {"f", "0.5"}, {"s", " two words"}, {"T", ""}, {"i", "7"},
                                            {"f", "2.5"}, {"s", "hello"}, {"s", ":x"}}));
  EXPECT_TRUE(parseOscArgSpecs("  ").empty());
  EXPECT_EQ(oscArgSpecsText({{"i", "1"}, {"T", ""}, {"s", "a"}}), "i:1, T, s:a");
}

// Runs the controller on an in-memory transport and a hand-driven clock. Each test holds its
// controller in a local variable, so it is gone before the fixture's transport and clock, which it
// refers to.
class OscInputTest : public ::testing::Test {
 protected:
  // With `settle` false the controller is returned without waiting for the load, so that a test
  // can edit first.
  std::unique_ptr<OscInputController> make(std::pair<bool, std::vector<OscMapping>> stored, bool settle = true) {
    OscControlLinks links{
        [this, stored]() -> core::Task<std::pair<bool, std::vector<OscMapping>>> {
          if (slowLoad) co_await core::sleepFor(100ms);
          co_return stored;
        },
        [this](std::vector<OscMapping> m) -> core::Task<void> {
          saved.push_back(std::move(m));
          co_return;
        },
        [](bool) -> core::Task<void> { co_return; },
        [this]() -> core::Task<std::pair<std::set<std::string>, std::set<std::string>>> { co_return remembered; },
        [this](commands::CommandId a) { dispatched.push_back(a); }};
    auto c = std::make_unique<OscInputController>(transport, std::move(links), clock);
    if (settle) {
      core::runUntilComplete(c->loaded());
      // `loaded()` completes before the ports are restored, since that runs as its own task;
      // draining the loop lets it finish.
      core::drainMainLoop();
    }
    return c;
  }
  // Leaves the argument condition and the device empty, so the address alone decides a match.
  static OscMapping inbound(std::string id, std::string address, std::optional<commands::CommandId> a) {
    return {std::move(id), OscMappingDirection::inbound, std::move(address), std::nullopt, {}, a, std::nullopt, std::nullopt};
  }
  core::FakeClock& clock = core::installFakeClock();
  testing::InMemoryOscTransport transport;
  bool slowLoad = false;
  std::pair<std::set<std::string>, std::set<std::string>> remembered;
  std::vector<commands::CommandId> dispatched;
  std::vector<std::vector<OscMapping>> saved;
};

TEST_F(OscInputTest, MessagesDispatchTheFirstMatchOncePerDebounce) {
  auto c = make({true, {inbound("a", "/x", std::nullopt), inbound("b", "/x", commands::CommandId::stop), inbound("c", "/y", commands::CommandId::stop),
                        inbound("d", "/z", commands::CommandId::nextSong)}});
  EXPECT_TRUE(transport.active());
  transport.receive(oscMsg("/x"));  // the first match has no action
  transport.receive(oscMsg("/y"));
  clock.advance(30ms);
  transport.receive(oscMsg("/y"));
  transport.receive(oscMsg("/z"));
  // Brings the clock to exactly 50 ms after the first stop, where the window has just ended. The
  // press at 30 ms was dropped and did not restart it.
  clock.advance(20ms);
  transport.receive(oscMsg("/y"));
  EXPECT_EQ(dispatched, (std::vector{commands::CommandId::stop, commands::CommandId::nextSong, commands::CommandId::stop}));
  EXPECT_EQ(c->state().lastMessage, oscMsg("/y"));
  c->setEnabled(false);
  transport.receive(oscMsg("/z"));
  // The last message stays "/y": once control is off, "/z" is not even recorded.
  EXPECT_EQ(c->state().lastMessage, oscMsg("/y"));
  EXPECT_FALSE(transport.active());
}

TEST_F(OscInputTest, ABlankMappingCapturesAndLearnFillsItsTarget) {
  auto c = make({true, {inbound("blank", "", commands::CommandId::playPause), inbound("l", "/old", commands::CommandId::stop)}});
  // Fills the blank mapping with address and device. The same message sent again below is the one
  // that performs playPause.
  transport.receive(oscMsg("/pedal", {}, "udp:8000"));
  EXPECT_TRUE(dispatched.empty());
  EXPECT_EQ(c->state().mappings[0].address, "/pedal");
  EXPECT_EQ(c->state().mappings[0].deviceId, "udp:8000");
  transport.receive(oscMsg("/pedal", {}, "udp:8000"));
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::playPause});
  c->setLearnTarget("l");
  transport.receive(oscMsg("/new", {}, "tcp:8001"));
  EXPECT_EQ(c->state().mappings[1].address, "/new");
  EXPECT_FALSE(c->state().learnTarget);
  EXPECT_EQ(dispatched.size(), 1u);
  // An id without a mapping is accepted here; the next message finds it missing and ends the
  // learning.
  c->setLearnTarget("gone");
  transport.receive(oscMsg("/pedal"));
  EXPECT_FALSE(c->state().learnTarget);
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_GE(saved.size(), 2u);
}

TEST_F(OscInputTest, EventsSendTheOutboundMessagesAndEndpointsComeBack) {
  remembered = {{"udp:8000"}, {"default", "gone"}};
  OscMapping out{"o", OscMappingDirection::outbound, "/tamberlo/playback", std::nullopt, {{"s", "started"}}, std::nullopt,
                 OscAppEvent::playbackStarted, std::nullopt};
  auto c = make({true, {out}});
  // "gone" is enabled too, because the controller passes on each remembered id without checking it
  // against the settings.
  EXPECT_EQ(transport.enabledOutputIds(), (std::set<std::string>{"default", "gone"}));
  EXPECT_EQ(transport.enabledInputIds(), std::set<std::string>{"udp:8000"});
  c->emitEvent(OscAppEvent::playbackStarted);
  c->emitEvent(OscAppEvent::songSelected);
  // The sends were spawned as tasks, so the loop has to run before they can be counted.
  core::drainMainLoop();
  // One message for two events: songSelected has no outbound mapping.
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].second, oscMsg("/tamberlo/playback", {OscArg::s("started")}));
}

TEST_F(OscInputTest, EditsBeforeLoadingAreMergedAndSavedOnceLoaded) {
  slowLoad = true;
  auto c = make({false, {inbound("stored", "/s", commands::CommandId::stop)}}, false);
  c->addMapping(inbound("early", "/e", commands::CommandId::stop));
  c->setEnabled(true);
  EXPECT_TRUE(saved.empty());
  clock.advance(100ms);
  core::runUntilComplete(c->loaded());
  core::drainMainLoop();
  EXPECT_TRUE(c->state().enabled);
  // The early addition and the early switch cause one write of the list, made after the merge.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].size(), 2u);
  // Moving position 1 to 0 brings "stored" to the front, which shows that the merge had put the
  // early mapping first.
  c->reorderMappings(OscMappingDirection::inbound, 1, 0);
  EXPECT_EQ(c->state().mappings[0].id, "stored");
}

}  // namespace
}  // namespace qzv::controls
