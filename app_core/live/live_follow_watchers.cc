// The sibling-device auto-follow and the follow lapse watcher.
#include "live/live_follow_watchers.h"

#include "bands/band_data.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "library/library_list.h"
#include "live/live_follow_state.h"
#include "live/live_follower.h"
#include "live/live_log.h"
#include "live/live_session_rows.h"
#include "setlists/setlist_list_filter.h"

namespace qzv::live {

// ---- sibling auto-follow

std::shared_ptr<LiveAutoFollowController> LiveAutoFollowController::create(core::Container& container) {
  return std::make_shared<LiveAutoFollowController>(container);
}

LiveAutoFollowController::LiveAutoFollowController(core::Container& container, core::Clock& clock)
    : container_(container), clock_(clock) {}

LiveAutoFollowController::~LiveAutoFollowController() {
  // The watches go first, so none of them can call `build` and start the timer again after it is
  // cancelled.
  inputs_.clear();
  deferred_.cancel();
}

void LiveAutoFollowController::start() {
  auto again = [this](const auto&) { build(); };
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch(again));
  inputs_.push_back(container_.get<LiveSessionFlags>().deviceId.watch(again));
  inputs_.push_back(container_.get<LiveEngagement>().activeEngagement().watch(again));
  inputs_.push_back(container_.get<bands::LiveBandIds>().followingBandId.watch(again));
  build();
}

// Runs on every change of an input and may be called at any time: it leaves early unless a join is
// due, and schedules at most one.
void LiveAutoFollowController::build() {
  const auto user = bands::signedInUserId(container_);
  const auto device = container_.get<LiveSessionFlags>().deviceId.state();
  const auto& engagement = container_.get<LiveEngagement>().activeEngagement().state();
  if (!user || !device || !engagement) return;
  const auto& row = engagement->row;
  // Passes only a running, paused or idle session led by this account from another device. With
  // leader user U on device D1, this device D2 signed in as U goes on, while D1 stops here. A row
  // without a leader device is skipped, since it cannot be told from one led here.
  if (row.leaderUserId != *user || !row.leaderDeviceId || *row.leaderDeviceId == *device ||
      row.state == BandLiveSessionPhase::ended)
    return;
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  if (following.state() == engagement->bandId || joinScheduled_) return;
  // Raised before the timer starts, so further changes that arrive before the join has ended
  // schedule no second one.
  joinScheduled_ = true;
  // The zero delay moves the join out of the notifier callback that led here. Band and session id
  // are copied, as the engagement may have changed by the time the timer fires.
  deferred_.start(
      std::chrono::milliseconds(0),
      [this, bandId = engagement->bandId, sessionId = row.id] {
        // Asked again, because the band may have been followed by hand in the meantime; then there
        // is nothing to join.
        if (container_.get<bands::LiveBandIds>().followingBandId.state() == bandId) {
          joinScheduled_ = false;
          return;
        }
        logLive("sibling device auto-follow", {{"band_id", bandId}, {"session_id", sessionId}});
        // The coroutine takes its values as parameters, which are copied into its frame. Captures
        // would belong to the temporary lambda, which is gone once this statement ends while the
        // join is still suspended.
        lifetime_.spawn(
            [](LiveAutoFollowController* self, std::string band) -> core::Task<void> {
              try {
                co_await self->container_.get<BandLiveActions>().join(band);
              } catch (...) {
                logLive("sibling device auto-follow join failed", {{"band_id", band}}, std::current_exception());
              }
              // Reached after success and failure alike. A failed `join` puts the followed band
              // back before it throws, while the flag is still up, so that change starts no
              // immediate second attempt; a later input change can.
              self->joinScheduled_ = false;
            }(this, bandId),
            "live sibling auto-follow", std::string(kLiveLogChannel));
      },
      clock_);
}

// ---- lapse watcher

std::shared_ptr<LiveFollowLapseWatcher> LiveFollowLapseWatcher::create(core::Container& container) {
  return std::make_shared<LiveFollowLapseWatcher>(container);
}

