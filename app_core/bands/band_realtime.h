// The band watchers that live while the root screen is shown: the realtime subscriptions on
// "band_memberships:" + user id (memberships and line-ups) and "band_keys:" + user id, which only
// start syncs (own writes' echoes within the echo window start none; bursts collapse into one
// manual sync 400 ms after the last event), and the membership-loss watcher, which turns a band the
// user lost into own songs and removes it from this device. Each restarts for a new signed-in user
// and does nothing while signed out or while the band realtime service is gated off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/connection.h>

#include "cloud/backend/realtime_client.h"
#include "cloud/sync_schedule/sync_trigger.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

// `subscribeTableChanges`: the handler for every change of the table in schema "public", with the
// filters joined by ","; gives the channel back for further registrations.
cloud::RealtimeChannel& subscribeTableChanges(cloud::RealtimeChannel& channel, cloud::RealtimeChannel::Callback handler,
                                              const std::string& table, const std::vector<std::string>& filters = {});

// Whether the band realtime service may run (the remote service gate); the composition root
// registers the program's.
class BandRealtimeGate {
 public:
  static constexpr std::string_view kSeamName = "bands::BandRealtimeGate";
  virtual ~BandRealtimeGate() = default;
  virtual bool allowed() = 0;
};

// The bands whose leave is running on this device: the leave removes them itself, so the
// membership-loss watcher leaves them alone.
struct BandsBeingLeft {
  std::set<std::string> bandIds;
  static std::shared_ptr<BandsBeingLeft> create(core::Container&) { return std::make_shared<BandsBeingLeft>(); }
};

// What the handlers do beside reading the event: the sync triggers, the echo test, the key hand-out
// (only for a membership the server lists as active) and the user's id. The program's actions are
// `programBandRealtimeActions`; tests give their own.
struct BandRealtimeActions {
  std::function<void(cloud::SyncTrigger)> trigger;
  std::function<bool(const std::string& bandId)> isEcho;
  std::function<void(std::string bandId, std::string userId)> wrapForListedMember;
};
BandRealtimeActions programBandRealtimeActions(core::Container& container);

// The field of an event: the new record's value when it has the key, else the old record's.
std::optional<nlohmann::json> eventField(const cloud::PostgresChange& change, const std::string& key);

// `BandRealtime`: the two subscriptions' handlers (public for the tests that drive them).
class BandRealtime {
 public:
  static constexpr auto kDebounce = std::chrono::milliseconds(400);
  BandRealtime(BandRealtimeActions actions, core::Clock& clock = core::clock());
  ~BandRealtime();

  void onMembershipChange(const cloud::PostgresChange& change);
  void onLineUpChange(const cloud::PostgresChange& change);

  // Subscribing for the user (none: stops). Re-run when the user or the client changes. The
  // memberships' channel ("band_memberships:" + user id: memberships and line-up) and the band keys'
  // ("band_keys:" + user id) are subscribed and stopped each on its own; `subscribe` and `stop` do both.
  void subscribeMemberships(std::optional<std::string> userId, cloud::RealtimeClient* client);
  void subscribeBandKeys(std::optional<std::string> userId, cloud::RealtimeClient* client,
                         std::function<void(const cloud::PostgresChange&)> keyHandler);
  void stopMemberships();
  void stopBandKeys();
  void subscribe(std::optional<std::string> userId, cloud::RealtimeClient* client,
                 std::function<void(const cloud::PostgresChange&)> keyHandler);
  void stop();
  const std::optional<std::string>& userId() const { return userId_; }

 private:
  bool ignoreOwnEcho(const std::string& bandId, std::string_view table);
  BandRealtimeActions actions_;
  core::Clock& clock_;
  core::Debouncer debounce_{kDebounce};
  std::optional<std::string> userId_;
  cloud::RealtimeClient* client_ = nullptr;
  std::optional<std::string> keysUserId_;
  cloud::RealtimeClient* keysClient_ = nullptr;
  std::shared_ptr<cloud::RealtimeChannel> memberships_, keys_;
  core::Lifetime lifetime_;
};

// `BandMembershipLossWatcher`: the user's active memberships; the first list after a (new) user is
// the baseline; a band that leaves a later list is turned into own songs, then removed from this
// device (both awaited in that order), unless its leave runs here.
class BandMembershipLossWatcher {
 public:
  using Removal = std::function<core::Task<void>(std::string bandId)>;
  BandMembershipLossWatcher(database::LibraryDatabase& database, Removal removal);
  ~BandMembershipLossWatcher();
  void follow(std::optional<std::string> userId, const std::set<std::string>* beingLeft = nullptr);
  // Handles one list (public for the tests): the dropped band ids, each removal started.
  std::vector<std::string> onList(const std::vector<database::BandAccountMembership>& list);
  void stop();

 private:
  database::LibraryDatabase& database_;
  Removal removal_;
  std::optional<std::string> userId_;
  const std::set<std::string>* beingLeft_ = nullptr;
  std::shared_ptr<database::WatchedQuery<std::vector<database::BandAccountMembership>>> query_;
  sigc::connection watch_;
  std::set<std::string> last_;
  bool taken_ = false;
  core::Lifetime lifetime_;
};

// `OwnerLineUpGuard`: every live band the user owns gets the owner's line-up entry (account role
// "owner", placed last) once per user, the own artist made first when missing; a failed attempt is
// tried again at the next change of the bands.
class OwnerLineUpGuard {
 public:
  using EnsureEntry = std::function<core::Task<void>(std::string userId, std::string bandId)>;
  OwnerLineUpGuard(database::LibraryDatabase& database, EnsureEntry ensure);
  ~OwnerLineUpGuard();
  void follow(std::optional<std::string> userId);
  // One bands list (public for the tests): the bands whose entry is ensured now.
  std::vector<std::string> onBands(const std::vector<database::Band>& bands);

  // `ensureOwnerEntry` on the database thread: true when an entry was added.
  static bool ensureOwnerEntryOn(database::Connection& db, const std::string& userId, const std::string& bandId,
                                 const std::string& displayName, const std::optional<std::string>& email);

 private:
  database::LibraryDatabase& database_;
  EnsureEntry ensure_;
  std::optional<std::string> userId_;
  std::set<std::string> handled_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> query_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// The program's watchers, kept alive while the root screen is shown: they follow the signed-in
// user, the backend client and the band realtime gate.
class BandWatchers {
 public:
  explicit BandWatchers(core::Container& container);
  ~BandWatchers();
  void start();

 private:
  void refresh();
  core::Container& container_;
  BandRealtime realtime_;
  BandMembershipLossWatcher loss_;
  OwnerLineUpGuard owner_;
  sigc::connection userWatch_, clientWatch_;
};

}  // namespace qzv::bands
