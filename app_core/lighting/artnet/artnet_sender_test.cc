// The Art-Net sender against a UDP listener on loopback. Failures come from port 0, which the
// kernel refuses before anything leaves the socket (so even the broadcast address sends nothing).
#include "lighting/artnet/artnet_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/fake_clock.h"
#include "lighting/testing/artnet_peers.h"

namespace qzv::lighting::artnet {
namespace {

using core::runUntilComplete;
using namespace std::chrono_literals;


DmxFrame frameWith(std::uint8_t first, std::uint8_t last) {
  DmxFrame f{};
  f.front() = first;
  f.back() = last;
  return f;
}

class ArtNetSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    log = std::make_unique<testing::LogCapture>();
    probe = std::make_shared<testing::FakeConnectivityProbe>();
  }

  std::unique_ptr<ArtNetSender> sender(std::optional<std::string> destination, int port) {
    return std::make_unique<ArtNetSender>(std::move(destination), [this](int h) { health.push_back(h); }, probe, port,
                                          *clock);
  }

  // Sends and swallows the failure, as the engine's tick does.
  bool sendQuietly(ArtNetSender& s, std::int64_t universe = 0) {
    try {
      runUntilComplete(s.send(DmxFrame{}, universe));
      return true;
    } catch (...) {
      return false;
    }
  }

  int countLines(std::string_view needle) const { return log->count(needle); }

  core::FakeClock* clock = nullptr;
  std::unique_ptr<testing::LogCapture> log;
  std::shared_ptr<testing::FakeConnectivityProbe> probe;
  std::vector<int> health;
};

TEST_F(ArtNetSenderTest, DatagramsReachALoopbackListenerAndGarbageAtTheSenderChangesNothing) {
  testing::UdpListener listener;
  auto s = sender("127.0.0.1", listener.port());
  EXPECT_EQ(s->localPort(), std::nullopt);  // nothing bound before the first send
  runUntilComplete(s->send(frameWith(10, 20), 0));
  runUntilComplete(s->send(frameWith(30, 40), 1));
  ASSERT_TRUE(s->localPort());
  testing::sendGarbage(*s->localPort());  // the sender reads nothing
  runUntilComplete(s->send(frameWith(50, 60), 0));

  std::vector<std::vector<std::uint8_t>> got;
  for (int i = 0; i < 3; ++i) got.push_back(listener.receive());
  for (const auto& d : got) ASSERT_EQ(d.size(), kArtDmxSize);
  EXPECT_EQ((std::vector<int>{got[0][12], got[0][14], got[0][18], got[0][529]}), (std::vector<int>{1, 0, 10, 20}));
  EXPECT_EQ((std::vector<int>{got[1][12], got[1][14], got[1][18], got[1][529]}), (std::vector<int>{1, 1, 30, 40}));
  EXPECT_EQ((std::vector<int>{got[2][12], got[2][14], got[2][18], got[2][529]}), (std::vector<int>{2, 0, 50, 60}));
  EXPECT_EQ(health, std::vector<int>{0});
  EXPECT_EQ(countLines("sender bound"), 1);
  EXPECT_EQ(countLines("tx frame "), 1);  // the first frame only; the rest is counted
  EXPECT_EQ(probe->checks, 0);             // a unicast destination asks nothing

  clock->advance(10s);
  runUntilComplete(s->send(frameWith(1, 1), 1));
  EXPECT_EQ(countLines("tx frames"), 1);
  EXPECT_EQ(countLines("frames=3"), 1);
  runUntilComplete(s->dispose());
  EXPECT_EQ(countLines("sender disposed"), 1);
}

TEST_F(ArtNetSenderTest, FailuresAreLoggedFirstAndEvery200thStallAtTenRebindWithBackOffAndRecover) {
  testing::UdpListener listener;
  auto s = sender("127.0.0.1", 0);
  for (int i = 1; i <= 2; ++i) EXPECT_FALSE(sendQuietly(*s));
  EXPECT_TRUE(s->localPort());  // failures 1 and 2 keep the socket
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(s->localPort(), std::nullopt);  // the 3rd closes it
  EXPECT_EQ(s->rebindCount(), 1);
  for (int i = 4; i <= 9; ++i) EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(s->rebindCount(), 1);  // within 4 s of the first rebind
  EXPECT_TRUE(health.empty());
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(health, std::vector<int>{10});
  clock->advance(4s);
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(s->rebindCount(), 2);
  clock->advance(4s);  // the next one waits 8 s
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(s->rebindCount(), 2);
  for (int i = 13; i <= 200; ++i) EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(countLines("tx failed"), 2);
  EXPECT_EQ(countLines("consecutive=200"), 1);
  EXPECT_EQ(countLines("rebinding sender"), 1);
  EXPECT_EQ(s->consecutiveFailures(), 200);

  s->updateTarget("127.0.0.1", listener.port());
  runUntilComplete(s->send(frameWith(7, 7), 0));
  EXPECT_EQ(listener.receive()[18], 7);
  EXPECT_EQ(health, (std::vector<int>{10, 0}));
  EXPECT_EQ(countLines("tx recovered"), 1);
  EXPECT_EQ(countLines("after_drops=200"), 1);
  EXPECT_EQ(s->consecutiveFailures(), 0);
}

