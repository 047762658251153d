// The live sessions' parts of the program's seams.
#include "live/live_seams.h"

#include "audio/linked_audio_player.h"
#include "audio/metronome_controller.h"
#include "bands/live_band_ids.h"
#include "cloud/engine/device_registry.h"
#include "cloud/library_repair/library_repair.h"
#include "controls/control_seams.h"
#include "core/container.h"
#include "core/task.h"
#include "library/song_action_seams.h"
#include "live/live_follow_state.h"
#include "live/live_follow_watchers.h"
#include "live/live_follower.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/live_switches.h"
#include "setlists/setlist_seams.h"

namespace qzv::live {
namespace {

// Adapts the live session controllers to the interfaces that the library, controls, set lists and
// cloud code ask through. The adapters keep no session state: they hold a reference to the
// container or to the band markers and read the current state on each call. The part functions
// wrap them in shared pointers, so the container must outlive these. At startup the controllers
// are started first, then linked audio is tied to the followed band and the device id is fetched
// in the background.
class EditLock final : public library::LiveSessionEditLock {
 public:
  explicit EditLock(core::Container& c) : c_(c) {}
  bool blocksEdits() override { return liveSessionBlocksEdits(c_); }

 private:
  core::Container& c_;
};

class Follow final : public controls::LiveSessionFollow {
 public:
  explicit Follow(core::Container& c) : c_(c) {}
  bool followingLeader() override { return c_.get<LiveFollowerController>().following(); }
  // No snapshot gives nullopt, which callers can tell from a leader at position 0.
  std::optional<double> leaderPosition() override {
    const auto snapshot = c_.get<LiveFollowerController>().snapshot();
    if (!snapshot) return std::nullopt;
    return snapshot->position;
  }
  bool switchSharedMetronome(bool on) override { return c_.get<MetronomeToggleInterceptor>().intercept(on); }

 private:
  core::Container& c_;
};

class Announcement final : public setlists::SetlistStartAnnouncement {
 public:
  explicit Announcement(core::Container& c) : c_(c) {}
  // Does nothing unless this device leads. An empty song id is published as no song, and the
  // publishing runs as its own task, so the set list's start does not wait for the backend.
  void announceSetlistStart(const std::string& setlistId, const std::string& songId) override {
    auto& leader = c_.get<LiveLeaderController>();
    if (!leader.leading()) return;
    core::spawn(leader.publishSetlistStart(setlistId, songId.empty() ? std::nullopt : std::optional(songId)),
                "live set-list start", "band_live");
  }

 private:
  core::Container& c_;
};

// Looks up the markers once, at construction, but reads their state on each call, so later changes
// are seen.
class Markers final : public cloud::LiveSessionBandMarkers {
 public:
  explicit Markers(core::Container& c) : ids_(c.get<bands::LiveBandIds>()) {}
  std::optional<std::string> leadingBand() const override { return ids_.leadingBandId.state(); }
  std::optional<std::string> followingBand() const override { return ids_.followingBandId.state(); }

 private:
  bands::LiveBandIds& ids_;
};

}  // namespace

std::shared_ptr<library::LiveSessionEditLock> liveSessionEditLockPart(core::Container& c) {
  return std::make_shared<EditLock>(c);
}
std::shared_ptr<controls::LiveSessionFollow> liveSessionFollowPart(core::Container& c) {
  return std::make_shared<Follow>(c);
}
std::shared_ptr<setlists::SetlistStartAnnouncement> setlistStartAnnouncementPart(core::Container& c) {
  return std::make_shared<Announcement>(c);
}
std::shared_ptr<cloud::LiveSessionBandMarkers> liveSessionBandMarkersPart(core::Container& c) {
  return std::make_shared<Markers>(c);
}

std::vector<core::SeamKey> liveSeams() { return {core::seamKey<LiveSessionGate>()}; }

void startLiveSessions(core::Container& container) {
  container.get<LiveEngagement>().start();
  container.get<LiveLeaderController>().start();
  container.get<LiveFollowerController>().start();
  container.get<LiveAutoFollowController>().start();
  container.get<LiveFollowLapseWatcher>().start();
  // Linked audio plays only on a device that follows no other member's session.
  auto& ids = container.get<bands::LiveBandIds>();
  auto& player = container.get<audio::LinkedAudioPlayer>();
  // Sets the current state once before the watch takes over the changes: a band already followed
  // at startup blocks linked audio right away.
  player.setLinkedAudioAllowed(!ids.followingBandId.state());
  // The watch is stored in the session flags to outlast this function. Its callback holds the
  // player by reference, so the player must live as long as the watch.
  container.get<LiveSessionFlags>().watches.push_back(
      ids.followingBandId.watch([&player](const std::optional<std::string>& band) { player.setLinkedAudioAllowed(!band); }));
  // Startup does not wait for the id, so the `deviceId` flag may still be unset when this function
  // returns. The container goes in as a parameter because the coroutine can outlive the lambda
  // object.
  core::spawn(
      [](core::Container* c) -> core::Task<void> {
        const auto id = co_await c->get<cloud::DeviceRegistry>().deviceId();
        c->get<LiveSessionFlags>().deviceId.set(id);
      }(&container),
      "live device id", "band_live");
}

}  // namespace qzv::live
