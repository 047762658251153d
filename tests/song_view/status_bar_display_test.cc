// The status bar on a display: the song's strip with the set-list stepper, the follower's sync
// button, undo and redo, the sheet song's reduced strip, the set-list stepper on its own off the
// songs section, and the settings button that theater mode hides; the theater overlay's page pill
// fading in and out and its zoom stepper closing on a press outside.
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include "audio/playback_transport.h"
#include "commands/commands.h"
#include "library/current_song.h"
#include "audio/ui/linked_audio_button.h"
#include "chords/ui/chord_library_screen.h"
#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/container.h"
#include "editor/edit_history.h"
#include "settings/navigation_state.h"
#include "controls/testing/control_fakes.h"
#include "core/seams.h"
#include "import_export/import_run.h"
#include "song_view/ui/library_status_indicator.h"
#include "widgets/ui/panel_toggle_button.h"
#include "song_view/ui/receive_only_chip.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "widgets/ui/navigator.h"
#include <gtkmm/stack.h>
#include "song_view/ui/status_bar.h"
#include "cloud/ui/sync_status_button.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/accessibility.h"
#include "song_view/ui/theater_controls.h"
#include "core/fake_clock.h"
#include "settings/ui/help_links.h"
#include "widgets/ui/accessibility_audit.h"
#include "library_display_test.h"

namespace qzv::song_view {
namespace {

class StatusBarDisplayTest : public testing::LibraryDisplayTest {
 protected:
  void SetUp() override {
    LibraryDisplayTest::SetUp();
    if (IsSkipped()) return;
    core::runUntilComplete(db_->run([](database::Connection& c) {
      c.exec(
          "INSERT INTO songs (id, title, artist, chordpro_text) VALUES "
          "('a', 'Morning Song', 'Band', '[G]Sun is [D]up'), ('b', 'Evening Song', 'Band', '[C]Moon');"
          "INSERT INTO songs (id, title, artist, song_content_kind, attachment_json) VALUES "
          "('s', 'Score', 'Band', 'sheet', '{\"fileName\": \"score.pdf\"}');"
          "INSERT INTO setlists (id, title) VALUES ('L', 'Friday');"
          "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'L', 'a', 0), ('e2', 'L', 'b', 1);");
    }));
  }
  void TearDown() override { LibraryDisplayTest::TearDown(); }
  StatusBar& open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1400, 80);
    bar_ = Gtk::make_managed<StatusBar>(core::Container::global());
    window_->add(*bar_);
    window_->show_all();
    settle();
    return *bar_;
  }
  StatusBar* bar_ = nullptr;
};

