// The live session of each band as rows of the backend: `LiveSessionNotifier` holds the band's
// active row of band_live_sessions (seeded at its build, then followed through the table-change
// channel "band_live:" + band id, refreshed at most every 2 s) and turns each new row into this
// device's role (`reconcileRole`: leading or not, a lead handed over, the end of participation);
// it makes the leader's writes (state, set-list cursor, heartbeat, a claimed lead), the
// participant's join, heartbeat and leave (`upsertParticipant`), and the leader probe.
// `LiveParticipantsNotifier` and `LiveLeadRequestsNotifier` hold the session's participants and
// pending lead requests. `LiveSessions` is the per-band family of the three; `liveSessionBlocksEdits`
// is the gate that keeps a follower from changing songs. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}
namespace qzv::cloud {
class BackendClient;
class RealtimeChannel;
}  // namespace qzv::cloud

namespace qzv::live {

class LiveStatusLogThrottle;

// A backend refusal by the row access rules ("42501").
bool isLeaderWriteRefused(std::exception_ptr error);
// The backend has no participants table ("PGRST205" naming band_live_session_participants).
bool isParticipantsTableMissing(std::exception_ptr error);
// Sets a boolean notifier to false; gives false.
bool setBoolFalse(core::Notifier<bool>& flag);

// The process-wide flags and ids of live sessions: whether the participants table exists (false
// for the rest of the run once it is missing), this device's id once known, and the session whose
// lead this user asked for.
struct LiveSessionFlags {
  core::Notifier<bool> participantsTableAvailable{true};
  core::Notifier<std::optional<std::string>> deviceId;
  core::Connections watches;  // the linked-audio switch follows the followed band
  static std::shared_ptr<LiveSessionFlags> create(core::Container&) { return std::make_shared<LiveSessionFlags>(); }
};
core::Notifier<bool>& liveParticipantsTableAvailableProvider(core::Container& container);

struct LiveParticipant {
  std::string userId;
  std::int64_t updatedAtMicros = 0;
  bool operator==(const LiveParticipant&) const = default;
};

struct LiveLeadRequest {
  std::string id;
  std::string requesterUserId;
  bool operator==(const LiveLeadRequest&) const = default;
};

// What the notifiers reach outside themselves; the program's come from the container
// (`programLiveSessionEnv`), tests give their own where they must.
struct LiveSessionEnv {
  std::function<std::shared_ptr<cloud::BackendClient>()> client;  // none until set up
  std::function<std::optional<std::string>()> userId;
  std::function<bool()> hasUsableSession;
  std::function<std::optional<std::string>()> deviceId;
  core::Notifier<std::optional<std::string>>* leadingBandId = nullptr;
  core::Notifier<std::optional<std::string>>* followingBandId = nullptr;
  core::Notifier<bool>* participantsTableAvailable = nullptr;
  // Publishes the band's songs (the leader's set-list entry moved); started, not awaited.
  std::function<void(std::string bandId, std::string reason)> publishBandSongs;
  // Pushes this device's changes that wait in the outbox (an entry the leader moved onto before
  // the server held it); awaited.
  std::function<core::Task<void>()> pushPending;
};
LiveSessionEnv programLiveSessionEnv(core::Container& container);

class LiveSessionNotifier : public core::Notifier<std::optional<BandLiveSessionRow>> {
 public:
  static constexpr std::chrono::seconds kRefreshInterval{2};
  static constexpr std::chrono::seconds kParticipantHeartbeat{5};
  static constexpr std::chrono::seconds kProbeReuse{6};

  LiveSessionNotifier(std::string bandId, LiveSessionEnv env, core::Clock& clock = core::clock());
  ~LiveSessionNotifier() override;

  const std::string& bandId() const { return bandId_; }
  // The seed: the active row (or none) and the row-change channel.
  core::Task<void> build();
  bool built() const { return built_; }
  // Completes once the first build has ended.
  core::Task<void> whenBuilt();

  core::Task<std::optional<BandLiveSessionRow>> loadActiveRow();
  core::Task<void> refreshRow(bool force = false);
  void applyRow(std::optional<BandLiveSessionRow> row);
  void reconcileRole(const std::optional<BandLiveSessionRow>& previous, const BandLiveSessionRow& row);
  void endParticipation(const std::optional<std::string>& sessionId);
  void onRowChange(const std::string& eventType, const Json& newRecord);

