// The OSC transport on real sockets bound to 127.0.0.1: liblo's oscsend and oscdump as peers
// where installed, and plain sockets for bundles, split SLIP frames and garbage.
#include "controls/osc/osc_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/task.h"

namespace qzv::controls {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` or 3 s.
template <class F>
bool waitFor(F done) {
  // The deadline uses the steady clock, so a change of wall time cannot shorten or stretch it.
  // Between checks the main loop runs for 5 ms, which is when the transport does its socket work.
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (!done() && std::chrono::steady_clock::now() < end) core::runUntilComplete(core::sleepFor(5ms));
  // The predicate runs once more after the loop, even when it has just been true. One that
  // consumes what it finds, such as a recv, may therefore give false here after succeeding, so its
  // caller has to look at what it stored instead.
  return done();
}

// A free port on loopback (bound then released).
int freePort(int type) {
  int fd = socket(AF_INET, type, 0);
  // The zeroed address leaves sin_port at 0, which asks the kernel to pick a port; getsockname
  // then reads back which one. UDP and TCP ports are numbered apart, hence the type parameter.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// An empty `bytes` still sends something: UDP allows a datagram of length zero, and the receiver
// has to cope with reading 0 bytes.
void sendDatagram(int port, const Bytes& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  auto a = loopback(port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
}

// Each test gets its own transport with its own pair of ports, and `received` collects the
// published messages in order of arrival. Nothing is bound until a test calls start().
class OscTransportTest : public ::testing::Test {
 protected:
  OscTransportTest() {
    settings.listenPort = freePort(SOCK_DGRAM);
    settings.tcpListenPort = freePort(SOCK_STREAM);
    // No target is there unless a test adds it, so a broadcast reaches only sockets the test owns.
    settings.targets.clear();
    transport.messages().connect([this](const OscMessage& m) { received.push_back(m); });
  }
  // The settings go in while the transport is inactive, so activation binds the test's ports at
  // once. Activation returns before the bind is done, hence the wait. Its result is dropped: a
  // test that depends on the port checks it itself.
  void start() {
    core::runUntilComplete(transport.applySettings(settings));
    transport.setActive(true);
    waitFor([&] { return transport.boundUdpPort() != 0; });
  }
  OscSettings settings;
  // Bound to the same address that freePort and udpPortFree probe, so a port they find free or
  // taken is so for the transport too.
  SocketOscTransport transport{"127.0.0.1"};
  std::vector<OscMessage> received;
};

TEST_F(OscTransportTest, ReceivesDatagramsOnAnEnabledInputAndSurvivesGarbage) {
  core::runUntilComplete(transport.applySettings(settings));
  EXPECT_EQ(transport.boundUdpPort(), 0);  // inactive: nothing bound
  start();
  ASSERT_EQ(transport.boundUdpPort(), settings.listenPort);
  ASSERT_EQ(transport.listInputs().size(), 1u);
  const OscEndpoint udp = transport.listInputs()[0];
  EXPECT_EQ(udp, (OscEndpoint{"udp:" + std::to_string(settings.listenPort), "UDP " + std::to_string(settings.listenPort)}));

  // The pause lets the transport read and drop this message. Were it still queued in the socket
  // when the input is enabled, it would be published and become received[0] in place of "/one".
  sendDatagram(settings.listenPort, encodeOscPacket({"/ignored", {}, std::nullopt}));
  core::runUntilComplete(core::sleepFor(50ms));  // read while the input is not enabled
  transport.enableInput(udp);
  // Neither the three stray bytes nor the empty datagram may publish anything or stop the reading:
  // "/one" must still come first in `received`.
  sendDatagram(settings.listenPort, {0xFF, 0x00, 0x13});
  sendDatagram(settings.listenPort, {});
  // An OSC bundle starts with "#bundle" and its null, 8 bytes, followed by an 8-byte time tag; the
  // value 1 means "immediately".
  Bytes bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const char* address : {"/one", "/two"}) {
    const Bytes m = encodeOscPacket({address, {OscArg::i(7)}, std::nullopt});
    // Each bundle element is preceded by its size as a 32-bit big-endian number. "/one" with one
    // integer takes 8 bytes of padded address, 4 of type tags and 4 of value, so the prefix is 0,
    // 0, 0, 16. Only the last byte is filled in, which holds for messages under 256 bytes.
    bundle.insert(bundle.end(), {0, 0, 0, static_cast<std::uint8_t>(m.size())});
    bundle.insert(bundle.end(), m.begin(), m.end());
  }
  sendDatagram(settings.listenPort, bundle);
  ASSERT_TRUE(waitFor([&] { return received.size() >= 2; }));
  EXPECT_EQ(received[0].address, "/one");
  EXPECT_EQ(received[1].address, "/two");
  EXPECT_EQ(received[1].deviceId, udp.id);

  if (std::filesystem::exists("/usr/bin/oscsend")) {
    // In "is", i types the 3 as an integer and s types hello as a string, which gives the two
    // arguments compared below.
    const std::string cmd = "/usr/bin/oscsend localhost " + std::to_string(settings.listenPort) + " /tamberlo/next is 3 hello";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return received.size() >= 3; }));
    EXPECT_EQ(received[2].address, "/tamberlo/next");
    EXPECT_EQ(received[2].args, (std::vector<OscArg>{OscArg::i(3), OscArg::s("hello")}));
  }
}

TEST_F(OscTransportTest, TcpFramesJoinAcrossSendsAndOnlyAnEnabledInputReceives) {
  settings.tcpListenEnabled = true;
  start();
  ASSERT_EQ(transport.listInputs().size(), 2u);
  const OscEndpoint tcp = transport.listInputs()[1];
  transport.enableInput(tcp);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(settings.tcpListenPort);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The blob holds 0xC0 and 0xDB, the two bytes SLIP has to escape because they mark a frame's end
  // and an escape. Unescaped, the 0xC0 would cut the frame short inside the message.
  const Bytes frame = slipEncodeFrame(encodeOscPacket({"/split", {OscArg::b({0xC0, 0xDB})}, std::nullopt}));
  const auto half = frame.begin() + static_cast<long>(frame.size() / 2);
  ASSERT_GT(write(fd, frame.data(), static_cast<std::size_t>(half - frame.begin())), 0);
  // Lets the transport read the first half by itself. Without the pause both halves could arrive
  // in one read and the joining would go untested.
  core::runUntilComplete(core::sleepFor(30ms));
  ASSERT_GT(write(fd, &*half, static_cast<std::size_t>(frame.end() - half)), 0);
  ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].address, "/split");
  EXPECT_EQ(received[0].deviceId, tcp.id);
  EXPECT_EQ(transport.peerCount(), 1u);
  close(fd);
  EXPECT_TRUE(waitFor([&] { return transport.peerCount() == 0; }));

  // Switching TCP listening off closes the listener.
  settings.tcpListenEnabled = false;
  core::runUntilComplete(transport.applySettings(settings));
  EXPECT_EQ(transport.listInputs().size(), 1u);
  // The input list is checked without running the main loop in between, so deactivation has to
  // drop the listeners before it returns.
  transport.setActive(false);
  EXPECT_TRUE(transport.listInputs().empty());
}

// Gives the connected socket, or -1 when refused. The connect blocks, yet needs no turn of the
// main loop: the kernel completes the handshake for a listening socket before the program accepts
// it.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(port);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// recv gives 0 only once the other side has closed and everything queued has been read. On an
// open, silent connection it gives -1, and on waiting data 1, taking that byte away; both count as
// not ended.
bool endedByPeer(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// 32 connections left open and silent from one address: the transport keeps the newest few of
// them, and a controller that connects next is heard.
TEST_F(OscTransportTest, IdleTcpPeersNeverLockOutTheNextController) {
  settings.tcpListenEnabled = true;
  start();
  transport.enableInput(transport.listInputs()[1]);
  std::vector<int> idle;
  for (int i = 0; i < 32; ++i) {
    idle.push_back(connectTo(settings.tcpListenPort));
    ASSERT_GE(idle.back(), 0);
    core::runUntilComplete(core::sleepFor(5ms));  // the transport accepts it
  }
  ASSERT_TRUE(waitFor([&] { return transport.peerCount() == SocketOscTransport::kMaxPeersPerAddress; }));
  // The oldest ones were closed: their connections end while the newest stay open.
  EXPECT_TRUE(waitFor([&] {
    // 32 connections less the 8 kept leaves 24 that must have been closed.
    return std::count_if(idle.begin(), idle.end(), endedByPeer) == 32 - int(SocketOscTransport::kMaxPeersPerAddress);
  }));
  EXPECT_FALSE(endedByPeer(idle.back()));

  const int controller = connectTo(settings.tcpListenPort);
  const Bytes frame = slipEncodeFrame(encodeOscPacket({"/next", {}, std::nullopt}));
  ASSERT_GT(write(controller, frame.data(), frame.size()), 0);
  ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].address, "/next");
  // The controller is one past the cap again, so another idle peer made room for it and the count
  // stays at 8.
  EXPECT_EQ(transport.peerCount(), SocketOscTransport::kMaxPeersPerAddress);
  close(controller);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(waitFor([&] { return transport.peerCount() == 0; }));
}

// A peer that sends nothing for the idle time-out is closed; one that keeps sending stays.
TEST_F(OscTransportTest, SilentTcpPeersAreClosedAfterTheIdleTimeout) {
  // A second transport with a short time-out. It can use the fixture's ports because the fixture's
  // own transport is never activated in this test.
  SocketOscTransport quick{"127.0.0.1", 300ms};
  settings.tcpListenEnabled = true;
  core::runUntilComplete(quick.applySettings(settings));
  quick.setActive(true);
  ASSERT_TRUE(waitFor([&] { return quick.boundTcpPort() != 0; }));
  const int silent = connectTo(settings.tcpListenPort);
  const int talking = connectTo(settings.tcpListenPort);
  ASSERT_TRUE(waitFor([&] { return quick.peerCount() == 2; }));
  const Bytes frame = slipEncodeFrame(encodeOscPacket({"/alive", {}, std::nullopt}));
  // A frame goes out about every 55 ms, well inside the 300 ms allowed, so `talking` is never idle
  // long enough to be closed. No input is enabled on `quick`: bytes count as activity even when
  // their messages are not published. A failed write ends the wait early and leaves the verdict to
  // the checks below.
  ASSERT_TRUE(waitFor([&] {
    if (write(talking, frame.data(), frame.size()) <= 0) return true;
    core::runUntilComplete(core::sleepFor(50ms));
    return endedByPeer(silent);
  }));
  EXPECT_TRUE(endedByPeer(silent));
  EXPECT_FALSE(endedByPeer(talking));
  EXPECT_EQ(quick.peerCount(), 1u);
  close(silent);
  close(talking);
  core::runUntilComplete(quick.dispose());
}

TEST_F(OscTransportTest, SendsToEnabledOutputsOverUdpAndTcp) {
  int udpPort = freePort(SOCK_DGRAM);
  int in = socket(AF_INET, SOCK_DGRAM, 0);
  auto ua = loopback(udpPort);
  ASSERT_EQ(bind(in, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
  int tcpPort = freePort(SOCK_STREAM);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  auto ta = loopback(tcpPort);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
  listen(listener, 4);
  // The port of "off" was released by freePort and has no listener, so connecting to it is
  // refused.
  settings.targets = {{"u", "Desk", "127.0.0.1", udpPort, OscProtocol::udp},
                      {"t", "Lights", "127.0.0.1", tcpPort, OscProtocol::tcp},
                      {"off", "Closed", "127.0.0.1", freePort(SOCK_STREAM), OscProtocol::tcp}};
  start();
  EXPECT_EQ(transport.listOutputs()[0], (OscEndpoint{"u", "Desk (127.0.0.1:" + std::to_string(udpPort) + ")"}));

  // The first datagram read further down must be "/tamberlo/panic", which also shows that this
  // message went nowhere.
  core::runUntilComplete(transport.send({"/nobody", {}, std::nullopt}, std::nullopt));  // no enabled output
  // Only the id is stored when an output is enabled, so the label here need not match the one
  // listOutputs gives.
  transport.enableOutput({"u", "u"});
  transport.enableOutput({"t", "t"});
  transport.enableOutput({"off", "off"});  // refuses connections: logged, the others still get it
  core::runUntilComplete(transport.send({"/tamberlo/panic", {}, std::nullopt}, std::nullopt));

  std::uint8_t buffer[256];
  // The awaited send has already put the datagram in this socket's queue on loopback, so a read
  // that does not wait is enough.
  const auto n = recv(in, buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(decodeOscPacket(buffer, static_cast<std::size_t>(n))[0].address, "/tamberlo/panic");
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  SlipDecoder decoder;
  // The result is ignored on purpose. After a successful read the predicate runs again, finds
  // nothing and gives false; what counts is the frame kept in the decoder.
  waitFor([&] {
    const auto got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) decoder.feed(buffer, static_cast<std::size_t>(got));
    return got > 0;
  });
  const auto frames = decoder.takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(decodeOscPacket(frames[0])[0].address, "/tamberlo/panic");

  // A named target gets it also when its output is not ticked; an unticked one not in a broadcast.
  transport.disableOutput({"u", "u"});
  core::runUntilComplete(transport.send({"/b", {}, std::nullopt}, std::nullopt));
  EXPECT_LT(recv(in, buffer, sizeof buffer, MSG_DONTWAIT), 0);
  core::runUntilComplete(transport.send({"/direct", {}, std::nullopt}, std::string("u")));
  ASSERT_GT(recv(in, buffer, sizeof buffer, MSG_DONTWAIT), 0);
  close(peer);
  close(listener);
  close(in);
}

// Whether a UDP socket without address reuse can take `port` on loopback, i.e. nobody holds it.
bool udpPortFree(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  auto a = loopback(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// This makes a real connection, so a listening transport may briefly count it as a peer.
bool tcpAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(port);
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return accepted;
}

// Reads until the peer has closed (recv gives 0) or 3 s have passed.
bool closedByPeer(int fd) {
  // Bytes still queued are read off one per round of about 5 ms before the end shows, so a
  // connection that carried a short message first still ends well within the 3 s.
  return waitFor([&] {
    char byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  });
}

TEST_F(OscTransportTest, PausingClosesSocketsPeersAndSendersAndResumingRebindsWithTheCurrentSettings) {
  const int targetPort = freePort(SOCK_STREAM);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  auto ta = loopback(targetPort);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
  listen(listener, 4);
  settings.tcpListenEnabled = true;
  settings.targets = {{"t", "Lights", "127.0.0.1", targetPort, OscProtocol::tcp}};
  start();
  const OscEndpoint udp = transport.listInputs()[0];
  transport.enableInput(udp);
  transport.enableOutput({"t", "t"});
  core::runUntilComplete(transport.send({"/before", {}, std::nullopt}, std::nullopt));
  ASSERT_EQ(transport.senderCount(), 1u);
  int target = accept(listener, nullptr, nullptr);
  ASSERT_GE(target, 0);
  int peer = socket(AF_INET, SOCK_STREAM, 0);
  auto pa = loopback(settings.tcpListenPort);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&pa), sizeof pa), 0);
  ASSERT_TRUE(waitFor([&] { return transport.peerCount() == 1; }));
  EXPECT_FALSE(udpPortFree(settings.listenPort));

  // The checks after this run without a turn of the main loop, so pausing has to close the
  // sockets, peers and senders before it returns.
  transport.setPaused(true);
  transport.setPaused(true);  // the value it has: nothing
  EXPECT_TRUE(transport.paused());
  EXPECT_TRUE(transport.listInputs().empty());
  EXPECT_EQ(transport.senderCount(), 0u);
  EXPECT_EQ(transport.peerCount(), 0u);
  EXPECT_TRUE(udpPortFree(settings.listenPort));
  EXPECT_FALSE(tcpAccepts(settings.tcpListenPort));
  EXPECT_TRUE(closedByPeer(target));  // the sender's connection
  EXPECT_TRUE(closedByPeer(peer));    // the accepted peer
  close(target);
  close(peer);
  // Nothing is sent while paused, and no sender is made again.
  core::runUntilComplete(transport.send({"/paused", {}, std::nullopt}, std::nullopt));
  EXPECT_EQ(transport.senderCount(), 0u);
  // Settings applied while paused are kept and bind nothing; so is switching on.
  settings.listenPort = freePort(SOCK_DGRAM);
  core::runUntilComplete(transport.applySettings(settings));
  transport.setActive(false);
  transport.setActive(true);
  core::runUntilComplete(core::sleepFor(20ms));
  EXPECT_TRUE(transport.listInputs().empty());
  EXPECT_TRUE(udpPortFree(settings.listenPort));

  // Off again: the current settings are bound, and the new port answers.
  transport.setPaused(false);
  // Resuming returns before the ports are bound. The wait compares with the new port, as it was
  // the settings applied during the pause that had to be kept.
  ASSERT_TRUE(waitFor([&] { return transport.boundUdpPort() == settings.listenPort; }));
  EXPECT_TRUE(tcpAccepts(settings.tcpListenPort));
  // An input's id contains its port, so the changed port is a different input. The id enabled
  // earlier does not cover it, and without this line "/after" would be dropped.
  transport.enableInput(transport.listInputs()[0]);
  sendDatagram(settings.listenPort, encodeOscPacket({"/after", {}, std::nullopt}));
  ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
  EXPECT_EQ(received.back().address, "/after");
  core::runUntilComplete(transport.send({"/again", {}, std::nullopt}, std::nullopt));
  // The output "t" stayed enabled through the pause, so the first send after it makes a sender
  // again.
  EXPECT_EQ(transport.senderCount(), 1u);
  close(listener);
}

TEST_F(OscTransportTest, RestartsRunInTurnAndOneThatCannotBindLeavesTheNextFreeToBind) {
  start();
  // Paused again before the restart has run: the restart binds nothing.
  transport.setPaused(true);
  transport.setPaused(false);
  transport.setPaused(true);
  // Gives the restart requested by the resume its turn, so that the port check afterwards means
  // something.
  core::runUntilComplete(core::sleepFor(20ms));
  EXPECT_TRUE(udpPortFree(settings.listenPort));

  // A restart whose port is taken fails its bind; the next one binds once the port is free.
  int squatter = socket(AF_INET, SOCK_DGRAM, 0);
  auto a = loopback(settings.listenPort);
  ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  transport.setPaused(false);
  core::runUntilComplete(core::sleepFor(20ms));
  EXPECT_EQ(transport.boundUdpPort(), 0);
  close(squatter);
  // Resuming alone would do nothing, since the transport is already unpaused; pausing first is
  // what brings about another restart.
  transport.setPaused(true);
  transport.setPaused(false);
  EXPECT_TRUE(waitFor([&] { return transport.boundUdpPort() == settings.listenPort; }));
}

// A TCP listener on loopback for a target, and the connections it accepted.
struct TargetListener {
  TargetListener() {
    port = freePort(SOCK_STREAM);
    // Non-blocking, because the transport connects from this same thread: a blocking accept would
    // stop the main loop that has to carry the connect forward.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    auto a = loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
  }
  // Closes the listener only; connections handed out by accepted() belong to the caller.
  ~TargetListener() { close(fd); }
  // The next connection made to it, or -1 after 3 s.
  int accepted() const {
    int peer = -1;
    waitFor([&] {
      // The guard keeps the first connection. waitFor calls the predicate again after success, and
      // a second accept would overwrite the descriptor with -1 or with another connection.
      if (peer < 0) peer = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
      return peer >= 0;
    });
    return peer;
  }
  int port = 0;
  int fd = -1;
};

TEST_F(OscTransportTest, AnEditedTcpTargetReconnectsAndALateConnectOfAClosedSenderIsClosed) {
  TargetListener first, second;
  settings.targets = {{"t", "Lights", "127.0.0.1", first.port, OscProtocol::tcp}};
  start();
  transport.enableOutput({"t", "t"});
  core::runUntilComplete(transport.send({"/one", {}, std::nullopt}, std::nullopt));
  const int toFirst = first.accepted();
  ASSERT_GE(toFirst, 0);

  // The target moves to another port: the old connection closes and the next send goes there.
  settings.targets[0].port = second.port;
  // The target keeps its id "t" and changes only its port, so a sender found by id alone would go
  // on using the old connection.
  core::runUntilComplete(transport.applySettings(settings));
  EXPECT_TRUE(closedByPeer(toFirst));
  close(toFirst);
  core::runUntilComplete(transport.send({"/two", {}, std::nullopt}, std::nullopt));
  const int toSecond = second.accepted();
  ASSERT_GE(toSecond, 0);
  close(toSecond);

  // A send starts connecting; the output is unticked before the connect has finished: the
  // connection it makes is closed, not kept by a sender nobody holds.
  settings.targets[0].port = first.port;
  core::runUntilComplete(transport.applySettings(settings));
  // Spawned rather than awaited, so that the output is disabled while the send is still under way.
  // Running the main loop between the two lines could let the connect finish and miss the case.
  core::spawn(transport.send({"/three", {}, std::nullopt}, std::nullopt));
  transport.disableOutput({"t", "t"});
  EXPECT_EQ(transport.senderCount(), 0u);
  const int late = first.accepted();
  ASSERT_GE(late, 0);
  EXPECT_TRUE(closedByPeer(late));
  close(late);
  // Checked again after the late connect has finished, which must not bring the sender back.
  EXPECT_EQ(transport.senderCount(), 0u);
}

TEST_F(OscTransportTest, OscdumpReceivesWhatIsSent) {
  if (!std::filesystem::exists("/usr/bin/oscdump")) GTEST_SKIP() << "liblo-tools is not installed";
  const int port = freePort(SOCK_DGRAM);
  const std::string out = ::testing::TempDir() + "/oscdump.txt";
  // Runs in the background, so the zero status only says that the shell started it. The -L option
  // makes oscdump write line by line, so the text reaches the file while it runs, and timeout ends
  // the process after 5 s.
  const std::string cmd = "timeout 5 /usr/bin/oscdump -L " + std::to_string(port) + " > " + out + " 2>&1 &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  settings.targets = {{"d", "Dump", "127.0.0.1", port, OscProtocol::udp}};
  start();
  transport.enableOutput({"d", "d"});
  std::string text;
  waitFor([&] {
    // Sent anew in each round, because a datagram that arrives before oscdump has bound its port
    // is lost.
    core::runUntilComplete(transport.send({"/tamberlo/playback", {OscArg::s("started"), OscArg::i(1)}, std::nullopt}, std::nullopt));
    core::runUntilComplete(core::sleepFor(100ms));
    FILE* f = fopen(out.c_str(), "r");
    if (!f) return false;
    char buf[512];
    // The file is read from its start each time, so the text of the last round has to go first.
    text.clear();
    while (fgets(buf, sizeof buf, f)) text += buf;
    fclose(f);
    return text.find("/tamberlo/playback") != std::string::npos;
  });
  // oscdump prints the address, the type tags and then the values with strings in quotes.
  // Searching for a part of the text ignores whatever else it prints and any repeated messages.
  EXPECT_NE(text.find("/tamberlo/playback si \"started\" 1"), std::string::npos) << text;
}

}  // namespace
}  // namespace qzv::controls
