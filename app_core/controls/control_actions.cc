// Performing an application action, and the operations behind the actions.
#include "controls/control_actions.h"

#include <algorithm>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "controls/control_seams.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"

namespace qzv::controls {

namespace {

// Carries an action from its command id to playback, song selection, set lists, theater mode,
// metronome or lighting. The dispatcher only passes the id to the command registry; the handlers
// set by registerControlCommands do the work, so they must be registered before an action is
// dispatched. Handlers either call the functions below or go straight to a seam. Services and
// seams are looked up on each call and no state is kept here, so the seams must be registered
// before the first call that uses them.
core::Container& container() { return core::Container::global(); }

// The early return keeps repeated calls from selecting the tab again and logging a switch that did
// not happen.
void showSongsTab() {
  auto& tab = container().get<settings::MainTabHolder>();
  if (tab.state().tab == settings::TabType::songs) return;
  tab.selectTab(settings::TabType::songs);
  diagnostics::logAdvanced("ui", "tab", {{"tab", "songs"}});
}

}  // namespace

std::shared_ptr<ControlActionDispatcher> ControlActionDispatcher::create(core::Container&) {
  return std::make_shared<ControlActionDispatcher>();
}

ControlActionDispatcher& controlActionDispatcher() { return container().get<ControlActionDispatcher>(); }

void ControlActionDispatcher::dispatch(commands::CommandId action) { commands::commandRegistry().perform(action); }

void registerControlCommands(commands::CommandRegistry& registry) {
  using commands::CommandId;
  // Takes a plain function pointer, so the lambdas below cannot capture anything; the text passed
  // to a handler is ignored.
  const auto on = [&registry](CommandId id, void (*work)()) {
    registry.setHandler(id, [work](std::string_view) { work(); });
  };
  // The set lists and lighting through the seams registered by the composition root, read when
  // the command runs.
  on(CommandId::playPause, [] { applyTransportCommand(LocalTransportCommand::playPause); });
  on(CommandId::stop, [] { applyTransportCommand(LocalTransportCommand::stop); });
  on(CommandId::nextSong, [] { stepVisibleSong(+1); });
  on(CommandId::previousSong, [] { stepVisibleSong(-1); });
  on(CommandId::nextSetlistEntry, [] { core::seams().get<SetlistStepping>().stepEntry(+1); });
  on(CommandId::previousSetlistEntry, [] { core::seams().get<SetlistStepping>().stepEntry(-1); });
  on(CommandId::togglePresentation, [] { toggleTheaterMode(); });
  on(CommandId::theaterNextPage, [] { requestTheaterNextPage(); });
  on(CommandId::theaterPrevPage, [] { requestTheaterPrevPage(); });
  on(CommandId::theaterModeOn, [] { setTheaterMode(true); });
  on(CommandId::theaterModeOff, [] { setTheaterMode(false); });
  on(CommandId::firstSetlistEntry, [] { core::seams().get<SetlistStepping>().jumpToFirstEntry(); });
  on(CommandId::lastSetlistEntry, [] { core::seams().get<SetlistStepping>().jumpToLastEntry(); });
  on(CommandId::metronomeToggle, [] { applyMetronomeAction(MetronomeWanted::toggle); });
  on(CommandId::metronomeOff, [] { applyMetronomeAction(MetronomeWanted::off); });
  on(CommandId::metronomeOn, [] { applyMetronomeAction(MetronomeWanted::on); });
  on(CommandId::dmxBlackout, [] { core::seams().get<DmxControl>().blackout(); });
  on(CommandId::dmxApplyCurrentCue, [] { core::seams().get<DmxControl>().applyCurrentEntryCue(); });
  // An empty optional asks for a toggle, while the next two handlers pass the wanted state.
  on(CommandId::dmxOutputToggle, [] { core::seams().get<DmxControl>().setOutput(std::nullopt); });
  on(CommandId::dmxOutputOn, [] { core::seams().get<DmxControl>().setOutput(true); });
  on(CommandId::dmxOutputOff, [] { core::seams().get<DmxControl>().setOutput(false); });
}

void dispatchControlAction(commands::CommandId action) { controlActionDispatcher().dispatch(action); }

bool followingLiveLeader() { return core::seams().get<LiveSessionFollow>().followingLeader(); }

std::optional<double> liveLeaderPosition() { return core::seams().get<LiveSessionFollow>().leaderPosition(); }

void stepSetlistEntry(int delta) { core::seams().get<SetlistStepping>().stepEntry(delta); }

// Lists the seams used in this file; one newly used here has to be added, or the startup check
// cannot name it when its implementation is absent.
std::vector<core::SeamKey> controlActionSeams() {
  return {core::seamKey<SetlistStepping>(), core::seamKey<LiveSessionFollow>(), core::seamKey<DmxControl>()};
}

// True means the caller must not carry out the command, because playback follows a live leader.
// The flag decides only whether the refusal is counted for observers, not whether it applies.
bool transportCommandRefused(bool notifyRefusal) {
  if (!followingLiveLeader()) return false;
  if (notifyRefusal) bumpRequestCounter(container().get<RefusedTransportCommands>());
  return true;
}

// False means refused; true means the command was handed to the transport, even if it changes
// nothing there.
bool applyTransportCommand(LocalTransportCommand command, bool notifyRefusal) {
  if (transportCommandRefused(notifyRefusal)) return false;
  auto& transport = audio::playbackTransport();
  const auto phase = transport.state().phase;
  using audio::PlaybackPhase;
  // Uses the phase read before any change. In the lead-in, play counts as a start but playPause
  // does not, since it pauses there.
  const bool starts = (command == LocalTransportCommand::play && phase != PlaybackPhase::playing) ||
                      (command == LocalTransportCommand::playPause &&
                       (phase == PlaybackPhase::stopped || phase == PlaybackPhase::paused));
  if (starts) showSongsTab();
  switch (command) {
    case LocalTransportCommand::playPause:
      if (phase == PlaybackPhase::playing || phase == PlaybackPhase::leadIn) {
        transport.pause();
      } else {
        transport.play();
      }
      break;
    case LocalTransportCommand::play: transport.play(); break;
    case LocalTransportCommand::pause: transport.pause(); break;
    case LocalTransportCommand::stop: transport.stop(); break;
  }
  return true;
}

// The set list gets the first chance to step; the visible songs are used only when it declines.
// With no selection, or one that is not visible, either direction selects the first song.
void stepVisibleSong(int delta) {
  if (core::seams().get<SetlistStepping>().stepShownEntry(delta)) return;
  auto& selection = container().get<library::SongSelection>();
  const auto& songs = selection.visibleSongs();
  if (songs.empty()) return;
  const auto selected = selection.selectedId();
  const auto it = selected ? std::find(songs.begin(), songs.end(), *selected) : songs.end();
  const long last = static_cast<long>(songs.size()) - 1;
  // Signed arithmetic lets a step before the start go negative and be clamped: with 5 songs, index
  // 0 and -1 gives 0, index 4 and +1 stays 4. The empty check above keeps the upper bound from
  // being -1.
  const long next = it == songs.end() ? 0 : std::clamp<long>((it - songs.begin()) + delta, 0, last);
  selection.setSelectedSong(songs[static_cast<std::size_t>(next)]);
}

// While the metronome setting is off, every request is ignored, including switching off.
void applyMetronomeAction(MetronomeWanted wanted) {
  if (!container().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled).value()) return;
  auto& metronome = container().get<audio::MetronomeController>();
  // A toggle is resolved against the local metronome first, so the live session receives a
  // definite on or off. If the session takes the switch, the local metronome is not set here.
  const bool on = wanted == MetronomeWanted::toggle ? !metronome.state().enabled : wanted == MetronomeWanted::on;
  if (core::seams().get<LiveSessionFollow>().switchSharedMetronome(on)) return;
  metronome.setEnabled(on);
}

void requestTheaterNextPage() { container().get<PageTurnRequest>().request(core::TheaterPageDirection::next); }
void requestTheaterPrevPage() { container().get<PageTurnRequest>().request(core::TheaterPageDirection::previous); }

// Setting the current state again does nothing, not even the tab change. Otherwise the songs tab
// is selected before theater mode turns on, so its observers already find that tab; turning off
// leaves the tab alone.
void setTheaterMode(bool on, bool switchToSongs) {
  auto& theater = container().get<core::TheaterMode>();
  if (theater.state() == on) return;
  if (on && switchToSongs) showSongsTab();
  theater.set(on);
  diagnostics::logBasic("ui", "theater", {{"on", on}});
}

void toggleTheaterMode() { setTheaterMode(!container().get<core::TheaterMode>().state()); }

// An entry without a song still becomes active, and the previous song selection then stays as it
// was.
void activateSetlistEntry(const std::string& entryId, const std::optional<std::string>& songId) {
  core::seams().get<SetlistStepping>().setActiveEntry(entryId);
  if (songId) container().get<library::SongSelection>().setSelectedSong(*songId);
}

}  // namespace qzv::controls
