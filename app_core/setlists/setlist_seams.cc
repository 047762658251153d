// The set lists' seams.
#include "setlists/setlist_seams.h"

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "cloud/sync_schedule/edit_guards.h"

namespace qzv::setlists {

// Answers who is signed in and whether the library only receives by asking the container at each
// call, so neither answer is cached here, and gives the start-up check its seam keys. A user with
// an empty id counts as nobody signed in.
std::optional<std::string> AccountSetlistWriter::signedInUserId() {
  const auto& user = container_.get<cloud::CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

bool AccountSetlistWriter::receiveOnly() { return cloud::isLibraryLockedReceiveOnly(container_); }

std::vector<core::SeamKey> setlistSeams() {
  return {core::seamKey<SetlistWriter>(), core::seamKey<BandSongPublishing>(), core::seamKey<MissingBandSongs>(),
          core::seamKey<SetlistStartAnnouncement>(), core::seamKey<SetlistSharing>(),
          core::seamKey<SetlistEntryCues>(), core::seamKey<SetlistStickyNotes>()};
}

}  // namespace qzv::setlists
