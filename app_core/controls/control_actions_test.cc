// The dispatcher and the operations behind the actions, against the process's transport, song
// selection, main tab, theater mode and metronome.
#include "controls/control_actions.h"

#include "controls/app_events.h"

#include <gtest/gtest.h>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "audio/testing/recording_audio_engine.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/temp_home.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "controls/testing/control_fakes.h"

namespace qzv::controls {
namespace {

using audio::PlaybackPhase;
using settings::TabType;

// Drives the actions through the real command registry and transport, while a recording audio
// engine and fakes stand in for playback output, the live session, set lists and lighting. The
// small accessors fetch their object again on each call, so assertions read the current state.
class ControlActionsTest : public testing::Test {
 protected:
  ControlActionsTest() {
    core::installTempHome();
    registerControlCommands(c().get<commands::CommandRegistry>());
    // The engine is replaced here, before a test body first uses the transport or dispatches an
    // action.
    core::Container::global().override<audio::AudioEngine>(std::make_shared<audio::testing::RecordingEngine>());
  }
  core::Container& c() { return core::Container::global(); }
  library::SongSelection& selection() { return c().get<library::SongSelection>(); }
  PlaybackPhase phase() { return audio::playbackTransport().state().phase; }
  TabType tab() { return c().get<settings::MainTabHolder>().state().tab; }

