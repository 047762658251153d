// Live sessions as the rest of the program asks for them: the edit lock of the library, the
// control actions' follow state and metronome switch, the set list's start announcement and the
// library repair's markers; the composition root registers them, and starts the leader.
#pragma once

#include <memory>
#include <vector>

#include "core/seams.h"

namespace qzv::core {
class Container;
}
namespace qzv::library {
class LiveSessionEditLock;
}
namespace qzv::controls {
class LiveSessionFollow;
}
namespace qzv::setlists {
class SetlistStartAnnouncement;
}
namespace qzv::cloud {
class LiveSessionBandMarkers;
}

namespace qzv::live {

std::shared_ptr<library::LiveSessionEditLock> liveSessionEditLockPart(core::Container& container);
std::shared_ptr<controls::LiveSessionFollow> liveSessionFollowPart(core::Container& container);
std::shared_ptr<setlists::SetlistStartAnnouncement> setlistStartAnnouncementPart(core::Container& container);
std::shared_ptr<cloud::LiveSessionBandMarkers> liveSessionBandMarkersPart(core::Container& container);
// The seams of the live sessions, for the start-up check.
std::vector<core::SeamKey> liveSeams();
// Starts the leader controller and loads this device's id (after the library opened).
void startLiveSessions(core::Container& container);

}  // namespace qzv::live
