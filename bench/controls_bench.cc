// Control surfaces: OSC decoding beside liblo's deserialiser (a large message, and deeply nested
// bundles), SLIP over 1 MB, a datagram on loopback to its dispatched action, a MIDI device event to
// its dispatched action, a 24-ppqn MIDI clock at 300 BPM through the service, and a pedal key-down
// to its dispatched action.
//
//   build/bench/bench_controls
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <lo/lo_lowlevel.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "controls/footswitch.h"
#include "controls/midi/midi_control_listener.h"
#include "controls/osc/osc_input_controller.h"
#include "controls/testing/fake_midi_backend.h"
#include "core/fake_clock.h"
#include "core/task.h"

namespace qzv::controls {
namespace {

using namespace std::chrono_literals;

// Both decoders are given these same bytes. Each of the 64 rounds adds an integer, a float, a
// string and a 40-byte blob, so the packet carries 256 arguments of four types.
Bytes largeMessage() {
  OscMessage m{"/tamberlo/large/message", {}, std::nullopt};
  for (int i = 0; i < 64; ++i) {
    m.args.push_back(OscArg::i(i));
    m.args.push_back(OscArg::f(i * 0.5));
    m.args.push_back(OscArg::s("argument number " + std::to_string(i)));
    m.args.push_back(OscArg::b(Bytes(40, static_cast<std::uint8_t>(i))));
  }
  return encodeOscPacket(m);
}

// Wraps a packet as the only element of a new OSC bundle: the 8 bytes of "#bundle" with its
// closing zero, an 8-byte time tag of 1, which OSC reserves for "immediately", a 4-byte size and
// the content. Every wrap therefore adds 20 bytes.
Bytes bundleOf(const Bytes& content) {
  Bytes out{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const auto n = static_cast<std::uint32_t>(content.size());
  // OSC sizes are big-endian whatever the host is, hence the shifts: a content of 300 bytes is
  // written as 0, 0, 1, 44.
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

void BM_OscDecodeLargeMessage(benchmark::State& state) {
  const Bytes packet = largeMessage();
  for (auto _ : state) benchmark::DoNotOptimize(decodeOscPacket(packet));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_OscDecodeLargeMessage);

void BM_LibloDeserialiseLargeMessage(benchmark::State& state) {
  // Not const, because lo_message_deserialise takes its data through a plain void pointer.
  Bytes packet = largeMessage();
  for (auto _ : state) {
    int result = 0;
    lo_message m = lo_message_deserialise(packet.data(), packet.size(), &result);
    benchmark::DoNotOptimize(m);
    // The free belongs to the measured time, just as the decoded result is destroyed inside the
    // loop of BM_OscDecodeLargeMessage. Without it every iteration would leak a message.
    lo_message_free(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_LibloDeserialiseLargeMessage);

void BM_OscDecodeNestedBundles(benchmark::State& state) {
  Bytes packet = encodeOscPacket({"/deep", {OscArg::i(1)}, std::nullopt});
  // The message ends up innermost, under kMaxOscBundleDepth bundle headers, and the packet is
  // built before the timed loop starts.
  for (int i = 0; i < kMaxOscBundleDepth; ++i) packet = bundleOf(packet);
  for (auto _ : state) benchmark::DoNotOptimize(decodeOscPacket(packet));
  state.counters["depth"] = kMaxOscBundleDepth;
}
BENCHMARK(BM_OscDecodeNestedBundles);

void BM_SlipFeedOneMegabyte(benchmark::State& state) {
  Bytes stream;
  // Whole frames are appended until the stream holds at least 1,048,576 bytes, so it ends on a
  // frame boundary a little past that; the byte rate counts its real size.
  const Bytes frame = slipEncodeFrame(largeMessage());
  while (stream.size() < (1 << 20)) stream.insert(stream.end(), frame.begin(), frame.end());
  for (auto _ : state) {
    // A new decoder for each iteration, so that no state or frames carry over from the round
    // before.
    SlipDecoder decoder;
    decoder.feed(stream);
    benchmark::DoNotOptimize(decoder.takeFrames());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SlipFeedOneMegabyte)->Unit(benchmark::kMillisecond);

// A controller whose loads answer at once with these mappings; dispatches are counted.
OscControlLinks oscLinks(std::vector<OscMapping> mappings, int& dispatched) {
  // The mappings are captured by value, so the links don't depend on the caller's vector.
  // `dispatched` is captured by reference and has to outlive the controller that holds these
  // links.
  return {[mappings]() -> core::Task<std::pair<bool, std::vector<OscMapping>>> { co_return std::pair{true, mappings}; },
          [](std::vector<OscMapping>) -> core::Task<void> { co_return; },
          [](bool) -> core::Task<void> { co_return; },
          []() -> core::Task<std::pair<std::set<std::string>, std::set<std::string>>> {
            co_return std::pair<std::set<std::string>, std::set<std::string>>{};
          },
          [&dispatched](commands::CommandId) { ++dispatched; }};
}

void BM_OscDatagramToDispatchOnLoopback(benchmark::State& state) {
  core::FakeClock debounce;
  SocketOscTransport transport("127.0.0.1");
  OscSettings settings;
  // Port 0 lets the system choose a free port, which boundUdpPort() reports further down once the
  // settings are applied.
  settings.listenPort = 0;
  core::runUntilComplete(transport.applySettings(settings));
  int dispatched = 0;
  OscMapping play{"o_1", OscMappingDirection::inbound, "/play", std::nullopt, {}, commands::CommandId::playPause, std::nullopt,
                  std::nullopt};
  OscInputController controller(transport, oscLinks({play}, dispatched), debounce);
  // The mapping has to be loaded before the first datagram goes out, since the loop below waits
  // for a dispatch without a time limit.
  core::runUntilComplete(controller.loaded());
  transport.enableInput({udpInputId(settings), ""});
  const int port = transport.boundUdpPort();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const Bytes packet = encodeOscPacket({"/play", {}, std::nullopt});
  for (auto _ : state) {
    const int before = dispatched;
    // The datagram passes through a real loopback socket. The main loop then runs, blocking while
    // it has nothing to do, until the counter differs from `before`.
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (dispatched == before) g_main_context_iteration(nullptr, TRUE);
    state.PauseTiming();
    // Fake time moves on 60 ms between datagrams, with no real waiting and outside the timed part.
    debounce.advance(60ms);
    state.ResumeTiming();
  }
  close(fd);
}
BENCHMARK(BM_OscDatagramToDispatchOnLoopback)->Unit(benchmark::kMicrosecond);

// Member order matters: the service and the listener use the clock and the backend, so those are
// built first and destroyed last. The lambdas keep `this`, so a rig has to stay where it was
// built.
struct MidiRig {
  core::FakeClock clock;
  std::shared_ptr<testing::FakeMidiBackend> backend = std::make_shared<testing::FakeMidiBackend>();
  MidiService service{[this] { return backend; }, clock};
  int dispatched = 0;
  std::unique_ptr<MidiControlListener> listener;
  MidiRig() {
    // The device exists before the listener is made, and its name is the same "Pedal" as in the
    // set that the fourth link returns.
    backend->devices = {testing::FakeMidiBackend::device("hw:1,0", "Pedal")};
    MidiMapping m;
    m.id = "m_1";
    m.messageType = MidiMessageType::noteOn;
    m.data1 = 60;
    m.action = commands::CommandId::playPause;
    listener = std::make_unique<MidiControlListener>(
        service,
        MidiControlLinks{[m]() -> core::Task<MappingSetup<MidiMapping>> { co_return MappingSetup<MidiMapping>{true, {m}}; },
                         [](std::vector<MidiMapping>) -> core::Task<void> { co_return; },
                         [](bool) -> core::Task<void> { co_return; },
                         []() -> core::Task<std::pair<std::set<std::string>, std::set<std::string>>> {
                           co_return std::pair{std::set<std::string>{"Pedal"}, std::set<std::string>{}};
                         },
                         [this](commands::CommandId) { ++dispatched; }},
        clock);
    // The mapping is loaded before the constructor returns. Draining the main loop then runs what
    // is still queued, so that this work isn't measured with the first event.
    core::runUntilComplete(listener->loaded());
    core::drainMainLoop();
  }
};

void BM_MidiEventToDispatch(benchmark::State& state) {
  MidiRig rig;
  for (auto _ : state) {
    // A note-on for note 60 with velocity 100, which fits the mapping's type and its data1 of 60.
    rig.backend->receive("hw:1,0", {0x90, 60, 100});
    state.PauseTiming();
    rig.clock.advance(60ms);
    state.ResumeTiming();
  }
  // With a missing or a doubled dispatch the time per event would measure something else, so the
  // run is reported as failed.
  if (rig.dispatched != static_cast<int>(state.iterations())) state.SkipWithError("not every event was dispatched");
}
BENCHMARK(BM_MidiEventToDispatch)->Unit(benchmark::kMicrosecond);

// 24 clocks per beat at 300 BPM are 120 clock messages a second: the time of one, times 120, is
// the share of a core the clock takes (with the 2-second summary that the fake clock fires).
void BM_MidiClock24PpqnAt300Bpm(benchmark::State& state) {
  MidiRig rig;
  int n = 0;
  for (auto _ : state) {
    rig.backend->receive("hw:1,0", {0xF8});
    // At 120 clocks a second 240 messages are 2 seconds, so fake time keeps pace with the tempo in
    // steps of 2000 ms. The step is inside the timed loop, which spreads its cost over 240
    // messages.
    if (++n % 240 == 0) rig.clock.advance(2000ms);
  }
}
BENCHMARK(BM_MidiClock24PpqnAt300Bpm)->Unit(benchmark::kMicrosecond);

void BM_PedalKeyDownToDispatch(benchmark::State& state) {
  core::FakeClock clock;
  int dispatched = 0;
  FootswitchMapping pedal;
  pedal.id = "fs_1";
  pedal.physicalKeyId = 0x7004F;
  pedal.action = commands::CommandId::nextSong;
  FootswitchController controller(
      {[pedal]() -> core::Task<MappingSetup<FootswitchMapping>> { co_return MappingSetup<FootswitchMapping>{true, {pedal}}; },
       [](bool) -> core::Task<void> { co_return; },
       [](std::vector<FootswitchMapping>) -> core::Task<void> { co_return; }, [&](commands::CommandId) { ++dispatched; }},
      clock);
  core::runUntilComplete(controller.loaded());
  // Taken after the load and reused for every press, so making it is not part of the measured
  // time.
  const auto snapshot = keyRouterSnapshot(controller, true, false);
  for (auto _ : state) {
    // The key id has to equal the mapping's physicalKeyId. No key-up is sent: each iteration is
    // another key-down, 700 ms of fake time after the last.
    routeKeyEvent(controller, snapshot, {0x7004F, KeyPhase::down}, false);
    state.PauseTiming();
    clock.advance(700ms);
    state.ResumeTiming();
  }
  if (dispatched != static_cast<int>(state.iterations())) state.SkipWithError("not every press was dispatched");
}
BENCHMARK(BM_PedalKeyDownToDispatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qzv::controls