TEST_F(StatusBarDisplayTest, TheStripStepsTheSetListAndShowsWhatTheSongAllows) {
  auto& c = core::Container::global();
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  auto& bar = open();
  EXPECT_EQ(bar.strip(), nullptr);  // no song: the left group is empty
  select("a");
  ASSERT_NE(bar.strip(), nullptr);
  auto& strip = *bar.strip();
  EXPECT_FALSE(strip.setlistStepper().get_visible());
  EXPECT_FALSE(strip.undoRedo().get_visible());
  EXPECT_FALSE(strip.syncToLeaderButton().get_visible());
  EXPECT_TRUE(strip.playPauseButton().get_visible());
  EXPECT_TRUE(strip.keyPicker().get_visible());
  // A song without linked audio shows no linked-audio button.
  if (auto* linked = strip.linkedAudioButton()) EXPECT_FALSE(linked->get_visible());

  // A set list being performed: the stepper shows the position and steps through the entries.
  c.get<core::SelectedSetlistId>().set(std::string("L"));
  settleUntil([&] { return strip.setlistStepper().positionButton().get_label() == "1 / 2"; });
  EXPECT_TRUE(strip.setlistStepper().get_visible());
  EXPECT_EQ(strip.setlistStepper().positionButton().get_label(), "1 / 2");
  strip.setlistStepper().nextButton().clicked();
  settleUntil([&] { return strip.setlistStepper().positionButton().get_label() == "2 / 2"; });
  EXPECT_EQ(c.get<library::CurrentSong>().state()->id, "b");
  EXPECT_EQ(c.get<core::ActiveSetlistEntryId>().state(), std::optional<std::string>("e2"));
  widgets::testing::expectEveryControlNamed(*window_);
  ASSERT_NE(bar.strip(), nullptr);
  bar.strip()->setlistStepper().leaveButton().clicked();
  settle();
  EXPECT_FALSE(c.get<core::SelectedSetlistId>().state().has_value());
  EXPECT_FALSE(bar.strip()->setlistStepper().get_visible());

  // Undo and redo show once the song's history has a step, and ask the editor for it.
  editor::editHistory().recordNow("b", {"[C]Moon"});
  editor::editHistory().recordNow("b", {"[C]Moon rises"});
  EXPECT_TRUE(bar.strip()->undoRedo().get_visible());
  EXPECT_TRUE(bar.strip()->undoRedo().undoButton().get_visible());
  EXPECT_FALSE(bar.strip()->undoRedo().redoButton().get_visible());
  std::vector<std::string> steps;
  std::vector<sigc::connection> undoRedoScreen;
  for (const auto id : {commands::CommandId::undo, commands::CommandId::redo}) {
    undoRedoScreen.push_back(c.get<commands::CommandRegistry>().attach(id, [&steps, id, &c](std::string_view) {
      steps.push_back(std::string(commands::commandName(id)) + " " + c.get<library::CurrentSong>().state()->id);
    }));
  }
  bar.strip()->undoRedo().undoButton().clicked();
  EXPECT_EQ(steps, std::vector<std::string>{"undo b"});
  for (auto& screen : undoRedoScreen) screen.disconnect();
  // Running playback hides them.
  audio::playbackTransport().play(true);
  EXPECT_FALSE(bar.strip()->undoRedo().get_visible());
  audio::playbackTransport().stop();
  EXPECT_TRUE(bar.strip()->undoRedo().get_visible());

  // A sheet song shows neither the key picker nor undo and redo.
  select("s");
  ASSERT_NE(bar.strip(), nullptr);
  EXPECT_FALSE(bar.strip()->keyPicker().get_visible());
  EXPECT_FALSE(bar.strip()->undoRedo().get_visible());
}

TEST_F(StatusBarDisplayTest, AFollowerHasNoTransportAndSyncsBackToTheLeaderOnceDetached) {
  auto& c = core::Container::global();
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  auto live = std::make_shared<controls::fakes::FakeLiveSession>();
  live->following = true;
  live->position = 0.25;
  core::seams().provide<controls::LiveSessionFollow>(live);
  c.get<core::SelectedSetlistId>().set(std::string("L"));
  auto& bar = open();
  select("a");
  ASSERT_NE(bar.strip(), nullptr);
  auto& strip = *bar.strip();
  EXPECT_FALSE(strip.playPauseButton().get_visible());
  EXPECT_FALSE(strip.stopButton().get_visible());
  EXPECT_FALSE(strip.setlistStepper().get_visible());
  EXPECT_FALSE(strip.syncToLeaderButton().get_visible());
  // Dragging the slider detaches; the sync button brings the follower back and goes.
  audio::playbackTransport().beginScrub();
  EXPECT_TRUE(strip.syncToLeaderButton().get_visible());
  strip.syncToLeaderButton().clicked();
  EXPECT_FALSE(audio::playbackTransport().state().detachedFromLeader);
  EXPECT_EQ(audio::playbackTransport().state().position, 0.25);
  EXPECT_FALSE(strip.syncToLeaderButton().get_visible());
  // Off the songs section a follower sees no stepper either.
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::setlists);
  settle();
  EXPECT_EQ(bar.setlistStepper(), nullptr);
}

