// What the control actions need of the set lists, live sessions and DMX lighting: small
// interfaces that those features implement and the composition root registers (core/seams.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"

namespace qzv::controls {

// The set-list run: steps by delta among the available entries of the active set list, jumps to
// its first or last available entry, makes an entry the active one (nothing without an active set
// list). While a set list runs and the song list shows it, the song list's songs are its entries:
// a step of the shown songs is a step to the neighbouring entry, stopping at the first and the last
// (`stepShownEntry`, false when no set list is shown so and the song list's own order is stepped).
class SetlistStepping {
 public:
  static constexpr std::string_view kSeamName = "controls::SetlistStepping";
  virtual ~SetlistStepping() = default;
  virtual void stepEntry(int delta) = 0;
  virtual void jumpToFirstEntry() = 0;
  virtual void jumpToLastEntry() = 0;
  virtual void setActiveEntry(const std::string& entryId) = 0;
  virtual bool stepShownEntry(int delta) = 0;
};

// Live sessions as this device takes part in them.
class LiveSessionFollow {
 public:
  static constexpr std::string_view kSeamName = "controls::LiveSessionFollow";
  virtual ~LiveSessionFollow() = default;
  // Whether this device follows a leader now.
  virtual bool followingLeader() = 0;
  // The position (0..1) the leader of the followed session published last (none: no leader).
  virtual std::optional<double> leaderPosition() = 0;
  // The shared metronome of the session this device leads takes the switch: true when it did
  // (false when it leads none).
  virtual bool switchSharedMetronome(bool on) = 0;
};

// DMX lighting: the engine's blackout, the current entry's cue and the output switch (none:
// toggle); each does nothing while no engine runs.
class DmxControl {
 public:
  static constexpr std::string_view kSeamName = "controls::DmxControl";
  virtual ~DmxControl() = default;
  virtual void blackout() = 0;
  virtual void applyCurrentEntryCue() = 0;
  virtual void setOutput(std::optional<bool> on) = 0;
};

// The seams above, which the composition root registers and checks at start-up.
std::vector<core::SeamKey> controlActionSeams();

}  // namespace qzv::controls
