// The long-lived hooks that turn outside events into sync requests: the network coming back
// (`ConnectivityTriggerHook` over `NetworkConnectivity`, the platform's GNetworkMonitor), a real
// account signing in or a session restored at launch (`AuthSyncHook`), and new outbox rows (the
// local-write debounce). Each fires its trigger without waiting for the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "cloud/sync_schedule/sync_trigger.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::database {
class LibraryDatabase;
struct SyncChangeLog;
template <class T>
class WatchedQuery;
}  // namespace qzv::database

namespace qzv::cloud {

using FireTrigger = std::function<void(SyncTrigger)>;

// The current connection kinds: ["none"] without a usable network, else ["other"] (the monitor
// does not tell Wi-Fi from cable). Reads the default GNetworkMonitor; main thread only.
class NetworkConnectivity : public core::Notifier<std::vector<std::string>> {
 public:
  NetworkConnectivity();
  ~NetworkConnectivity() override;
  bool online() const;
  // Reads the monitor again (also done on every change it reports).
  void refresh();

 private:
  static void changed(void* monitor, int available, void* self);
  static void connectivityChanged(void* monitor, void* property, void* self);
  void* monitor_ = nullptr;
  unsigned long handlers_[2] = {0, 0};
};

// Online when the kinds hold any other than "none".
bool connectionKindsOnline(const std::vector<std::string>& kinds);
// One reported kind says there is no network.
inline bool isConnectivityNone(std::string_view kind) { return kind == "none"; }

// Fires a connectivity trigger when the network comes back while a user is signed in; starts as
// online, so only a change from offline to online fires.
class ConnectivityTriggerHook {
 public:
  ConnectivityTriggerHook(core::Notifier<std::vector<std::string>>& connectivity, std::function<bool()> signedIn,
                          FireTrigger fire);
  void onKinds(const std::vector<std::string>& kinds);

 private:
  std::function<bool()> signedIn_;
  FireTrigger fire_;
  bool wasOnline_ = true;
  core::Connections watches_;
};

// Turns growth of the pending outbox into one local-write trigger per quiet period of 2 s.
class LocalWriteDebounce {
 public:
  static constexpr std::chrono::seconds kDelay{2};
  // `databaseClosed`: while true (the library closed or being replaced) nothing happens at all.
  LocalWriteDebounce(database::LibraryDatabase& database, std::function<bool()> databaseClosed, FireTrigger fire,
                     core::Clock& clock = core::clock());
  ~LocalWriteDebounce();
  // One emission of the pending outbox: its count.
  void onCount(int count);
  bool armed() const { return timer_.active(); }

 private:
  void fired();
  std::function<bool()> databaseClosed_;
  FireTrigger fire_;
  core::Clock& clock_;
  int previous_ = 0;
  int countAtArming_ = 0;
  core::Timer timer_;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> query_;
  sigc::connection watch_;
};

// Fires an auth trigger ("auth-restore" for the first account of a launch) when a real account
// signs in; a sign-in that completes while the account service is busy fires once it is idle, and
// only when a data key is loaded by then.
class AuthSyncHook {
 public:
  // Each is required.
  struct Parts {
    std::function<bool()> dataKeyLoaded;
    std::function<std::optional<std::string>()> currentUser;
    std::function<core::Task<void>()> ensureLoaded;
    FireTrigger fire;
    std::function<void()> uploadSheets;  // started with the trigger
  };
  explicit AuthSyncHook(Parts parts);
  void onUser(const std::optional<std::string>& userId);
  // The account service's state: busy (loading) or not, and whether it ended with an error.
  void onServiceState(bool loading, bool failed);

 private:
  void fireFor(bool restore);
  static core::Task<void> fireAfterLoad(AuthSyncHook* self, bool restore);
  Parts parts_;
  std::optional<std::string> lastUser_;
  bool anyUserSeen_ = false;
  bool seenLoading_ = false;
  bool loading_ = false;
  std::optional<std::string> deferredUser_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