  // Member initializers run before the constructor body and in declaration order, so the fake
  // clock comes first, then the fakes, and only then the command registration. Keep that order
  // when adding members.
  core::FakeClock& clock = core::installFakeClock();
  fakes::ControlActionFakes fakes_;
};

// With no selection either direction picks the first song, so previousSong gives "a". Three steps
// forward then go b, c, c: the last one is clamped at the end of the list.
TEST_F(ControlActionsTest, SongStepsClampToTheVisibleList) {
  dispatchControlAction(commands::CommandId::nextSong);  // nothing visible: nothing happens
  EXPECT_FALSE(selection().selectedId());
  selection().setVisibleSongs({"a", "b", "c"});
  dispatchControlAction(commands::CommandId::previousSong);
  EXPECT_EQ(selection().selectedId(), "a");
  dispatchControlAction(commands::CommandId::nextSong);
  dispatchControlAction(commands::CommandId::nextSong);
  dispatchControlAction(commands::CommandId::nextSong);
  EXPECT_EQ(selection().selectedId(), "c");
  // A selected id that is not among the visible songs counts as no selection, so the step lands on
  // the first song instead of staying on "gone".
  selection().setSelectedSong("gone");
  dispatchControlAction(commands::CommandId::previousSong);
  EXPECT_EQ(selection().selectedId(), "a");
}

// Only commands that start playback may change the tab. The stop goes first, while the set-list
// tab is showing, because after playPause the tab would already be songs and prove nothing.
TEST_F(ControlActionsTest, PlayPauseShowsTheSongsTabAndStopDoesNot) {
  c().get<settings::MainTabHolder>().selectTab(TabType::setlists);
  dispatchControlAction(commands::CommandId::stop);
  EXPECT_EQ(tab(), TabType::setlists);
  dispatchControlAction(commands::CommandId::playPause);
  EXPECT_EQ(tab(), TabType::songs);
  // Playback may begin with a lead-in, so the check accepts any phase but stopped.
  EXPECT_NE(phase(), PlaybackPhase::stopped);
  dispatchControlAction(commands::CommandId::playPause);  // from lead-in or playing: pauses
  EXPECT_EQ(phase(), PlaybackPhase::paused);
  dispatchControlAction(commands::CommandId::stop);
  EXPECT_EQ(phase(), PlaybackPhase::stopped);
}

// A refused command must leave the transport untouched and add exactly one to the counter, unless
// the caller asks for silence.
TEST_F(ControlActionsTest, FollowingALeaderRefusesTransportCommands) {
  fakes_.liveSession->following = true;
  auto& refused = c().get<RefusedTransportCommands>();
  dispatchControlAction(commands::CommandId::playPause);
  EXPECT_EQ(phase(), PlaybackPhase::stopped);
  EXPECT_EQ(refused.state(), 1);
  // With notifyRefusal false the command is still refused, but the count stays at 1.
  EXPECT_FALSE(applyTransportCommand(LocalTransportCommand::playPause, false));
  EXPECT_EQ(refused.state(), 1);
  // Even the bare query counts a refusal by default, which takes the counter from 1 to 2. Code
  // that only wants to know should pass false.
  EXPECT_TRUE(transportCommandRefused());
  EXPECT_EQ(refused.state(), 2);
}

TEST_F(ControlActionsTest, TheaterActionsAndPageRequests) {
  auto& pages = c().get<PageTurnRequest>();
  pages.publishPagePosition(2, 5);
  dispatchControlAction(commands::CommandId::theaterNextPage);
  dispatchControlAction(commands::CommandId::theaterNextPage);
  // Two requests raise the sequence to 2 while the page stays at the published 2 of 5: a request
  // does not move the page by itself.
  EXPECT_EQ(pages.state().sequence, 2);
  EXPECT_EQ(pages.state().currentPage, 2);
  EXPECT_EQ(pages.state().pageCount, 5);
  dispatchControlAction(commands::CommandId::theaterPrevPage);
  EXPECT_EQ(pages.state().direction, core::TheaterPageDirection::previous);

  // Starting from another tab makes the switch to songs visible.
  c().get<settings::MainTabHolder>().selectTab(TabType::chords);
  dispatchControlAction(commands::CommandId::theaterModeOn);
  EXPECT_TRUE(c().get<core::TheaterMode>().state());
  EXPECT_EQ(tab(), TabType::songs);
  dispatchControlAction(commands::CommandId::togglePresentation);
  EXPECT_FALSE(c().get<core::TheaterMode>().state());
  // Theater mode is already off here, so this runs the path where the wanted value equals the
  // current one.
  dispatchControlAction(commands::CommandId::theaterModeOff);
}

TEST_F(ControlActionsTest, MetronomeActionsFollowTheFeatureAndALeadersSharedMetronome) {
  auto& metronome = c().get<audio::MetronomeController>();
  dispatchControlAction(commands::CommandId::metronomeOn);
  EXPECT_TRUE(metronome.state().enabled);
  dispatchControlAction(commands::CommandId::metronomeToggle);
  EXPECT_FALSE(metronome.state().enabled);

  std::vector<bool> shared;
  fakes_.liveSession->sharedMetronome = [&](bool on) { shared.push_back(on); };
  // The local metronome is off, so the toggle reaches the shared one as "on", and the local state
  // must not change as well.
  dispatchControlAction(commands::CommandId::metronomeToggle);
  EXPECT_EQ(shared, std::vector{true});
  EXPECT_FALSE(metronome.state().enabled);

  // The write is awaited so that the next action sees the feature switched off. The shared list
  // then stays at one entry: the feature switch is respected even when a shared metronome is
  // installed.
  core::runUntilComplete(c().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled).set(false));
  dispatchControlAction(commands::CommandId::metronomeOn);
  EXPECT_EQ(shared.size(), 1u);
}

// The fakes append each call to one list, so the expected texts also fix the order. A previous
// entry arrives as a step of -1.
TEST_F(ControlActionsTest, SetListAndLightingActionsReachTheirFeatures) {
  for (auto a : {commands::CommandId::previousSetlistEntry, commands::CommandId::lastSetlistEntry, commands::CommandId::dmxBlackout,
                 commands::CommandId::dmxApplyCurrentCue, commands::CommandId::dmxOutputToggle, commands::CommandId::dmxOutputOff}) {
    dispatchControlAction(a);
  }
  activateSetlistEntry("e1", "song1");
  EXPECT_EQ(fakes_.calls,
            (std::vector<std::string>{"step -1", "last", "blackout", "cue", "toggle", "off", "entry e1"}));
  EXPECT_EQ(selection().selectedId(), "song1");
}

TEST_F(ControlActionsTest, AppEventsFollowThePhaseTheSelectionAndTheActiveEntry) {
  std::vector<AppEvent> events;
  // The listener is connected before the first transition, and the list is checked without running
  // a loop, so events have to arrive during the calls that cause them.
  c().get<AppEventWatcher>().events().connect([&](AppEvent e) { events.push_back(e); });
  auto& transport = audio::playbackTransport();
  transport.play(true);   // stopped to playing
  transport.pause();      // nothing
  transport.play(true);   // paused to playing
  transport.stop();       // playing to stopped
  selection().setSelectedSong("a");
  selection().setSelectedSong("a");  // the same id again: nothing
  // Clearing the selection, like clearing the active entry below, reports nothing; only a new id
  // does.
  selection().setSelectedSong(std::nullopt);
  c().get<core::ActiveSetlistEntryId>().set("e1");
  c().get<core::ActiveSetlistEntryId>().set(std::nullopt);
  EXPECT_EQ(events, (std::vector{AppEvent::playbackStarted, AppEvent::playbackStarted, AppEvent::playbackStopped,
                                 AppEvent::songSelected, AppEvent::setlistEntryChanged}));
}

}  // namespace
}  // namespace qzv::controls
