// The connectivity hook over the platform's network monitor: NetworkManager's connectivity, here a
// python3-dbusmock NetworkManager on a private system bus, switched from full to none and back.
// Its own program: the network monitor is chosen once per process (GIO_USE_NETWORK_MONITOR).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cloud/sync_schedule/sync_hooks.h"

namespace qzv::cloud {
namespace {

// Runs the connectivity classes against a private D-Bus daemon and a mock NetworkManager, which
// GIO finds through environment variables set in the fixture. Those have to be set before the
// process first uses the system bus or the network monitor, since GIO keeps both. Changes arrive
// as D-Bus signals on the main context, so every wait on them goes through this loop, which turns
// the context without blocking until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

class NetworkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_file_test("/usr/bin/dbus-daemon", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "no dbus-daemon";
    GError* error = nullptr;
    // The session configuration lets a client own any bus name; the system one would refuse the
    // mock its name without a policy.
    bus_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "/usr/bin/dbus-daemon", "--session", "--nofork",
                            "--print-address=1", nullptr);
    ASSERT_TRUE(bus_) << error->message;
    auto* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
    gsize length = 0;
    // Blocks until the daemon prints its address, which also shows that it is listening.
    char* line = g_data_input_stream_read_line(out, &length, nullptr, &error);
    g_object_unref(out);
    ASSERT_TRUE(line);
    address_ = line;
    g_free(line);
    // Set before the mock starts, because the child inherits the environment and finds the private
    // bus through it.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
    g_setenv("GIO_USE_NETWORK_MONITOR", "networkmanager", TRUE);
    mock_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "/usr/bin/python3", "-m", "dbusmock", "--template",
                             "networkmanager", nullptr);
    ASSERT_TRUE(mock_) << error->message;
    // A connection of the test's own, apart from GIO's shared system bus connection, which
    // TearDown treats separately.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(connection_) << error->message;
    // Waits for the name to be owned; a monitor created earlier would find no NetworkManager. A
    // failed call gives null and counts as not yet owned.
    ASSERT_TRUE(spinUntil([&] {
      GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.NetworkManager"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      return owned == TRUE;
    }, 10000)) << "the mock NetworkManager did not start";
  }
  void TearDown() override {
    // The monitor's system bus connection would end the process when the private bus goes.
    if (GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(system, FALSE);
      g_object_unref(system);
    }
    if (connection_) g_object_unref(connection_);
    for (auto* p : {mock_, bus_}) {
      // TearDown also runs after a skipped or failed SetUp, when either process may be missing.
      if (!p) continue;
      g_subprocess_force_exit(p);
      // Waiting for the exit keeps a process from outlasting the test.
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
  }
  void setConnectivity(unsigned value) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.NetworkManager",
                                              "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock",
                                              "SetConnectivity", g_variant_new("(u)", value), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(r) << error->message;
    g_variant_unref(r);
  }

  GSubprocess* bus_ = nullptr;
  GSubprocess* mock_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::string address_;
};

TEST_F(NetworkMonitorTest, NoConnectivityIsNoneAndItsReturnFiresOneTrigger) {
  NetworkConnectivity connectivity;
  // The mock starts with full connectivity, which the later change to none relies on.
  EXPECT_TRUE(connectivity.online());
  std::vector<std::string> fired;
  // Declared after connectivity, so it is destroyed before the object it refers to.
  ConnectivityTriggerHook hook(connectivity, [] { return true; }, [&](SyncTrigger t) { fired.push_back(t.label()); });
  setConnectivity(1);  // NM_CONNECTIVITY_NONE
  ASSERT_TRUE(spinUntil([&] { return !connectivity.online(); }));
  EXPECT_EQ(connectivity.state(), std::vector<std::string>{"none"});
  // Losing the connection must not trigger a sync; only its return does.
  EXPECT_TRUE(fired.empty());
  setConnectivity(4);  // NM_CONNECTIVITY_FULL
  ASSERT_TRUE(spinUntil([&] { return connectivity.online(); }));
  // Comparing the whole list also catches a second trigger fired by this point.
  EXPECT_EQ(fired, std::vector<std::string>{"connectivity"});
}

}  // namespace
}  // namespace qzv::cloud
