// The entries of a followed session's set list, watched on the server.
#include "live/live_setlist_watch.h"

#include "cloud/backend/backend_client.h"
#include "cloud/backend/realtime_client.h"
#include "core/report.h"
#include "core/task.h"
#include "live/live_log.h"

namespace qzv::live {

LiveSetlistEntriesWatch::LiveSetlistEntriesWatch(std::function<std::shared_ptr<cloud::BackendClient>()> client,
                                                 std::function<void()> pull, core::Clock& clock)
    : client_(std::move(client)), pull_(std::move(pull)), clock_(clock) {}

LiveSetlistEntriesWatch::~LiveSetlistEntriesWatch() { leave(); }

// A repeated call with the id already held returns at once, so the channel and any running gather
// stay as they are. Otherwise the former watch ends before the new id is stored, since `leave`
// clears `setlistId_`.
void LiveSetlistEntriesWatch::watch(const std::optional<std::string>& setlistId) {
  if (setlistId == setlistId_) return;
  leave();
  setlistId_ = setlistId;
  if (!setlistId) return;
  auto backend = client_ ? client_() : nullptr;
  if (!backend) return;
  channel_ = backend->realtime().channel("band_live_setlist:" + *setlistId);
  channel_->onPostgresChanges("*", "setlist_songs", "setlist_id=eq." + *setlistId,
                              [this, alive = lifetime_.token()](const cloud::PostgresChange&) {
                                // The first change starts the gather and later ones do not extend
                                // it: changes at 0, 100 and 390 ms give one pull at 400 ms, and
                                // one at 450 ms starts the next gather.
                                if (!alive || gather_.active()) return;
                                gather_.start(kGather, [this] { pull_(); }, clock_);
                              });
  logLive("follower watches setlist entries", {{"setlist_id", *setlistId}});
  lifetime_.spawn(
      [](std::shared_ptr<cloud::RealtimeChannel> channel) -> core::Task<void> {
        try {
          co_await channel->subscribe();
        } catch (...) {
          // Joined again by the realtime client; until then the steps' own pulls hold.
        }
      }(channel_),
      "live setlist entries channel", std::string(kLiveLogChannel));
}

void LiveSetlistEntriesWatch::leave() {
  // A pull still being gathered for the former set list is dropped here.
  gather_.cancel();
  setlistId_.reset();
  // The move empties `channel_`, so a second `leave` removes nothing. The removal runs outside
  // `lifetime_` because the destructor also comes through here, and the coroutine holds the
  // channel as its own parameter.
  if (auto channel = std::move(channel_))
    core::spawn(
        [](std::shared_ptr<cloud::RealtimeChannel> ch) -> core::Task<void> {
          try {
            co_await ch->remove();
          } catch (...) {
            core::ignoreFailure(kLiveLogChannel, "live setlist entries channel leave", std::current_exception());
          }
        }(std::move(channel)),
        "live setlist entries channel leave", std::string(kLiveLogChannel));
}

}  // namespace qzv::live
