// The sync hooks.
#include "cloud/sync_schedule/sync_hooks.h"

#include <gio/gio.h>

#include "cloud/engine/outbox_queries.h"
#include "core/required_parts.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

// ---- connectivity

NetworkConnectivity::NetworkConnectivity() : core::Notifier<std::vector<std::string>>({"other"}) {
  auto* monitor = g_network_monitor_get_default();
  // The default monitor is borrowed from GIO, so the hook takes its own reference, which the
  // destructor gives back.
  monitor_ = g_object_ref(monitor);
  handlers_[0] = g_signal_connect(monitor, "network-changed", G_CALLBACK(&NetworkConnectivity::changed), this);
  handlers_[1] =
      g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(&NetworkConnectivity::connectivityChanged), this);
  // The base notifier starts as "other", so this first reading corrects it when the device is
  // offline at construction.
  refresh();
}

NetworkConnectivity::~NetworkConnectivity() {
  // The handlers carry a raw `this`, so they are disconnected before the reference goes and the
  // object dies.
  for (auto id : handlers_)
    if (id) g_signal_handler_disconnect(monitor_, id);
  g_object_unref(monitor_);
}

void NetworkConnectivity::refresh() {
  auto* monitor = G_NETWORK_MONITOR(monitor_);
  const bool available = g_network_monitor_get_network_available(monitor);
  const auto connectivity = g_network_monitor_get_connectivity(monitor);
  // A network that reaches only local hosts counts as offline, while limited or captive-portal
  // connectivity still counts as online.
  const bool online = available && connectivity != G_NETWORK_CONNECTIVITY_LOCAL;
  // The notifier tells its watchers only of a kind that differs from the one it holds.
  set(std::vector<std::string>{online ? "other" : "none"});
}

bool NetworkConnectivity::online() const { return connectionKindsOnline(state()); }

void NetworkConnectivity::changed(void*, int, void* self) { static_cast<NetworkConnectivity*>(self)->refresh(); }
void NetworkConnectivity::connectivityChanged(void*, void*, void* self) {
  static_cast<NetworkConnectivity*>(self)->refresh();
}

// An empty list is offline, and one usable kind is enough: {"none", "other"} is online.
bool connectionKindsOnline(const std::vector<std::string>& kinds) {
  for (const auto& k : kinds)
    if (!isConnectivityNone(k)) return true;
  return false;
}

ConnectivityTriggerHook::ConnectivityTriggerHook(core::Notifier<std::vector<std::string>>& connectivity,
                                                 std::function<bool()> signedIn, FireTrigger fire)
    : signedIn_(core::required("connectivity hook", "signed-in check", std::move(signedIn))),
      fire_(core::required("connectivity hook", "trigger", std::move(fire))) {
  watches_.push_back(connectivity.watch([this](const std::vector<std::string>& kinds) { onKinds(kinds); }));
}

void ConnectivityTriggerHook::onKinds(const std::vector<std::string>& kinds) {
  const bool online = connectionKindsOnline(kinds);
  if (online && !wasOnline_ && signedIn_()) {
    diagnostics::logBasic("sync", "connectivity trigger fired");
    fire_(SyncTrigger::connectivity());
  }
  // Recorded even when nobody is signed in, so a network return during that time is used up and a
  // later sign-in does not fire it from here.
  wasOnline_ = online;
}

// ---- local writes

LocalWriteDebounce::LocalWriteDebounce(database::LibraryDatabase& database, std::function<bool()> databaseClosed,
                                       FireTrigger fire, core::Clock& clock)
    : databaseClosed_(core::required("local write debounce", "database-closed check", std::move(databaseClosed))),
      fire_(core::required("local write debounce", "trigger", std::move(fire))),
      clock_(clock) {
  query_ = pendingOutboxCountQuery(database);
  watch_ = query_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) onCount(static_cast<int>(*snapshot));
  });
}

// The watch goes first, so that no further count can arm the timer again after it is cancelled.
LocalWriteDebounce::~LocalWriteDebounce() {
  watch_.disconnect();
  timer_.cancel();
}

void LocalWriteDebounce::onCount(int count) {
  // Returns before `previous_` is updated, so the next count after the closure is compared with
  // the last one seen before it.
  if (databaseClosed_()) return;
  // Only growth restarts the delay. Counts 0, 3, 5, 2 arm at 3, restart at 5 and let the timer run
  // on at 2; a following 0 cancels it. As `previous_` starts at 0, rows already pending at the
  // first emission count as growth too.
  if (previous_ < count) {
    timer_.cancel();
    countAtArming_ = count;
    timer_.start(std::chrono::duration_cast<core::Clock::Duration>(kDelay), [this] { fired(); }, clock_);
  } else if (count == 0) {
    timer_.cancel();
  }
  previous_ = count;
}

void LocalWriteDebounce::fired() {
  if (previous_ != 0) {
    diagnostics::logBasic("sync", "local-write debounce trigger fired", {{"pending", static_cast<std::int64_t>(previous_)}});
    fire_(SyncTrigger::localWrite());
  } else {
    diagnostics::logAdvanced("sync", "local-write debounce: outbox drained before it fired",
                             {{"armed_with", static_cast<std::int64_t>(countAtArming_)}});
  }
}

// ---- account

AuthSyncHook::AuthSyncHook(Parts parts) : parts_(std::move(parts)) {
  core::requireParts("auth sync hook", {{"data key check", static_cast<bool>(parts_.dataKeyLoaded)},
                                  {"current user", static_cast<bool>(parts_.currentUser)},
                                  {"state load", static_cast<bool>(parts_.ensureLoaded)},
                                  {"trigger", static_cast<bool>(parts_.fire)},
                                  {"sheet uploads", static_cast<bool>(parts_.uploadSheets)}});
}

void AuthSyncHook::onUser(const std::optional<std::string>& userId) {
  if (!userId || userId->empty()) {
    // Forgetting the user lets the same account fire again when it signs back in; `anyUserSeen_`
    // stays set, so that sign-in is not a restore.
    lastUser_.reset();
    deferredUser_.reset();
    return;
  }
  if (userId == lastUser_) return;
  // Worked out before the fields below change. A restore needs the first user of this hook and no
  // busy state seen before it.
  const bool restore = !lastUser_ && !anyUserSeen_ && !seenLoading_;
  lastUser_ = userId;
  anyUserSeen_ = true;
  if (loading_) {
    deferredUser_ = userId;
    return;
  }
  deferredUser_.reset();
  fireFor(restore);
}

void AuthSyncHook::onServiceState(bool loading, bool failed) {
  loading_ = loading;
  if (loading) {
    seenLoading_ = true;
    return;
  }
  if (!deferredUser_) return;
  // Copied and cleared before the checks, so a deferred sign-in gets one chance: a failure,
  // another current user or a missing data key drops it.
  const auto deferred = *deferredUser_;
  deferredUser_.reset();
  if (failed) return;
  if (parts_.currentUser() != deferred) return;
  if (!parts_.dataKeyLoaded()) return;
  // Never a restore, since a user is deferred only after a busy state was seen.
  fireFor(false);
}

void AuthSyncHook::fireFor(bool restore) { lifetime_.spawn(fireAfterLoad(this, restore), "auth sync hook", "sync"); }

core::Task<void> AuthSyncHook::fireAfterLoad(AuthSyncHook* self, bool restore) {
  // The persisted state is loaded before the trigger fires, and the uploads start only after the
  // trigger was handed over.
  co_await self->parts_.ensureLoaded();
  self->parts_.fire(SyncTrigger::auth(restore));
  self->parts_.uploadSheets();
}

}  // namespace qzv::cloud