  // The leader's writes.
  core::Task<void> writePhase(BandLiveSessionPhase phase);
  core::Task<void> leaderHeartbeat();
  core::Task<void> reloadRoleAfterRefusal(std::string write);
  core::Task<void> claimHandedOverLead(std::string sessionId, std::string userId, std::string deviceId);
  core::Task<bool> setlistBelongsToBand(std::string setlistId);
  core::Task<bool> entryIsBandVisible(std::string setlistId, std::string entryId);
  core::Task<void> followSetlistSelection(std::string setlistId, std::optional<std::string> entryId);
  core::Task<void> updateEntry(std::string setlistId, std::string entryId);

  // Taking part.
  core::Task<void> join();
  core::Task<void> upsertParticipant(std::string sessionId, std::string userId);
  core::Task<void> participantHeartbeat();
  core::Task<void> leave();
  void startParticipantHeartbeat(const std::string& sessionId);
  void stopParticipantHeartbeat();
  std::optional<std::string> heartbeatSessionId() const { return heartbeatSessionId_; }
  void logHeartbeatSkipped(const std::string& reason);

  // Whether the leader is alive: a probe at most every 6 s (one at a time), else the held row.
  core::Task<bool> probeLeader();
  core::Task<bool> runLeaderProbe();

  // The session this user asked to take the lead of (set by the lead-request flow).
  void setPendingHandover(std::optional<std::string> sessionId) { pendingHandoverSessionId_ = std::move(sessionId); }

  // Drops the channel and timers (the signed-in user changed, or the family ends).
  void dispose();
  // True while the last read of the row failed.
  core::Notifier<bool>& loadFailed() { return loadFailed_; }

 private:
  std::shared_ptr<cloud::BackendClient> client() const;
  bool leadsHeldRow() const;
  void subscribeRowChanges();
  core::Task<void> participantHeartbeatTick();

  std::string bandId_;
  LiveSessionEnv env_;
  core::Clock& clock_;
  bool built_ = false;
  bool disposed_ = false;
  std::vector<core::Completer<void>> builtWaiters_;
  std::optional<core::Clock::TimePoint> lastLoadAt_;
  core::Timer refreshTimer_;
  core::Timer heartbeatTimer_;
  std::optional<std::string> heartbeatSessionId_;
  std::optional<std::string> pendingHandoverSessionId_;
  std::optional<core::Clock::TimePoint> lastHeartbeatOkLog_, lastParticipantOkLog_, lastSkipLogAt_, lastTickLogAt_;
  std::string lastSkipReason_;
  std::uint64_t entryUpdates_ = 0;  // the leader's entry updates begun, the latest one wins
  std::optional<core::Clock::TimePoint> lastProbeAt_;
  std::optional<core::Completer<bool>> probeInFlight_;
  std::shared_ptr<cloud::RealtimeChannel> rowChannel_;
  std::unique_ptr<LiveStatusLogThrottle> rowStatusLog_;
  core::Notifier<bool> loadFailed_{false};
  core::Lifetime lifetime_;
};

// A list that belongs to the band's current session: fetched when the session is known, followed
// through a table-change channel of its own ("<prefix><band id>:<session id>" on `table`, filtered
// by the session) with one fetch `debounce` after the last change of a burst, polled when `poll`
// is set, and built again for a new session of the band. The participants and the lead requests
// are the two kinds.
template <class Item>
class LiveSessionList : public core::Notifier<std::vector<Item>> {
 public:
  struct Kind {
    std::string topicPrefix;
    std::string table;
    std::chrono::milliseconds debounce;
    std::optional<std::chrono::seconds> poll;
    std::string name;  // of its tasks, "live participants"
  };
  LiveSessionList(Kind kind, LiveSessionNotifier& session, LiveSessionEnv env, core::Clock& clock);
  ~LiveSessionList() override;

  core::Task<void> build();
  virtual core::Task<std::vector<Item>> fetch(std::string sessionId) = 0;
  // A table change: one fetch `debounce` after the last of a burst.
  void onChange();
  int fetches() const { return fetches_; }
  void dispose();
  // True while the last read of the list failed.
  core::Notifier<bool>& loadFailed() { return loadFailed_; }

