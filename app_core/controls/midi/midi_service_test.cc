// The MIDI service and the MIDI control listener on a fake device layer: counted connects, the
// noise window, filters, learn, the debounce, outbound events, panic, and remembered ports.
#include "controls/midi/midi_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "controls/midi/midi_control_listener.h"
#include "controls/testing/fake_midi_backend.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"

namespace qzv::controls {
namespace {

using namespace std::chrono_literals;
using T = MidiMessageType;
using testing::FakeMidiBackend;

// The fixture runs a real service on a fake device layer and records each message the service
// emits in `received`. `service` is declared after `clock` and `backend`, so it is built after
// them and destroyed before them, which its clock reference requires.
class MidiServiceTest : public ::testing::Test {
 protected:
  MidiServiceTest() {
    // The trailing 1, 0 gives the Pedal one input and no output, so it shows up among the inputs
    // but not among the outputs.
    backend->devices = {FakeMidiBackend::device("hw:1,0", "Synth"), FakeMidiBackend::device("hw:2,0", "Pedal", 1, 0)};
    service.setActive(true);
    service.messages().connect([this](const MidiMessage& m) { received.push_back(m); });
  }
  core::FakeClock& clock = core::installFakeClock();
  std::shared_ptr<FakeMidiBackend> backend = std::make_shared<FakeMidiBackend>();
  // The factory returns the same fake on each activation, so connect counts and sent bytes carry
  // on when a test switches the service off and on.
  MidiService service{[this] { return backend; }, clock};
  std::vector<MidiMessage> received;
};

// A raw MIDI node appearing in or leaving the device folder is a setup change; other nodes are not.
TEST(AlsaMidiBackendTest, ADevicePluggedInOrOutIsASetupChange) {
  // The process id in the name keeps test runs that overlap from watching each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("qzv-snd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::string> reasons;
  {
    // The inner scope ends the backend, and with it the watch, before the folder is deleted below;
    // otherwise the cleanup itself would be watched.
    AlsaMidiBackend backend(folder.string());
    backend.setupChanged().connect([&](const std::string& reason) { reasons.push_back(reason); });
    // The folder's events arrive on the main loop (real time, at most two seconds).
    const auto waitFor = [&](std::size_t n) {
      for (int i = 0; i < 200 && reasons.size() < n; ++i) {
        core::drainMainLoop();
        std::this_thread::sleep_for(10ms);
      }
      // One more pass after the count is reached, so that a surplus event already queued lands in
      // `reasons` and fails the exact comparison.
      core::drainMainLoop();
    };
    // The node that must not count is created first; had it been reported, the list would hold an
    // extra entry.
    std::ofstream(folder / "pcmC1D0p").put('x');
    std::ofstream(folder / "midiC1D0").put('x');
    // The addition has to be seen before the file is removed, so that the two changes arrive as
    // separate events in a known order.
    waitFor(1);
    std::filesystem::remove(folder / "midiC1D0");
    waitFor(2);
    EXPECT_EQ(reasons, (std::vector<std::string>{"deviceAdded", "deviceRemoved"}));
  }
  std::filesystem::remove_all(folder);
}

// Follows one device through its count: input on (1), output on (2), input off (1), output off
// (0). The connect belongs to the first step and the disconnect to the last.
TEST_F(MidiServiceTest, ListsPortsAndConnectsADeviceOncePerPorts) {
  EXPECT_EQ(service.listInputs(), (std::vector<MidiPort>{{"in:hw:1,0", "Synth"}, {"in:hw:2,0", "Pedal"}}));
  EXPECT_EQ(service.listOutputs(), (std::vector<MidiPort>{{"out:hw:1,0", "Synth"}}));
  EXPECT_TRUE(service.enableInput({"in:hw:1,0", "Synth"}));
  EXPECT_TRUE(service.enableOutput({"out:hw:1,0", "Synth"}));
  EXPECT_EQ(backend->connects["hw:1,0"], 1);
  service.disableInput({"in:hw:1,0", "Synth"});
  EXPECT_EQ(backend->disconnects["hw:1,0"], 0);
  service.disableOutput({"out:hw:1,0", "Synth"});
  EXPECT_EQ(backend->disconnects["hw:1,0"], 1);
  // At zero the device's entry is erased, not kept with a count of 0.
  EXPECT_TRUE(service.deviceRefs().empty());
  // Wrong kinds, unknown and unopenable devices enable nothing.
  EXPECT_FALSE(service.enableInput({"out:hw:1,0", "Synth"}));
  EXPECT_FALSE(service.enableInput({"in:hw:9,0", "Gone"}));
  // This device exists and has an input, so here the failure comes from opening it and not from
  // looking it up.
  backend->refuse.insert("hw:2,0");
  EXPECT_FALSE(service.enableInput({"in:hw:2,0", "Pedal"}));
  EXPECT_TRUE(service.enabledInputIds().empty());
  // Off and on again: nothing enabled.
  service.enableInput({"in:hw:1,0", "Synth"});
  service.setActive(false);
  // An inactive service lists nothing, although the fake still holds both devices.
  EXPECT_TRUE(service.listInputs().empty());
  service.setActive(true);
  EXPECT_TRUE(service.enabledInputIds().empty());
}

TEST_F(MidiServiceTest, ReceivesFromEnabledInputsAndCountsTheNoise) {
  backend->receive("hw:1,0", {0x90, 0x3C, 0x7F});  // not enabled
  service.enableInput({"in:hw:1,0", "Synth"});
  // Seven packets give two messages: sensing (0xFE) and the two clocks (0xF8) are just counted,
  // 0xFF and 0xA0 produce nothing, and the controller and start packets get through.
  for (const Bytes& b : {Bytes{0xFE}, Bytes{0xF8}, Bytes{0xF8}, Bytes{0xFF}, Bytes{0xA0, 1, 2}, Bytes{0xB0, 0x40, 0x7F, 0, 0},
                         Bytes{0xFA}}) {
    backend->receive("hw:1,0", b);
  }
  ASSERT_EQ(received.size(), 2u);
  // Status 0xB0 has low nibble 0, which is channel 1 because channels count from 1 here. The two
  // zero bytes after the controller message add no further message.
  EXPECT_EQ(received[0], (MidiMessage{T::controlChange, 1, 0x40, 0x7F, "hw:1,0"}));
  EXPECT_EQ(received[1].type, T::start);
  clock.advance(2000ms);  // the window's summary resets the counts; the timer stops with the last device
  service.disableInput({"in:hw:1,0", "Synth"});
  clock.advance(10000ms);
}

TEST_F(MidiServiceTest, SendsToEnabledOutputsAndPanicSendsThirtyTwoMessagesInOrder) {
  // With no output enabled a send is dropped quietly; it does not throw.
  service.send({T::noteOn, 1, 60, 100, std::nullopt});
  EXPECT_TRUE(backend->sent.empty());
  service.enableOutput({"out:hw:1,0", "Synth"});
  // A target that is not enabled does not fall back to the enabled output, so hw:1,0 stays silent
  // too.
  service.send({T::noteOn, 1, 60, 100, std::nullopt}, std::string("hw:2,0"));  // not an enabled output
  EXPECT_TRUE(backend->sent.empty());
  EXPECT_THROW(service.send({T::other, 1, 0, 0, std::nullopt}), core::StateError);
  sendMidiPanic(service);
  // Two controllers on 16 channels make 32 messages because exactly one output is enabled; a
  // second output would double the count.
  ASSERT_EQ(backend->sent.size(), 32u);
  EXPECT_EQ(backend->sent[0].second, (Bytes{0xB0, 123, 0}));
  EXPECT_EQ(backend->sent[1].second, (Bytes{0xB0, 120, 0}));
  EXPECT_EQ(backend->sent[2].second, (Bytes{0xB1, 123, 0}));
  // Channel n (from 0) takes entries 2n and 2n + 1, so entry 31 is the second message of n = 15:
  // status 0xB0 + 15 = 0xBF, controller 120.
  EXPECT_EQ(backend->sent[31].second, (Bytes{0xBF, 120, 0}));
}

// Adds a control listener on top of the same service and fake, with its links replaced by
// in-memory ones that record saves and dispatched actions.
class MidiListenerTest : public MidiServiceTest {
 protected:
  // Builds a listener from the given stored values. With `settle` false it returns while loading
  // may still be pending, which lets a test edit before the stored values arrive.
  std::unique_ptr<MidiControlListener> make(MappingSetup<MidiMapping> stored, std::set<std::string> remembered = {},
                                            bool settle = true) {
    MidiControlLinks links{
        [this, stored]() -> core::Task<MappingSetup<MidiMapping>> {
          if (slowLoad) co_await core::sleepFor(100ms);
          co_return stored;
        },
        [this](std::vector<MidiMapping> m) -> core::Task<void> {
          // Each save appends the whole list, so the size of `saved` is the number of writes.
          saved.push_back(std::move(m));
          co_return;
        },
        [](bool) -> core::Task<void> { co_return; },
        [remembered]() -> core::Task<std::pair<std::set<std::string>, std::set<std::string>>> {
          // The same names serve as inputs and as outputs, so {"Synth"} brings back both of its
          // ports.
          co_return std::pair{remembered, remembered};
        },
        [this](commands::CommandId a) { dispatched.push_back(a); }};
    // The base fixture switched the service on; turning it off first means that a later active
    // state is the listener's doing.
    service.setActive(false);
    auto l = std::make_unique<MidiControlListener>(service, std::move(links), clock);
    if (!settle) return l;
    core::runUntilComplete(l->loaded());
    core::drainMainLoop();
    return l;
  }
  static MidiMapping inbound(std::string id, T type, int channel, int d1, commands::CommandId a) {
    MidiMapping m;
    m.id = std::move(id);
    m.messageType = type;
    m.channel = channel;
    m.data1 = d1;
    m.action = a;
    return m;
  }
  // Packets come from hw:1,0, so they reach the listener just in tests that enable that input,
  // here by remembering "Synth".
  void receive(Bytes b) { backend->receive("hw:1,0", std::move(b)); }
  bool slowLoad = false;
  std::vector<commands::CommandId> dispatched;
  std::vector<std::vector<MidiMapping>> saved;
};

TEST_F(MidiListenerTest, EditsBeforeLoadingAreMergedAndSavedOnceLoaded) {
  // Set before `make`, because the load link reads the flag when it starts.
  slowLoad = true;
  auto l = make({false, {inbound("stored", T::noteOn, 1, 60, commands::CommandId::stop)}}, {}, false);
  l->addMapping(inbound("early", T::controlChange, 2, 7, commands::CommandId::nextSong));
  l->setEnabled(true);
  EXPECT_TRUE(saved.empty());  // nothing is written before the stored values are in
  // Exactly the length of the load's sleep, which lets the load finish.
  clock.advance(100ms);
  core::runUntilComplete(l->loaded());
  core::drainMainLoop();
  // The stored switch was off; the one set before loading wins.
  EXPECT_TRUE(l->state().enabled);
  // Two early edits lead to a single write of the mapping list, made after the merge.
  ASSERT_EQ(saved.size(), 1u);
  ASSERT_EQ(saved[0].size(), 2u);
  EXPECT_EQ(saved[0][0].id, "early");  // the edit made before loading, then what was stored
  EXPECT_EQ(saved[0][1].id, "stored");
}

// Mappings "a" and "b" accept the same note, and previousSong is absent from the result because
// the search stops at "a".
TEST_F(MidiListenerTest, FirstMatchDecidesAndTheDebounceIsPerAction) {
  auto l = make({true,
                 {inbound("a", T::noteOn, 1, 60, commands::CommandId::nextSong), inbound("b", T::noteOn, 1, 60, commands::CommandId::previousSong),
                  inbound("c", T::controlChange, 1, 64, commands::CommandId::playPause)}},
                {"Synth"});
  ASSERT_TRUE(service.enabledInputIds().count("in:hw:1,0"));  // remembered by name
  receive({0x90, 60, 1});
  clock.advance(30ms);
  receive({0x90, 60, 127});  // within 50 ms: once
  receive({0xB0, 64, 0});    // another action at once: performed
  // The clock now stands 90 ms after the first press, past the 50 ms window, so nextSong is
  // performed again.
  clock.advance(60ms);
  receive({0x90, 60, 100});
  EXPECT_EQ(dispatched, (std::vector{commands::CommandId::nextSong, commands::CommandId::playPause, commands::CommandId::nextSong}));
}

TEST_F(MidiListenerTest, LearnTakesTheNextMessageAndANoteMatchesAnyVelocity) {
  auto l = make({true, {inbound("cc", T::other, 1, 0, commands::CommandId::stop), inbound("n", T::other, 1, 0, commands::CommandId::playPause)}},
                {"Synth"});
  // "cc" is blank too and comes first, but a learn target takes precedence over filling blanks.
  l->setLearnTarget("n");
  receive({0x92, 40, 90});
  const auto& learnt = l->state().mappings[1];
  EXPECT_EQ(learnt.messageType, T::noteOn);
  // Status 0x92 has low nibble 2, hence channel 3.
  EXPECT_EQ(learnt.channel, 3);
  EXPECT_EQ(learnt.data1, 40);
  // The velocity of 90 is not kept, which is why the later press at 12 still matches.
  EXPECT_EQ(learnt.data2Match, std::nullopt);
  EXPECT_EQ(learnt.deviceId, "hw:1,0");
  EXPECT_FALSE(l->state().learnTarget);
  // Without a learn target the first blank mapping is filled; a controller keeps its value.
  receive({0xB2, 7, 100});
  EXPECT_EQ(l->state().mappings[0].data2Match, 100);
  EXPECT_TRUE(dispatched.empty());
  receive({0x92, 40, 12});
  EXPECT_EQ(dispatched, std::vector{commands::CommandId::playPause});
  EXPECT_FALSE(saved.empty());
}

TEST_F(MidiListenerTest, OutboundEventsAndTheSwitch) {
  MidiMapping start;
  start.id = "o1";
  start.direction = MidiMappingDirection::outbound;
  start.messageType = T::start;
  start.channel = 5;
  start.event = MidiAppEvent::playbackStarted;
  MidiMapping program = start;
  program.id = "o2";
  program.messageType = T::programChange;
  program.data1 = 9;
  program.data2Value = 127;
  auto l = make({true, {start, program}}, {"Synth"});
  l->emitEvent(MidiAppEvent::playbackStarted);
  // Both mappings answer the one event, in list order.
  ASSERT_EQ(backend->sent.size(), 2u);
  EXPECT_EQ(backend->sent[0].second, Bytes{0xFA});
  // Channel 5 gives 0xC0 + 4 = 0xC4. A program change carries one data byte, so the 127 in
  // `data2Value` is not sent.
  EXPECT_EQ(backend->sent[1].second, (Bytes{0xC4, 9}));
  l->emitEvent(MidiAppEvent::songSelected);
  EXPECT_EQ(backend->sent.size(), 2u);
  // A pending learn target is set first to show that switching off clears it as well as
  // deactivating the service.
  l->setLearnTarget("o1");
  l->setEnabled(false);
  EXPECT_FALSE(l->state().learnTarget);
  EXPECT_FALSE(service.active());
  l->emitEvent(MidiAppEvent::playbackStarted);
  EXPECT_EQ(backend->sent.size(), 2u);
}

}  // namespace
}  // namespace qzv::controls