TEST_F(ArtNetSenderTest, ABroadcastWithoutNetworkTurnsBlindOnceAndBackWhenAnInterfaceComes) {
  probe->noNetwork = true;
  auto s = sender(std::string(kLimitedBroadcast), 0);  // port 0: refused before anything leaves
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_TRUE(s->blind());
  EXPECT_EQ(health, std::vector<int>{10});
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_EQ(probe->checks, 1);  // resolved again at most every 2 s
  EXPECT_EQ(countLines("output blind (no usable interface)"), 1);
  probe->noNetwork = false;
  probe->ipv4 = true;
  clock->advance(2s);
  EXPECT_FALSE(sendQuietly(*s));
  EXPECT_FALSE(s->blind());
  EXPECT_EQ(countLines("output no longer blind"), 1);
}

TEST_F(ArtNetSenderTest, TargetResolution) {
  struct Case {
    const char* destination;
    std::optional<bool> noNetwork;
    bool throwsCheck, ipv4, throwsListing;
    bool blind;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false, false, false},   // unicast: never blind, nothing asked
      {"255.255.255.255", true, false, true, false, true},
      {"255.255.255.255", false, false, false, false, true},  // no IPv4 interface
      {"255.255.255.255", false, false, true, false, false},
      {"255.255.255.255", std::nullopt, false, true, false, false},
      {"255.255.255.255", false, true, true, false, false},  // a failed check counts as connected
      {"255.255.255.255", false, false, false, true, false},  // a failed listing is not blind
  };
  for (const auto& c : cases) {
    testing::FakeConnectivityProbe p;
    p.noNetwork = c.noNetwork;
    p.throwOnCheck = c.throwsCheck;
    p.ipv4 = c.ipv4;
    p.throwOnListing = c.throwsListing;
    const auto target = runUntilComplete(resolveArtNetTarget(c.destination, p));
    EXPECT_EQ(target, (ArtNetTarget{c.destination, c.blind})) << c.destination << " " << c.ipv4;
  }
  EXPECT_EQ(countLines("connectivity check failed"), 1);
  EXPECT_EQ(countLines("interface enumeration failed"), 1);
}

TEST_F(ArtNetSenderTest, ADestinationThatIsNoAddressHoldsTheOutputUntilAValidOneIsSet) {
  testing::UdpListener listener;
  auto s = sender(parseArtNetDestination("lights.local"), listener.port());
  EXPECT_TRUE(s->held());
  runUntilComplete(s->send(frameWith(1, 2), 0));
  runUntilComplete(s->send(frameWith(1, 2), 0));
  EXPECT_EQ(s->localPort(), std::nullopt);  // nothing bound, nothing sent
  EXPECT_EQ(health, std::vector<int>{10});
  s->updateTarget("127.0.0.1", listener.port());
  EXPECT_EQ(health, (std::vector<int>{10, 0}));
  runUntilComplete(s->send(frameWith(3, 4), 0));
  const auto got = listener.receive();
  EXPECT_EQ(got[12], 1);  // the held frames took no sequence number
  EXPECT_EQ(got[18], 3);
}

