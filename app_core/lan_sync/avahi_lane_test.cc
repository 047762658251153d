// Wi-Fi sync over real Avahi daemons, in network namespaces that the tests make (IPv4 only), each
// with a system bus and an avahi-daemon of its own (tmpfs over /run/dbus and /run/avahi-daemon in
// a mount namespace of its own). The first lane: two installations of one account in one
// namespace, over "lo" with multicast. The second: two namespaces joined by a veth pair on
// 198.18.0.0/24 (no route out), one installation and one daemon in each, as two devices on one
// Wi-Fi. Each announces its server through its daemon and finds the other by browsing; the tablet
// copies the stage laptop's take and score. The daemons are ended by their pids, and run in a
// process namespace of the test's, so that nothing outlives it; nothing leaves the namespaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lan_sync/avahi_browser.h"
#include "lan_sync/avahi_registrar.h"
#include "lan_sync/lan_sync_assembly.h"
#include "lan_sync/testing/scripted_network.h"

namespace qzv::lan_sync {
namespace {

using namespace testing;

constexpr const char* kInside = "QZV_LAN_AVAHI_LANE";

bool succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

// A number read from a file that a daemon writes, waited for at most 10 s; 0 when it never came.
pid_t pidFromFile(const fs::path& file) {
  pid_t pid = 0;
  spinUntil([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // In the test's own process namespace the daemons that forked away are this process's children
  // (it is the namespace's first process): reaped here, at most 5 s.
  spinUntil([pid] {
    ::waitpid(pid, nullptr, WNOHANG);
    return ::kill(pid, 0) != 0;
  }, std::chrono::seconds(5));
}

// A system bus and an avahi-daemon answering on one interface (with a host name of its own: the
// daemons of the veth lane share the machine's name otherwise, and one would rename itself).
// Its folder is named by the side too: each side of the veth lane is process 1 of its namespace.
struct Daemons {
  explicit Daemons(const std::string& side = "lane") : folder(fs::temp_directory_path() / ("qzv-avahi-" + side + "-" + std::to_string(::getpid()))) {}
  fs::path folder;
  pid_t bus = 0;
  pid_t avahi = 0;
  bool start(const std::string& interface = "lo", const std::string& hostName = "") {
    fs::create_directories(folder);
    {
      std::ofstream conf(folder / "avahi-daemon.conf");
      conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << interface << "\nenable-dbus=yes\n"
           << (hostName.empty() ? "" : "host-name=" + hostName + "\n")
           << "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    if (!succeeds("ip link set lo up && ip link set " + interface + " multicast on && mkdir -p /run/dbus /run/avahi-daemon && "
                  "mount -t tmpfs tmpfs /run/dbus && mount -t tmpfs tmpfs /run/avahi-daemon"))
      return false;
    if (!succeeds("dbus-daemon --system --fork --print-pid > '" + (folder / "bus.pid").string() + "'")) return false;
    bus = pidFromFile(folder / "bus.pid");
    if (!spinUntil([] { return fs::exists("/run/dbus/system_bus_socket"); })) return false;
    if (!succeeds("avahi-daemon -f '" + (folder / "avahi-daemon.conf").string() +
                  "' --no-drop-root --no-rlimits --no-chroot -D > /dev/null 2>&1"))
      return false;
    avahi = pidFromFile("/run/avahi-daemon/pid");
    // Ready once it answers on the bus.
    return spinUntil([] { return succeeds("avahi-daemon -c > /dev/null 2>&1"); });
  }
  ~Daemons() {
    endProcess(avahi);
    endProcess(bus);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// The stage laptop's take and score, and the songs that list them.
const std::string kTake = std::string(400000, 't') + "live take";
const std::string kSheet = "%PDF-1.4 the score";

void offerTakeAndScore(Installation& stage) {
  const fs::path take = stage.root / "audio" / "take.flac";
  putFile(take, kTake);
  putFile(stage.root / "app/song_attachments/s2/original.pdf", kSheet);
  const std::string sheetHash = sha256HexOfFileStream(stage.root / "app/song_attachments/s2/original.pdf");
  stage.setSongs({audioSong("s1", take.string()), sheetSong("s2", sheetHash, static_cast<std::int64_t>(kSheet.size()))});
}

void wantTakeAndScore(Installation& tablet) {
  // The score's hash as the song's pointer holds it (the file itself is what the tablet lacks).
  const fs::path scratch = tablet.root / "score-as-sent.pdf";
  putFile(scratch, kSheet);
  const std::string sheetHash = sha256HexOfFileStream(scratch);
  fs::remove(scratch);
  tablet.setSongs({audioSong("s1", "/nowhere/take.flac"), sheetSong("s2", sheetHash, static_cast<std::int64_t>(kSheet.size()))});
}

// The tablet's run copied both files, byte for byte.
void expectTakeAndScoreCopied(Installation& tablet) {
  const auto& result = *tablet.lan->lanSyncClient.state().result;
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.copied, 2);
  const auto synced = tablet.lan->lanSyncedPathProvider("s1");
  ASSERT_TRUE(synced);
  EXPECT_EQ(fileText(*synced), kTake);
  EXPECT_EQ(fileText(tablet.root / "app/song_attachments/s2/original.pdf"), kSheet);
}

// This test binary again, inside fresh mount and process namespaces (`prefix` may enter a network
// namespace first), running one test with the given variables. Inside, the test is the process
// namespace's first process. There the sanitizers' leak check cannot stop the other threads (it
// reports leaks that are not), and an abort is a signal the first process does not die of (the
// sanitizer's report then spins for ever): in a sanitizer build the inner run checks no leaks and
// ends with an exit status on an error.
std::string innerRun(const std::string& prefix, bool ownNetwork, const std::string& variables, const std::string& test) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizers = asan ? " ASAN_OPTIONS='" + std::string(asan) + ":detect_leaks=0:abort_on_error=0'" : "";
  return prefix + "unshare " + (ownNetwork ? "-n " : "") + "-m -p -f env" + sanitizers + " " + variables + " '" + self +
         "' --gtest_filter=AvahiLane." + test;
}

bool daemonsAndNamespacesHere() {
  return geteuid() == 0 && succeeds("command -v avahi-daemon > /dev/null && command -v dbus-daemon > /dev/null") &&
         succeeds("unshare -n -m -p -f true > /dev/null 2>&1");
}

void copyThroughTheDaemon() {
  Daemons daemons;
  ASSERT_TRUE(daemons.start());
  const fs::path base = daemons.folder / "devices";
  Installation stage{std::make_shared<AvahiBrowser>(), std::make_shared<AvahiRegistrar>(), base / "stage", "Stage Mac",
                     "device-stage"};
  Installation tablet{std::make_shared<AvahiBrowser>(), std::make_shared<AvahiRegistrar>(), base / "tablet", "Tablet",
                      "device-tablet"};
  offerTakeAndScore(stage);
  wantTakeAndScore(tablet);
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  core::runUntilComplete(stage.lan->start());
  core::runUntilComplete(tablet.lan->start());
  // Each finds the other through the daemon (never itself), under its announced name.
  ASSERT_TRUE(spinUntil([&] { return tablet.lan->lanPeersProvider.state().size() == 1 && stage.lan->lanPeersProvider.state().size() == 1; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(tablet.lan->lanPeersProvider.state()[0].name, "Stage Mac");
  EXPECT_EQ(stage.lan->lanPeersProvider.state()[0].name, "Tablet");
  EXPECT_EQ(tablet.lan->lanPeersProvider.state()[0].host, "127.0.0.1");
  ASSERT_TRUE(tablet.sync());
  expectTakeAndScoreCopied(tablet);
  // The laptop goes: its announcement is withdrawn and the tablet's list empties.
  stage.lan.reset();
  EXPECT_TRUE(spinUntil([&] { return tablet.lan->lanPeersProvider.state().empty(); }, std::chrono::seconds(20)));
  tablet.lan.reset();
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
}

TEST(AvahiLane, TwoInstallationsFindEachOtherThroughTheDaemonAndCopyTheirFiles) {
  if (std::getenv(kInside)) {
    copyThroughTheDaemon();
    return;
  }
  if (!daemonsAndNamespacesHere()) GTEST_SKIP() << "no avahi-daemon or no network namespaces here";
  EXPECT_TRUE(succeeds(innerRun("", true, std::string(kInside) + "=1", "TwoInstallationsFindEachOtherThroughTheDaemonAndCopyTheirFiles")));
}

// The veth lane: each side runs as a process of its own in its network namespace; they meet only
// over the veth pair. The tablet writes "copied" into the shared folder when its run is checked;
// the stage laptop serves until then (at most 60 s).
constexpr const char* kVethRole = "QZV_LAN_VETH_ROLE";
constexpr const char* kVethFolder = "QZV_LAN_VETH_FOLDER";
constexpr const char* kVethTest = "TwoNamespacesJoinedByAVethFindEachOtherAndCopyAcrossIt";

void runVethSide(const std::string& role, const fs::path& shared) {
  const bool stageSide = role == "stage";
  Daemons daemons(role);
  ASSERT_TRUE(daemons.start(stageSide ? "qzv-va" : "qzv-vb", stageSide ? "qzv-stage" : "qzv-tablet"));
  Installation device{std::make_shared<AvahiBrowser>(), std::make_shared<AvahiRegistrar>(), daemons.folder / "device",
                      stageSide ? "Stage Mac" : "Tablet", stageSide ? "device-stage" : "device-tablet", "0.0.0.0"};
  if (stageSide) {
    offerTakeAndScore(device);
  } else {
    wantTakeAndScore(device);
  }
  device.signIn("user-1", 5);
  core::runUntilComplete(device.lan->start());
  // The other device, at its address on the veth.
  ASSERT_TRUE(spinUntil([&] { return device.lan->lanPeersProvider.state().size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(device.lan->lanPeersProvider.state()[0].name, stageSide ? "Tablet" : "Stage Mac");
  EXPECT_EQ(device.lan->lanPeersProvider.state()[0].host, stageSide ? "198.18.0.2" : "198.18.0.1");
  if (stageSide) {
    EXPECT_TRUE(spinUntil([&] { return fs::exists(shared / "copied"); }, std::chrono::seconds(60)));
  } else {
    ASSERT_TRUE(device.sync());
    expectTakeAndScoreCopied(device);
    std::ofstream(shared / "copied") << "";
  }
  device.lan.reset();
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
}

// Two named network namespaces of the test's, joined by a veth pair; deleted (and the pair with
// them) at the end.
struct VethLane {
  std::string a = "qzv-lane-a-" + std::to_string(::getpid());
  std::string b = "qzv-lane-b-" + std::to_string(::getpid());
  bool made = false;
  bool make() {
    if (!succeeds("ip netns add " + a + " 2>/dev/null")) return false;
    if (!succeeds("ip netns add " + b + " 2>/dev/null")) {
      succeeds("ip netns del " + a);
      return false;
    }
    made = true;
    return succeeds("ip -n " + a + " link add qzv-va type veth peer name qzv-vb netns " + b + " && " +
                    "ip -n " + a + " addr add 198.18.0.1/24 dev qzv-va && ip -n " + b + " addr add 198.18.0.2/24 dev qzv-vb && " +
                    "ip -n " + a + " link set qzv-va up && ip -n " + b + " link set qzv-vb up");
  }
  ~VethLane() {
    if (!made) return;
    succeeds("ip netns del " + a + " 2>/dev/null");
    succeeds("ip netns del " + b + " 2>/dev/null");
  }
};

TEST(AvahiLane, TwoNamespacesJoinedByAVethFindEachOtherAndCopyAcrossIt) {
  if (const char* role = std::getenv(kVethRole)) {
    const char* shared = std::getenv(kVethFolder);
    ASSERT_NE(shared, nullptr);
    runVethSide(role, shared);
    return;
  }
  if (!daemonsAndNamespacesHere()) GTEST_SKIP() << "no avahi-daemon or no network namespaces here";
  VethLane lane;
  if (!lane.make()) {
    if (!lane.made) GTEST_SKIP() << "named network namespaces cannot be made here";
    FAIL() << "the veth pair could not be set up";
  }
  const fs::path shared = fs::temp_directory_path() / ("qzv-veth-lane-" + std::to_string(::getpid()));
  fs::create_directories(shared);
  const auto side = [&](const std::string& role, const std::string& ns) {
    return "timeout -k 5 120 " + innerRun("ip netns exec " + ns + " ", false,
                                          std::string(kVethRole) + "=" + role + " " + kVethFolder + "='" + shared.string() + "'",
                                          kVethTest) +
           " > '" + (shared / (role + ".log")).string() + "' 2>&1";
  };
  // Both sides at once; the lane passes when both pass.
  const bool passed = succeeds("( " + side("stage", lane.a) + " ) & stage=$!; " + side("tablet", lane.b) +
                               "; tablet=$?; wait $stage; [ $? -eq 0 ] && [ $tablet -eq 0 ]");
  if (!passed) {
    for (const char* role : {"stage", "tablet"}) ADD_FAILURE() << role << ":\n" << fileText(shared / (std::string(role) + ".log"));
  }
  fs::remove_all(shared);
}

}  // namespace
}  // namespace qzv::lan_sync