TEST_F(StatusBarDisplayTest, OffTheSongsSectionTheStepperStandsAloneAndTheaterHidesTheSettingsButton) {
  auto& c = core::Container::global();
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::setlists);
  struct Help : settings::HelpEntries {
    std::vector<std::string> opened;
    void openHelpBrowser(Gtk::Widget&, std::optional<std::string>) override { opened.push_back("browser"); }
    void openBuiltInManual(Gtk::Widget&) override { opened.push_back("manual"); }
    void openToursPanel() override { opened.push_back("tours"); }
  };
  auto help = std::make_shared<Help>();
  core::seams().provide<settings::HelpEntries>(help);
  const auto* helpOpened = &help->opened;
  auto& bar = open();
  // The help button opens the manual, or the help browser while Ctrl is held.
  ASSERT_NE(bar.helpButton(), nullptr);
  bar.helpButton()->clicked();
  bar.openHelp(true);
  EXPECT_EQ(*helpOpened, (std::vector<std::string>{"manual", "browser"}));
  EXPECT_EQ(bar.setlistStepper(), nullptr);
  EXPECT_TRUE(bar.settingsButton().get_visible());
  c.get<core::SelectedSetlistId>().set(std::string("L"));
  settle();
  ASSERT_NE(bar.setlistStepper(), nullptr);
  EXPECT_EQ(bar.strip(), nullptr);
  settleUntil([&] { return bar.setlistStepper()->previousButton().get_sensitive(); });
  EXPECT_EQ(bar.setlistStepper()->positionButton().get_label(), "—");  // no song of it selected yet
  widgets::testing::expectEveryControlNamed(*window_);
  c.get<core::TheaterMode>().set(true);
  EXPECT_FALSE(bar.settingsButton().get_visible());
  EXPECT_FALSE(bar.helpButton()->get_visible());
  c.get<core::TheaterMode>().set(false);
  EXPECT_TRUE(bar.settingsButton().get_visible());
  EXPECT_TRUE(bar.helpButton()->get_visible());

  // The chords section: the full-screen switch and the chord fingering import, disabled while one runs;
  // the set-list stepper goes.
  bool stepperGone = false;
  bar.setlistStepper()->add_destroy_notify_callback(&stepperGone, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  int imports = 0;
  auto& link = c.get<chords::ChordLibraryImportLink>();
  link.importFingerings = [&](Gtk::Widget&) { ++imports; };
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::chords);
  settle();
  EXPECT_TRUE(stepperGone);
  EXPECT_EQ(bar.setlistStepper(), nullptr);
  ASSERT_NE(bar.fullScreenSwitch(), nullptr);
  ASSERT_NE(bar.chordImportButton(), nullptr);
  bar.chordImportButton()->clicked();
  EXPECT_EQ(imports, 1);
  link.running.set(true);
  EXPECT_FALSE(bar.chordImportButton()->get_sensitive());
  bar.chordImportButton()->clicked();
  EXPECT_EQ(imports, 1);
  link.running.set(false);
  widgets::testing::expectEveryControlNamed(*window_);
  // Back to the set lists: the chord tools go, the import button with them.
  c.get<settings::MainTabHolder>().selectTab(settings::TabType::setlists);
  settle();
  EXPECT_EQ(bar.chordImportButton(), nullptr);
  EXPECT_EQ(bar.fullScreenSwitch(), nullptr);
  ASSERT_NE(bar.setlistStepper(), nullptr);
}

TEST_F(StatusBarDisplayTest, TheTheaterPillFadesAndTheZoomStepperClosesOnAPressOutside) {
  auto& clock = core::installFakeClock();
  window_ = std::make_unique<Gtk::Window>();
  window_->set_default_size(600, 400);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* pill = Gtk::make_managed<PageIndicatorPill>(core::Container::global());
  auto* steppers = Gtk::make_managed<TheaterZoomAndMargin>(core::Container::global());
  auto* elsewhere = Gtk::make_managed<Gtk::Button>("elsewhere");
  box->pack_start(*pill, false, false);
  box->pack_start(*steppers, false, false);
  box->pack_start(*elsewhere, true, true);
  window_->add(*box);
  window_->show_all();
  settle();
  EXPECT_NEAR(pill->get_opacity(), 0.14, 0.01);
  // A page change elsewhere brings the pill up, fading over 350 ms, and down again after 2 s.
  core::Container::global().get<core::TheaterPageRequest>().publishPagePosition(1, 3);
  EXPECT_EQ(pill->targetOpacity(), 1.0);
  clock.advance(std::chrono::milliseconds(100));
  settleFrames(60);
  EXPECT_GT(pill->get_opacity(), 0.14);
  clock.advance(std::chrono::milliseconds(300));
  settleFrames(60);
  EXPECT_NEAR(pill->get_opacity(), 1.0, 0.01);
  clock.advance(std::chrono::seconds(2));
  settleFrames(60);
  EXPECT_EQ(pill->targetOpacity(), 0.14);

  // The zoom stepper opened by a tap stays open until a press outside it.
  auto& zoom = steppers->zoom();
  zoom.toggleButton().clicked();
  EXPECT_TRUE(zoom.expanded());
  zoom.pressedOutside();
  settle();
  EXPECT_FALSE(zoom.expanded());
}

