// The sessions and participants a live screen watches.
#include "live/ui/live_band_watch.h"

namespace qzv::live::ui {

void LiveSessionWatches::watchSessions(const std::vector<std::string>& bandIds) {
  if (bandIds == watchedBands_) return;
  watchedBands_ = bandIds;
  // Participant watches sit in this same list and go with it, so the set below must be emptied
  // too; otherwise `participantsOf` would take a band as watched and never connect it again.
  sessionWatches_.disconnectAll();
  participantsWatched_.clear();
  auto& sessions = services_.get<LiveSessions>();
  for (const auto& id : bandIds) sessionWatches_ += sessions.session(id).watch([this](const auto&) { changed_(); });
}

const std::vector<LiveParticipant>& LiveSessionWatches::participantsOf(const std::string& bandId) {
  auto& participants = services_.get<LiveSessions>().participants(bandId);
  // `insert` reports true only for a new id.
  if (participantsWatched_.insert(bandId).second)
    sessionWatches_ += participants.watch([this](const auto&) { changed_(); });
  return participants.state();
}

}  // namespace qzv::live::ui