LiveFollowLapseWatcher::LiveFollowLapseWatcher(core::Container& container, core::Clock& clock)
    : container_(container), clock_(clock) {}

LiveFollowLapseWatcher::~LiveFollowLapseWatcher() {
  inputs_.clear();
  rowWatches_.clear();
  lapse_.cancel();
  reset_.cancel();
}

void LiveFollowLapseWatcher::start() {
  auto& following = container_.get<bands::LiveBandIds>().followingBandId;
  // Seeded before the watch, so the first change can be compared with the band followed at start.
  followed_ = following.state();
  inputs_.push_back(following.watch([this](const std::optional<std::string>& band) {
    // Following ended elsewhere: the band's switch and filters go too.
    if (followed_ && !band) scheduleReset(*followed_, false);
    // Updated after the comparison above. Going from band A to none resets A; going from A
    // straight to B resets nothing.
    followed_ = band;
    build();
  }));
  inputs_.push_back(container_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { build(); }));
  build();
}

void LiveFollowLapseWatcher::watchRow(const std::string& bandId) {
  auto& family = container_.get<LiveSessions>();
  // The key joins band and family generation, for example "b1#3". A new generation thus renews the
  // watch even for the same band, whose old notifier belongs to the former family.
  const auto key = bandId + "#" + std::to_string(family.generation());
  if (key == rowWatchKey_) return;
  rowWatches_.clear();
  rowWatchKey_ = key;
  rowWatches_.push_back(family.session(bandId).watch([this](const auto&) { build(); }));
}

void LiveFollowLapseWatcher::build() {
  const auto band = container_.get<bands::LiveBandIds>().followingBandId.state();
  // Without a followed band or a user there is nothing to lapse: the row watch and a running
  // countdown are dropped. A reset already scheduled still runs.
  if (!band || !bands::signedInUserId(container_)) {
    rowWatches_.clear();
    rowWatchKey_.clear();
    lapse_.cancel();
    lapseBand_.reset();
    return;
  }
  watchRow(*band);
  auto& session = container_.get<LiveSessions>().session(*band);
  // A row that has not loaded, or failed to, is not an absent row. A countdown already running is
  // left as it is.
  if (!session.built() || session.loadFailed().state()) return;  // not loaded
  if (!session.state()) {
    // Each build that finds the row absent starts the 20 s anew, so they are counted from the
    // latest such build.
    lapse_.cancel();
    lapseBand_ = *band;
    lapse_.start(
        kLapse,
        [this, lapsed = *band] {
          auto& s = container_.get<LiveSessions>().session(lapsed);
          // Checked again when the time is up: the band must still be the followed one and its
          // loaded session must still have no row.
          if (container_.get<bands::LiveBandIds>().followingBandId.state() != lapsed || !s.built() || s.state()) return;
          lapseBand_.reset();
          scheduleReset(lapsed, true);
        },
        clock_);
  } else if (lapseBand_ == *band) {
    // The row came back in time, say after 5 s of the 20, so following goes on untouched.
    lapse_.cancel();
    lapseBand_.reset();
  }
}

void LiveFollowLapseWatcher::scheduleReset(const std::string& bandId, bool clearFollowed) {
  // One reset at a time: a request made while one waits is dropped, and the waiting one keeps its
  // band and its flag.
  if (resetPending_) return;
  resetPending_ = true;
  reset_.start(
      std::chrono::milliseconds(0),
      [this, bandId, clearFollowed] {
        resetPending_ = false;
        auto& following = container_.get<bands::LiveBandIds>().followingBandId;
        // Cleared only while it still names the lapsed band, so another band followed since is not
        // ended.
        if (clearFollowed && following.state() == bandId) following.set(std::nullopt);
        container_.get<LiveFollowSwitches>().followSwitch(bandId).set(false);
        container_.get<library::LibraryFilters>().bandFilter().set(std::nullopt);
        container_.get<setlists::SetlistListState>().bandFilter.set(std::nullopt);
      },
      clock_);
}

}  // namespace qzv::live