 protected:
  // Whether the backend has the list's table (false: an empty list, no channel).
  virtual bool available() const { return true; }
  // A fetched list, before it becomes the state; `source` is "build", "realtime" or "poll".
  virtual void fetched(const std::vector<Item>&, const std::string& /*sessionId*/, const char* /*source*/) {}
  virtual void refetchFailed(const std::string& sessionId, const char* source, std::exception_ptr error) = 0;
  std::shared_ptr<cloud::BackendClient> client() const { return env_.client ? env_.client() : nullptr; }

  LiveSessionNotifier& session_;
  LiveSessionEnv env_;
  core::Clock& clock_;
  int fetches_ = 0;

 private:
  core::Task<void> refetch(const char* source);
  Kind kind_;
  std::optional<std::string> sessionId_;
  core::Timer debounce_;
  core::Timer poll_;
  std::shared_ptr<cloud::RealtimeChannel> channel_;
  sigc::connection rowWatch_;
  bool started_ = false;  // the first build read the session
  core::Notifier<bool> loadFailed_{false};
  core::Lifetime lifetime_;
};

// The participants of the band's session (user id order), polled every 12 s; an account counts as
// offline 45 s after its last heartbeat, and each change of that is logged.
class LiveParticipantsNotifier : public LiveSessionList<LiveParticipant> {
 public:
  static constexpr std::chrono::milliseconds kDebounce{150};
  static constexpr std::chrono::seconds kPoll{12};
  LiveParticipantsNotifier(LiveSessionNotifier& session, LiveSessionEnv env, core::Clock& clock = core::clock());
  core::Task<std::vector<LiveParticipant>> fetch(std::string sessionId) override;
  void logOnlineChanges(const std::vector<LiveParticipant>& list, const std::string& sessionId, const char* source);

 private:
  bool available() const override;
  void fetched(const std::vector<LiveParticipant>& list, const std::string& sessionId, const char* source) override;
  void refetchFailed(const std::string& sessionId, const char* source, std::exception_ptr error) override;
  std::map<std::string, bool> offline_;
};

// The session's pending lead requests, oldest first.
class LiveLeadRequestsNotifier : public LiveSessionList<LiveLeadRequest> {
 public:
  static constexpr std::chrono::milliseconds kDebounce{120};
  LiveLeadRequestsNotifier(LiveSessionNotifier& session, LiveSessionEnv env, core::Clock& clock = core::clock());
  core::Task<std::vector<LiveLeadRequest>> fetch(std::string sessionId) override;

 private:
  void refetchFailed(const std::string& sessionId, const char* source, std::exception_ptr error) override;
};

// The per-band family: each band's session notifier (built on first use) with its participants
// and lead requests; all rebuilt when the signed-in user or the backend client changes.
class LiveSessions {
 public:
  static std::shared_ptr<LiveSessions> create(core::Container& container);
  LiveSessions(LiveSessionEnv env, core::Clock& clock = core::clock());
  ~LiveSessions();

  LiveSessionNotifier& session(const std::string& bandId);
  LiveParticipantsNotifier& participants(const std::string& bandId);
  LiveLeadRequestsNotifier& leadRequests(const std::string& bandId);
  const LiveSessionEnv& env() const { return env_; }
  // Every band's notifiers go and are built again on next use.
  void reset();
  // Counts the resets: a watcher of a band's notifier watches again when it changed.
  int generation() const { return generation_; }

 private:
  struct Band {
    std::unique_ptr<LiveSessionNotifier> session;
    std::unique_ptr<LiveParticipantsNotifier> participants;
    std::unique_ptr<LiveLeadRequestsNotifier> leadRequests;
  };
  Band& band(const std::string& bandId);
  LiveSessionEnv env_;
  core::Clock& clock_;
  std::map<std::string, Band> bands_;
  int generation_ = 0;
  sigc::connection userWatch_, clientWatch_;
  core::Lifetime lifetime_;
};

// While following a band's session, edits are refused unless this account and device lead it.
bool liveSessionBlocksEdits(core::Container& container);
bool liveSessionBlocksEdits(const std::optional<std::string>& followingBandId,
                            const std::optional<BandLiveSessionRow>& followedRow,
                            const std::optional<std::string>& userId, const std::optional<std::string>& deviceId);

}  // namespace qzv::live
