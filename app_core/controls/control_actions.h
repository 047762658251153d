// Performing an application action: the one dispatcher that every remote control ends in, and the
// small operations behind the actions that the shell's keys, the song screen and the set-list
// screens also call directly (the transport command with its refusal while this device follows a
// live-session leader, the step through the visible songs, the metronome switch, the theater page
// requests, the set-list entry activation).
//
// The set lists, live sessions and DMX lighting are reached through the seams of
// controls/control_seams.h, which the composition root registers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/enum_list.h"
#include "commands/commands.h"
#include "core/app_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::controls {

#define QZV_LOCAL_TRANSPORT_COMMAND(X) X(playPause, "playPause") X(play, "play") X(pause, "pause") X(stop, "stop")
enum class LocalTransportCommand { QZV_LOCAL_TRANSPORT_COMMAND(QZV_ENUM_MEMBER) };
enum class MetronomeWanted { on, off, toggle };

// The page-turn requests of theater mode, with the page the song view shows.
using PageTurnRequest = core::TheaterPageRequest;
// Plus one for every transport command refused while this device follows a live-session leader.
using RefusedTransportCommands = core::TransportRefusalCount;

// Reaches the state of the process at call time; holds nothing else.
class ControlActionDispatcher {
 public:
  static std::shared_ptr<ControlActionDispatcher> create(core::Container&);
  void dispatch(commands::CommandId action);
};

ControlActionDispatcher& controlActionDispatcher();

// The handlers of the remote actions (playPause .. dmxOutputOff), registered by the composition root.
void registerControlCommands(commands::CommandRegistry& registry);

// Performs one action through its handler; asynchronous work it starts is not awaited. Logs
// nothing by itself.
void dispatchControlAction(commands::CommandId action);

// Whether this device follows a live-session leader now, and the position (0..1) that leader
// published last (none without one).
bool followingLiveLeader();
std::optional<double> liveLeaderPosition();
// Steps the active set list by delta among its available entries (nothing without one).
void stepSetlistEntry(int delta);

// True while this device follows a live-session leader; then, with `notifyRefusal`, it first adds
// one to `RefusedTransportCommands`.
bool transportCommandRefused(bool notifyRefusal = true);
// False when refused; a command that starts playback switches the main tab to songs first.
bool applyTransportCommand(LocalTransportCommand command, bool notifyRefusal = true);
// Moves the selection by `delta` within the visible songs, clamped (no selection: the first).
void stepVisibleSong(int delta);
// Nothing while the metronome feature is off; a leader's shared metronome takes it when installed.
void applyMetronomeAction(MetronomeWanted wanted);
void requestTheaterNextPage();
void requestTheaterPrevPage();
// Acts only when the value differs: turning it on shows the songs tab (with `switchToSongs`).
void setTheaterMode(bool on, bool switchToSongs = true);
void toggleTheaterMode();
// Makes a set-list entry the active one and selects its song, when it has one.
void activateSetlistEntry(const std::string& entryId, const std::optional<std::string>& songId);
// Sets a counter to its value plus one and gives the value before.
template <class Tag>
int bumpRequestCounter(core::RequestCounter<Tag>& counter) {
  const int before = counter.state();
  counter.request();
  return before;
}

}  // namespace qzv::controls

namespace qzv::core {
QZV_ENUM_NAMES(controls::LocalTransportCommand, "LocalTransportCommand", QZV_LOCAL_TRANSPORT_COMMAND)
}  // namespace qzv::core
#undef QZV_LOCAL_TRANSPORT_COMMAND
