// Performing an application action, and the operations behind the actions.
#include "controls/control_actions.h"

#include <algorithm>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"

namespace qzv::controls {

namespace {

core::Container& container() { return core::Container::global(); }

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
  const auto on = [&registry](CommandId id, void (*work)()) {
    registry.setHandler(id, [work](std::string_view) { work(); });
  };
  // The set lists, live sessions and lighting through the links installed at the time of the call.
  const auto links = []() -> const ControlActionLinks& { return controlActionDispatcher().links(); };
  const auto call = [](const auto& fn, auto... args) {
    if (fn) fn(args...);
  };
  on(CommandId::playPause, [] { applyTransportCommand(LocalTransportCommand::playPause); });
  on(CommandId::stop, [] { applyTransportCommand(LocalTransportCommand::stop); });
  on(CommandId::nextSong, [] { stepVisibleSong(+1); });
  on(CommandId::previousSong, [] { stepVisibleSong(-1); });
  registry.setHandler(CommandId::nextSetlistEntry, [=](std::string_view) { call(links().stepSetlistEntry, +1); });
  registry.setHandler(CommandId::previousSetlistEntry, [=](std::string_view) { call(links().stepSetlistEntry, -1); });
  on(CommandId::togglePresentation, [] { toggleTheaterMode(); });
  on(CommandId::theaterNextPage, [] { requestTheaterNextPage(); });
  on(CommandId::theaterPrevPage, [] { requestTheaterPrevPage(); });
  on(CommandId::theaterModeOn, [] { setTheaterMode(true); });
  on(CommandId::theaterModeOff, [] { setTheaterMode(false); });
  registry.setHandler(CommandId::firstSetlistEntry, [=](std::string_view) { call(links().jumpToFirstSetlistEntry); });
  registry.setHandler(CommandId::lastSetlistEntry, [=](std::string_view) { call(links().jumpToLastSetlistEntry); });
  on(CommandId::metronomeToggle, [] { applyMetronomeAction(MetronomeWanted::toggle); });
  on(CommandId::metronomeOff, [] { applyMetronomeAction(MetronomeWanted::off); });
  on(CommandId::metronomeOn, [] { applyMetronomeAction(MetronomeWanted::on); });
  registry.setHandler(CommandId::dmxBlackout, [=](std::string_view) { call(links().dmxBlackout); });
  registry.setHandler(CommandId::dmxApplyCurrentCue, [=](std::string_view) { call(links().applyCurrentEntryCue); });
  registry.setHandler(CommandId::dmxOutputToggle,
                      [=](std::string_view) { call(links().setDmxOutput, std::optional<bool>()); });
  registry.setHandler(CommandId::dmxOutputOn, [=](std::string_view) { call(links().setDmxOutput, std::optional<bool>(true)); });
  registry.setHandler(CommandId::dmxOutputOff,
                      [=](std::string_view) { call(links().setDmxOutput, std::optional<bool>(false)); });
}

void dispatchControlAction(commands::CommandId action) { controlActionDispatcher().dispatch(action); }

bool transportCommandRefused(bool notifyRefusal) {
  const auto& following = controlActionDispatcher().links().followingLiveLeader;
  if (!following || !following()) return false;
  if (notifyRefusal) bumpRequestCounter(container().get<RefusedTransportCommands>());
  return true;
}

bool applyTransportCommand(LocalTransportCommand command, bool notifyRefusal) {
  if (transportCommandRefused(notifyRefusal)) return false;
  auto& transport = audio::playbackTransport();
  const auto phase = transport.state().phase;
  using audio::PlaybackPhase;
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

void stepVisibleSong(int delta) {
  auto& selection = container().get<library::SongSelection>();
  const auto& songs = selection.visibleSongs();
  if (songs.empty()) return;
  const auto selected = selection.selectedId();
  const auto it = selected ? std::find(songs.begin(), songs.end(), *selected) : songs.end();
  const long last = static_cast<long>(songs.size()) - 1;
  const long next = it == songs.end() ? 0 : std::clamp<long>((it - songs.begin()) + delta, 0, last);
  selection.setSelectedSong(songs[static_cast<std::size_t>(next)]);
}

void applyMetronomeAction(MetronomeWanted wanted) {
  if (!container().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled).value()) return;
  auto& metronome = container().get<audio::MetronomeController>();
  const bool on = wanted == MetronomeWanted::toggle ? !metronome.state().enabled : wanted == MetronomeWanted::on;
  const auto& shared = controlActionDispatcher().links().liveMetronomeSwitchHandler;
  if (auto handler = shared ? shared() : std::function<void(bool)>()) {
    handler(on);
    return;
  }
  metronome.setEnabled(on);
}

void requestTheaterNextPage() { container().get<PageTurnRequest>().request(core::TheaterPageDirection::next); }
void requestTheaterPrevPage() { container().get<PageTurnRequest>().request(core::TheaterPageDirection::previous); }

void setTheaterMode(bool on, bool switchToSongs) {
  auto& theater = container().get<core::TheaterMode>();
  if (theater.state() == on) return;
  if (on && switchToSongs) showSongsTab();
  theater.set(on);
  diagnostics::logBasic("ui", "theater", {{"on", on}});
}

void toggleTheaterMode() { setTheaterMode(!container().get<core::TheaterMode>().state()); }

void activateSetlistEntry(const std::string& entryId, const std::optional<std::string>& songId) {
  if (const auto& set = controlActionDispatcher().links().setActiveSetlistEntry) set(entryId);
  if (songId) container().get<library::SongSelection>().setSelectedSong(*songId);
}

}  // namespace qzv::controls
