// A desktop keyring of its own for one test: a private session bus (GIO's test bus, which
// activates nothing) and gnome-keyring-daemon's secret service on it, its login collection made and
// unlocked with a test password given on standard input; HOME and XDG_RUNTIME_DIR point into a
// fresh folder and DISPLAY is unset, so a locked collection refuses at once instead of prompting.
// A connection the process already had to another session bus is closed and forgotten first.
// The process's DBUS_SESSION_BUS_ADDRESS points at the bus until the session ends, and the
// environment is put back as it was then.
//
// libsecret keeps the process's connection to the bus after its service is dropped, so a later
// session of the same process would be handed that closed connection. A session made with
// `anotherFollows` therefore ends by closing and forgetting the connection (GIO's test bus waits up
// to 30 s for it to go, and says so when it does not): the next session's callers connect to their
// own bus. The last session of a process has a bus of its own that its end only stops.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qzv::cloud::e2ee::testing {

inline constexpr const char* kKeyringTestPassword = "keyring-test-password-7Qx";

class KeyringSession {
 public:
  // Whether the programs are installed (tests skip without them).
  static bool available() {
    return std::system("command -v dbus-daemon >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1 && "
                       "command -v secret-tool >/dev/null 2>&1 && command -v gdbus >/dev/null 2>&1") == 0;
  }

  explicit KeyringSession(bool anotherFollows = false) : anotherFollows_(anotherFollows) {
    for (const char* name : kSessionVariables) {
      const char* value = getenv(name);
      savedEnvironment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // The process's connection to a session bus made before (GIO keeps one per process, opened by
    // whatever asked first: an earlier test's web request reading the proxy settings) would carry
    // the keyring's callers to that bus, whose keyring may show a prompt and wait for it: libsecret's
    // service and that connection go first (GIO's test bus closes and forgets the connection when
    // it goes down).
    secret_service_disconnect();
    GTestDBus* before = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(before);
    g_test_dbus_down(before);
    g_object_unref(before);
    char pattern[] = "/tmp/qzv-keyring-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    setenv("HOME", folder_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A bus that activates nothing: no prompter can start, so a locked collection refuses at once.
    if (anotherFollows_) {
      // GIO's test bus, whose end forgets the process's connection to it.
      bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
      g_test_dbus_up(bus_);
    } else {
      std::FILE* config = std::fopen((folder_ / "bus.conf").c_str(), "w");
      if (!config) throw std::runtime_error("cannot write the bus configuration");
      std::fputs("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>",
                 config);
      std::fclose(config);
      const std::string bus = run("dbus-daemon --config-file=" + (folder_ / "bus.conf").string() +
                                  " --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null");
      const auto newline = bus.find('\n');
      if (newline == std::string::npos) throw std::runtime_error("dbus-daemon did not start");
      busPid_ = std::stoi(bus.substr(newline + 1));
      setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, newline).c_str(), 1);
    }
    run(std::string("printf '%s' '") + kKeyringTestPassword +
        "' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
    // The daemon forks before it owns its name on the bus: wait for it (5 s at most), then note
    // its process to end it with the session.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string pid = run(
          "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
          "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
      const auto digits = pid.find_first_of("0123456789");
      if (digits != std::string::npos) {
        keyringPid_ = std::stoi(pid.substr(digits));
        break;
      }
      usleep(50'000);
    }
    if (keyringPid_ <= 0) throw std::runtime_error("gnome-keyring-daemon did not take its name on the bus");
  }

  ~KeyringSession() {
    // The process's bus connection outlives the bus: its going away must not end the process.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
    // libsecret's service stands for this bus: the next session's callers make one for theirs.
    secret_service_disconnect();
    if (keyringPid_ > 0) kill(keyringPid_, SIGTERM);
    if (bus_) {
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
    if (busPid_ > 0) kill(busPid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    for (const auto& [name, value] : savedEnvironment_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // secret-tool's lookup of an item of the application's schema by name (empty: none).
  std::string lookup(const std::string& name) const {
    return run("secret-tool lookup name '" + name + "' 2>/dev/null");
  }
  void store(const std::string& name, const std::string& value) const {
    run("printf '%s' '" + value + "' | secret-tool store --label=test xdg:schema com.tamberlokorvel.Credentials name '" + name + "' 2>/dev/null");
  }
  // Locks the login collection; nothing can unlock it without a prompt, and none can show.
  void lockCollection() const {
    run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
        "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1");
  }
  const std::filesystem::path& folder() const { return folder_; }

  static std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
  }

 private:
  static constexpr const char* kSessionVariables[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "DISPLAY",
                                                      "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  std::map<std::string, std::optional<std::string>> savedEnvironment_;
  std::filesystem::path folder_;
  bool anotherFollows_ = false;
  GTestDBus* bus_ = nullptr;  // with anotherFollows
  int busPid_ = 0;            // without: a dbus-daemon of its own
  int keyringPid_ = 0;
};

}  // namespace qzv::cloud::e2ee::testing
