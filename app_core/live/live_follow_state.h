// What this device's part in the bands' live sessions is, per band: the follow switch, the time
// of the last join request and the declined join prompts (`LiveFollowSwitches`), and what is
// derived from the session rows and participants of the user's bands (`LiveEngagement`): the
// band's participation, the one active engagement, the band's view for its live section and the
// presence health. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include "core/connections.h"
#include "core/notifier.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
template <class T>
class WatchedQuery;
}

namespace qzv::live {

struct LiveParticipant;

// Per band: whether this device follows the band's leader (true until switched off), when this
// device last asked to join (UTC µs), and the sessions whose join prompt the user declined.
class LiveFollowSwitches {
 public:
  static std::shared_ptr<LiveFollowSwitches> create(core::Container&) { return std::make_shared<LiveFollowSwitches>(); }
  core::Notifier<bool>& followSwitch(const std::string& bandId);
  bool following(const std::string& bandId) const;
  core::Notifier<std::optional<std::int64_t>>& joinRequestedAt(const std::string& bandId);
  // Sets the band's join-request time to now and gives it.
  std::int64_t markJoinRequested(const std::string& bandId);
  core::Notifier<std::set<std::string>>& declinedPrompts() { return declined_; }
  void addDeclinedLivePrompt(const std::string& sessionId);
  // Any band's follow switch changed.
  sigc::signal<void()>& switched() { return switched_; }
  // The session whose leader this follower has not heard for a while (none while it hears it).
  core::Notifier<std::optional<std::string>>& unheardLeaderSession() { return unheard_; }

 private:
  std::map<std::string, std::unique_ptr<core::Notifier<bool>>> follow_;
  std::map<std::string, std::unique_ptr<core::Notifier<std::optional<std::int64_t>>>> joinRequested_;
  core::Notifier<std::set<std::string>> declined_{std::set<std::string>()};
  core::Notifier<std::optional<std::string>> unheard_{std::nullopt};
  core::Connections watches_;
  sigc::signal<void()> switched_;
};

// This device's part in band X's session.
struct LiveParticipation {
  std::optional<std::string> engagedBandId;  // the first band of the list this device takes part in
  bool isLeader = false;
  bool engagedHere = false;
  bool engagedElsewhere = false;
  bool operator==(const LiveParticipation&) const = default;
};

// The first of the user's bands that has a session row.
struct ActiveLiveEngagement {
  std::string bandId;
  BandLiveSessionRow row;
  bool engagedHere = false;
  bool isLeader = false;
  bool following = false;
  bool engagedElsewhere = false;
  bool operator==(const ActiveLiveEngagement&) const = default;
};

// Whether a band's presence can be told (neither its row nor its participant list failed to load)
// and whether any participant is online.
struct LivePresenceHealth {
  bool usable = true;
  bool anyOnline = false;
  bool operator==(const LivePresenceHealth&) const = default;
};

// What the band's live section shows of this device's part.
struct LiveBandView {
  LiveParticipation participation;
  LivePresenceHealth presence;
  bool following = true;
  bool operator==(const LiveBandView&) const = default;
};

// The facts the derived values are made of: the user's bands in list order (deleted ones left
// out), each band's session row and participants, and who this is.
struct LiveEngagementInputs {
  std::vector<std::string> bandIds;
  std::function<std::optional<BandLiveSessionRow>(const std::string&)> rowOf;
  std::function<std::vector<LiveParticipant>(const std::string&)> participantsOf;
  std::optional<std::string> userId, deviceId, followingBandId;
};
LiveParticipation liveParticipationOf(const LiveEngagementInputs& in, const std::string& bandId);
std::optional<ActiveLiveEngagement> activeLiveEngagementOf(const LiveEngagementInputs& in,
                                                           const std::function<bool(const std::string&)>& following);
LivePresenceHealth livePresenceHealthOf(bool rowFailed, bool participantsFailed,
                                        const std::vector<LiveParticipant>& participants, std::int64_t nowMicros);

// The program's derived values over the live session family, recomputed when the band list, a
// band's row or participants, the user, the device id, the followed band or a follow switch
// changes.
class LiveEngagement {
 public:
  static std::shared_ptr<LiveEngagement> create(core::Container& container);
  explicit LiveEngagement(core::Container& container);
  ~LiveEngagement();

  // Watches the band list (after the library opened).
  void start();
  // Sets the band list directly (tests, and before the library is open).
  void setBands(std::vector<std::string> bandIds);

  LiveParticipation participation(const std::string& bandId) const;
  core::Notifier<std::optional<ActiveLiveEngagement>>& activeEngagement() { return active_; }
  LivePresenceHealth presenceHealth(const std::string& bandId) const;
  LiveBandView bandView(const std::string& bandId) const;
  // Takes part in the band's session with its follow switch on.
  bool isFollowing(const std::string& bandId) const;
  // Something a derived value is made of changed.
  sigc::signal<void()>& changed() { return changed_; }

 private:
  LiveEngagementInputs inputs() const;
  void rewatchBands();
  void recompute();

  core::Container& container_;
  std::vector<std::string> bandIds_;
  std::shared_ptr<database::WatchedQuery<std::vector<std::string>>> bandList_;
  std::optional<std::string> bandListUser_;
  sigc::connection bandListWatch_;
  core::Connections inputs_, bandWatches_;
  int watchedGeneration_ = -1;
  core::Notifier<std::optional<ActiveLiveEngagement>> active_{std::nullopt};
  sigc::signal<void()> changed_;
};

}  // namespace qzv::live