TEST_F(StatusBarDisplayTest, TheLibraryStatusShowsTheImportOrTheLibrarysSize) {
  window_ = std::make_unique<Gtk::Window>();
  auto* indicator = Gtk::make_managed<LibraryStatusIndicator>(core::Container::global());
  window_->add(*indicator);
  window_->show_all();
  settleUntil([&] { return indicator->shownText() == "3 0 0"; });
  EXPECT_EQ(indicator->shownText(), "3 0 0");  // songs, chords, fingerings
  auto& imports = core::Container::global().get<import_export::SongImportController>();
  imports.set(import_export::ImportBusy{12, 5});
  EXPECT_EQ(indicator->shownText(), "Importing... 7");
  imports.set(import_export::ImportBusy{12, 12});
  EXPECT_EQ(indicator->shownText(), "Importing...");
  // Waiting for the choices: a tap cancels the prepared import.
  imports.set(import_export::ImportAwaitingChoices{});
  EXPECT_EQ(indicator->shownText(), "Waiting for your choice…");
  widgets::testing::expectEveryControlNamed(*window_);
  indicator->tap();
  EXPECT_TRUE(std::holds_alternative<import_export::ImportIdle>(imports.state()));
  EXPECT_EQ(indicator->shownText(), "3 0 0");
}

