// Avahi without a daemon to talk to: the announcement fails with an error (the server then serves
// unannounced), and so does the browse. Nothing is sent on any network.
#include "lan_sync/avahi_registrar.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/task.h"
#include "lan_sync/avahi_browser.h"

namespace qzv::lan_sync {
namespace {

TEST(AvahiRegistrarTest, WithoutADaemonTheAnnouncementAndTheBrowseFail) {
  // A system bus that does not exist: the client library cannot reach any daemon.
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qzv-test-bus", 1);
  AvahiRegistrar registrar;
  EXPECT_ANY_THROW(core::runUntilComplete(registrar.announce("Stage laptop", kLanServiceType, 4711, {{"version", "3"}})));
  // The browse fails the same way (discovery then backs off and tries again).
  AvahiBrowser browser;
  EXPECT_ANY_THROW(core::runUntilComplete(browser.browse(kLanServiceType, [](const MdnsServiceEvent&) {}, [](std::exception_ptr) {})));
  if (previous) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace qzv::lan_sync
