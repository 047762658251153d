// Wi-Fi sync over a real Avahi daemon: two installations of one account in a network namespace
// that the test makes (only "lo" with multicast, IPv4), with a system bus and an avahi-daemon of
// their own (tmpfs over /run/dbus and /run/avahi-daemon in a mount namespace of their own). Each
// announces its server through the daemon and finds the other by browsing; the tablet copies the
// stage laptop's take and score. The daemons are ended by their pids, and run in a process
// namespace of the test's, so that nothing outlives it; nothing leaves the network namespace.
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

struct Daemons {
  fs::path folder = fs::temp_directory_path() / ("qzv-avahi-lane-" + std::to_string(::getpid()));
  pid_t bus = 0;
  pid_t avahi = 0;
  bool start() {
    fs::create_directories(folder);
    {
      std::ofstream conf(folder / "avahi-daemon.conf");
      conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
              "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    if (!succeeds("ip link set lo up && ip link set lo multicast on && mkdir -p /run/dbus /run/avahi-daemon && "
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
    fs::remove_all(folder);
  }
};

void copyThroughTheDaemon() {
  Daemons daemons;
  ASSERT_TRUE(daemons.start());
  const fs::path base = daemons.folder / "devices";
  Installation stage{std::make_shared<AvahiBrowser>(), std::make_shared<AvahiRegistrar>(), base / "stage", "Stage Mac",
                     "device-stage"};
  Installation tablet{std::make_shared<AvahiBrowser>(), std::make_shared<AvahiRegistrar>(), base / "tablet", "Tablet",
                      "device-tablet"};
  const fs::path take = stage.root / "audio" / "take.flac";
  putFile(take, std::string(400000, 't') + "live take");
  const std::string sheet = "%PDF-1.4 the score";
  putFile(stage.root / "app/song_attachments/s2/original.pdf", sheet);
  const std::string sheetHash = sha256HexOfFileStream(stage.root / "app/song_attachments/s2/original.pdf");
  stage.setSongs({audioSong("s1", take.string()), sheetSong("s2", sheetHash, static_cast<std::int64_t>(sheet.size()))});
  tablet.setSongs({audioSong("s1", "/nowhere/take.flac"), sheetSong("s2", sheetHash, static_cast<std::int64_t>(sheet.size()))});
  stage.signIn("user-1", 5);
  tablet.signIn("user-1", 5);
  core::runUntilComplete(stage.lan->start());
  core::runUntilComplete(tablet.lan->start());
  // Each finds the other through the daemon (never itself), under its announced name.
  ASSERT_TRUE(spinUntil([&] { return tablet.lan->peers.state().size() == 1 && stage.lan->peers.state().size() == 1; },
                        std::chrono::seconds(20)));
  EXPECT_EQ(tablet.lan->peers.state()[0].name, "Stage Mac");
  EXPECT_EQ(stage.lan->peers.state()[0].name, "Tablet");
  EXPECT_EQ(tablet.lan->peers.state()[0].host, "127.0.0.1");
  ASSERT_TRUE(tablet.sync());
  const auto& result = *tablet.lan->client.state().result;
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.copied, 2);
  const auto synced = tablet.lan->syncedPathOf("s1");
  ASSERT_TRUE(synced);
  EXPECT_EQ(sha256HexOfFileStream(*synced), sha256HexOfFileStream(take));
  EXPECT_EQ(fileText(tablet.root / "app/song_attachments/s2/original.pdf"), sheet);
  // The laptop goes: its announcement is withdrawn and the tablet's list empties.
  stage.lan.reset();
  EXPECT_TRUE(spinUntil([&] { return tablet.lan->peers.state().empty(); }, std::chrono::seconds(20)));
  tablet.lan.reset();
  spinUntil([] { return false; }, std::chrono::milliseconds(50));
}

TEST(AvahiLane, TwoInstallationsFindEachOtherThroughTheDaemonAndCopyTheirFiles) {
  if (std::getenv(kInside)) {
    copyThroughTheDaemon();
    return;
  }
  if (geteuid() != 0 || !succeeds("command -v avahi-daemon > /dev/null && command -v dbus-daemon > /dev/null") ||
      !succeeds("unshare -n -m -p -f true > /dev/null 2>&1"))
    GTEST_SKIP() << "no avahi-daemon or no network namespaces here";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Inside, the test is the process namespace's first process. There the sanitizers' leak check
  // cannot stop the other threads (it reports leaks that are not), and an abort is a signal the
  // first process does not die of (the sanitizer's report then spins for ever): in a sanitizer
  // build the inner run checks no leaks and ends with an exit status on an error.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizers = asan ? " ASAN_OPTIONS='" + std::string(asan) + ":detect_leaks=0:abort_on_error=0'" : "";
  const std::string command = "unshare -n -m -p -f env" + sanitizers + " " + std::string(kInside) + "=1 '" + self +
                              "' --gtest_filter=AvahiLane.TwoInstallationsFindEachOtherThroughTheDaemonAndCopyTheirFiles";
  EXPECT_TRUE(succeeds(command));
}

}  // namespace
}  // namespace qzv::lan_sync