// The platform's own check, in a network namespace of its own with nothing but loopback: the
// broadcast there is blind (and what is sent stays inside that namespace).
TEST_F(ArtNetSenderTest, ABroadcastInANamespaceWithoutNetworkIsBlind) {
  if (std::getenv("QZV_LIGHTING_IN_NETNS")) {
    auto system = std::make_shared<SystemConnectivityProbe>();
    ASSERT_FALSE(system->hasIpv4Interface());  // never sends where a network exists
    ArtNetSender s(std::string(kLimitedBroadcast), [this](int h) { health.push_back(h); }, system,
                   kDefaultArtNetPort, *clock);
    try {
      runUntilComplete(s.send(DmxFrame{}, 0));
    } catch (...) {
      // No route: counted; the blind state is what this checks.
    }
    EXPECT_TRUE(s.blind());
    EXPECT_EQ(health.front(), 10);
    return;
  }
  if (geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "unshare -n env QZV_LIGHTING_IN_NETNS=1 '" + self +
                              "' --gtest_filter=ArtNetSenderTest.ABroadcastInANamespaceWithoutNetworkIsBlind >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Outside judges of what goes on the wire: OLA's olad receives both universes as an Art-Net node
// and Wireshark's dissector (tshark) decodes the captured datagrams. They run in network and
// process namespaces of their own (everything they start ends with the namespace), on a veth
// pair with TEST-NET-1 addresses, olad as the user "nobody" (it refuses root).
std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

// Waits (at most 10 s) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

void checkPeersReadBothUniverses(ArtNetSender& s) {
  ASSERT_TRUE(succeeds("ip link set lo up && ip link add qzv0 type veth peer name qzv1 && "
                       "ip addr add 192.0.2.1/24 dev qzv0 && ip addr add 192.0.2.2/24 dev qzv1 && "
                       "ip link set qzv0 up && ip link set qzv1 up"));
  char olaFolder[] = "/tmp/qzv-olad-XXXXXX";
  char captureFolder[] = "/tmp/qzv-capture-XXXXXX";
  ASSERT_TRUE(mkdtemp(olaFolder) && mkdtemp(captureFolder));
  const std::string ola = olaFolder, capture = captureFolder;
  // Art-Net on the veth address only; ShowNet (which would take the other one) off.
  ASSERT_TRUE(succeeds("printf 'enabled = true\\nip = 192.0.2.1\\n' > " + ola + "/ola-artnet.conf && printf "
                       "'enabled = false\\n' > " + ola + "/ola-shownet.conf && chown -R nobody " + ola));
  ASSERT_TRUE(succeeds("setpriv --reuid=nobody --regid=nogroup --clear-groups olad -c " + ola + " > " + ola +
                       "/olad.log 2>&1 &"));
  ASSERT_TRUE(eventually([] { return succeeds("ola_dev_info > /dev/null 2>&1"); })) << outputOf("cat " + ola + "/olad.log");
  const auto devices = outputOf("ola_dev_info");
  const auto at = devices.find(": ArtNet");
  ASSERT_NE(at, std::string::npos) << devices;
  const auto device = devices.substr(devices.rfind("Device ", at) + 7, at - devices.rfind("Device ", at) - 7);
  // OLA takes an input port's Art-Net universe from the universe it is patched to.
  ASSERT_TRUE(succeeds("ola_patch -d " + device + " -p 0 -u 0 -i && ola_patch -d " + device + " -p 1 -u 1 -i"));
  ASSERT_TRUE(succeeds("tshark -i lo -f 'udp port 6454' -c 2 -a duration:20 -w " + capture + "/art.pcap > " +
                       capture + "/tshark.log 2>&1 &"));
  ASSERT_TRUE(eventually([&] { return outputOf("cat " + capture + "/tshark.log").find("Capture started") != std::string::npos; }))
      << outputOf("cat " + capture + "/tshark.log");

  runUntilComplete(s.send(frameWith(10, 20), 0));
  runUntilComplete(s.send(frameWith(30, 40), 1));

  const auto levels = [](int universe) {
    return outputOf("python3 -c \"import urllib.request; print(urllib.request.urlopen("
                    "'http://127.0.0.1:9090/get_dmx?u=" + std::to_string(universe) + "', timeout=2).read().decode())\"");
  };
  std::string first, second;
  EXPECT_TRUE(eventually([&] {
    first = levels(0);
    second = levels(1);
    return first.find("[10,0,") != std::string::npos && second.find("[30,0,") != std::string::npos;
  })) << first << second;
  EXPECT_NE(first.find(",20]"), std::string::npos) << first;  // channel 512
  EXPECT_NE(second.find(",40]"), std::string::npos) << second;

  ASSERT_TRUE(eventually([&] { return outputOf("cat " + capture + "/tshark.log").find("2 packets captured") != std::string::npos; }))
      << outputOf("cat " + capture + "/tshark.log");
  // Art-Net is found by its header, after the dissectors registered for either port; the sender's
  // port is the system's pick, and a few of those ports belong to other protocols (44818, 54328...):
  // port 6454 is decoded as Art-Net outright.
  EXPECT_EQ(outputOf("tshark -r " + capture + "/art.pcap -d udp.port==6454,artnet -T fields -E separator=, "
                     "-e artnet.header.id -e "
                     "artnet.header.opcode -e artnet.header.protver -e artnet.output.sequence -e "
                     "artnet.output.universe -e artnet.output.length -e udp.length 2>/dev/null"),
            "Art-Net,0x5000,14,1,0,512,538\nArt-Net,0x5000,14,1,1,512,538\n");
  std::filesystem::remove_all(ola);
  std::filesystem::remove_all(capture);
}

TEST_F(ArtNetSenderTest, OlaAndWiresharkReadWhatIsSent) {
  if (std::getenv("QZV_LIGHTING_PEERS_IN_NETNS")) {
    auto s = sender(parseArtNetDestination("192.0.2.1"), kDefaultArtNetPort);
    checkPeersReadBothUniverses(*s);
    return;
  }
  if (geteuid() != 0 || !succeeds("command -v olad tshark ola_patch setpriv > /dev/null") ||
      !succeeds("unshare -n -p -f true > /dev/null 2>&1"))
    GTEST_SKIP() << "needs root, network and process namespaces, olad and tshark";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto output = outputOf("unshare -n -p -f env QZV_LIGHTING_PEERS_IN_NETNS=1 '" + self +
                               "' --gtest_filter=ArtNetSenderTest.OlaAndWiresharkReadWhatIsSent 2>&1; echo exit=$?");
  EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}

}  // namespace
}  // namespace qzv::lighting::artnet