TEST_F(StatusBarDisplayTest, APanelToggleBrightensOver120MillisecondsAndItsArrowFollowsTheSide) {
  auto& clock = core::installFakeClock();
  window_ = std::make_unique<Gtk::Window>();
  auto* arrow = Gtk::make_managed<widgets::PanelToggleButton>(widgets::PanelToggleKind::arrow);
  arrow->setTooltip("Side panel");
  window_->add(*arrow);
  window_->show_all();
  settle();
  EXPECT_NEAR(arrow->get_opacity(), 0.55, 0.01);
  EXPECT_EQ(arrow->highlightLevel(), 1.0);  // an arrow is lit while its panel is closed
  EXPECT_EQ(arrow->iconName(), "media-seek-backward-symbolic");
  arrow->setMirrored(true);
  EXPECT_EQ(arrow->iconName(), "media-seek-forward-symbolic");

  GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
  enter->crossing.window = GDK_WINDOW(g_object_ref(arrow->get_window()->gobj()));
  gtk_widget_event(GTK_WIDGET(arrow->gobj()), enter);
  gdk_event_free(enter);
  EXPECT_TRUE(arrow->hovered());
  clock.advance(std::chrono::milliseconds(60));
  settleFrames(60);
  EXPECT_NEAR(arrow->hoverLevel(), 0.5, 0.05);
  EXPECT_NEAR(arrow->get_opacity(), 0.775, 0.03);
  arrow->set_active(true);  // the panel opens: the highlight fades out as the hover completes
  clock.advance(std::chrono::milliseconds(60));
  settleFrames(60);
  EXPECT_NEAR(arrow->get_opacity(), 1.0, 0.01);
  EXPECT_NEAR(arrow->highlightLevel(), 0.5, 0.05);
  clock.advance(std::chrono::milliseconds(60));
  settleFrames(60);
  EXPECT_EQ(arrow->highlightLevel(), 0.0);
  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(StatusBarDisplayTest, TheReceiveOnlyChipCountsTemporaryChangesAndItsDialogLeavesTheMode) {
  auto& c = core::Container::global();
  auto engine = std::make_shared<cloud::SyncEngineState>();
  c.override<cloud::SyncEngineState>(engine);
  settings::SyncState state;
  state.loaded = true;
  state.direction = settings::SyncDirection::receiveOnly;
  state.interval = settings::SyncInterval::hour1;
  engine->state.set(state);
  Gtk::Stack pages;
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  window_ = std::make_unique<Gtk::Window>();
  auto* chip = Gtk::make_managed<ReceiveOnlyChip>(core::Container::global());
  window_->add(*chip);
  window_->show_all();
  settle();
  // No temporary changes and no deferred discard: no chip.
  EXPECT_FALSE(chip->get_visible());
  state.pendingChanges = 3;
  engine->state.set(state);
  EXPECT_TRUE(chip->get_visible());
  EXPECT_EQ(chip->countLabel().get_text(), "3 temporary");
  EXPECT_EQ(chip->iconName(), "document-open-recent-symbolic");
  widgets::testing::expectEveryControlNamed(*window_);
  // A deferred discard with nothing pending still shows, with the cloud-off icon.
  state.pendingChanges = 0;
  engine->state.set(state);
  engine->receiveOnlyResetDeferred.set(true);
  EXPECT_TRUE(chip->get_visible());
  EXPECT_EQ(chip->iconName(), "network-offline-symbolic");
  EXPECT_NE(chip->get_tooltip_text().raw().find(" — "), std::string::npos);

  // The dialog: settings, manual (the interval is automatic), leave, discard (disabled at 0).
  std::optional<settings::SyncDirection> direction;
  c.get<ReceiveOnlyLinks>().setSyncDirection = [&](settings::SyncDirection d) -> core::Task<void> {
    direction = d;
    co_return;
  };
  chip->clicked();
  settleUntil([&] { return navigator.top() != nullptr; });
  ASSERT_TRUE(navigator.top());
  auto& dialog = dynamic_cast<Gtk::Dialog&>(navigator.top()->widget());
  EXPECT_FALSE(dialog.get_widget_for_response(3)->get_sensitive());
  EXPECT_TRUE(dialog.get_widget_for_response(1)->get_sensitive());
  dialog.response(2);
  settleUntil([&] { return direction.has_value(); });
  EXPECT_EQ(direction, settings::SyncDirection::bidirectional);
  // With manual sync the dialog has no switch to manual.
  state.interval = settings::SyncInterval::off;
  state.pendingChanges = 1;
  engine->state.set(state);
  chip->clicked();
  settleUntil([&] { return navigator.top() != nullptr; });
  ASSERT_TRUE(navigator.top());
  auto& manual = dynamic_cast<Gtk::Dialog&>(navigator.top()->widget());
  EXPECT_EQ(manual.get_widget_for_response(3), nullptr);
  EXPECT_TRUE(manual.get_widget_for_response(2)->get_sensitive());
  manual.response(GTK_RESPONSE_DELETE_EVENT);
  settleUntil([&] { return navigator.top() == nullptr; });
  c.get<ReceiveOnlyLinks>() = {};
  window_.reset();
  widgets::Navigator::setRoot(nullptr);
}

// Signed in, the bar's right group holds the sync button, named by what a press does.
TEST_F(StatusBarDisplayTest, SignedInTheBarShowsTheSyncButton) {
  auto& c = core::Container::global();
  c.get<StatusBarSyncSlot>().makeSyncButton = [&c] { return Gtk::make_managed<cloud::ui::SyncStatusButton>(c); };
  c.get<core::RealAccountSignedIn>().set(true);
  auto& bar = open();
  ASSERT_NE(bar.syncButton(), nullptr);
  EXPECT_TRUE(bar.syncButton()->is_visible());
  EXPECT_EQ(widgets::accessibleName(*bar.syncButton()), "Sync now (Ctrl+Shift+S)");
  settings::SyncState failed;
  failed.statusText = "offline: no network";
  c.get<cloud::SyncEngineState>().state.set(failed);
  settle();
  EXPECT_EQ(widgets::accessibleName(*bar.syncButton()), "Sync failed. See diagnostics for details. (Ctrl+Shift+S)");
  widgets::testing::expectEveryControlNamed(*window_);
  settleFrames();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "status-bar-sync-button");
  EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8) << "the status bar is not wholly drawn";
  c.get<core::RealAccountSignedIn>().set(false);
  EXPECT_FALSE(bar.syncButton()->is_visible());
  c.get<StatusBarSyncSlot>() = {};
}

}  // namespace
}  // namespace qzv::song_view
