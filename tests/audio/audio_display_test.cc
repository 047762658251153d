// The metronome button and panel and the floating tuner on a display: every control named, the
// beat flash on every beat, the snack bar while linked audio plays, the tuner moved, closed and
// reopened where it was left, and the song-audio dialog's markers, tempo and apply.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "audio/testing/recording_audio_engine.h"
#include "audio/tuner/tuner_settings.h"
#include "audio/audio_import.h"
#include "audio/playback_transport.h"
#include "audio/ui/linked_audio_button.h"
#include "audio/ui/playback_timing_panel.h"
#include "audio/ui/metronome_controls.h"
#include "audio/ui/song_audio_dialog.h"
#include "audio/ui/tuner_window.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/wifi_file_sync.h"
#include "library/song_selection.h"
#include "library/ui/compact_fields.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/label_buttons.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;

class SilentCapture final : public MicrophoneCapture {
 public:
  core::Task<std::vector<InputDevice>> listInputDevices() override { co_return std::vector<InputDevice>{{"mic", "Mic"}}; }
  core::Task<bool> start(std::optional<std::string>, ChunkHandler, ErrorHandler) override { co_return true; }
  void stop() override {}
};

// A machine without a capture device: the sound server has no source to record from.
class MissingCapture final : public MicrophoneCapture {
 public:
  core::Task<std::vector<InputDevice>> listInputDevices() override { co_return std::vector<InputDevice>{}; }
  core::Task<bool> start(std::optional<std::string>, ChunkHandler, ErrorHandler) override {
    throw std::runtime_error("microphone: No such entity");
    co_return false;
  }
  void stop() override {}
};
// Silent microphones, or none when `missing`.
class SilentFactory final : public MicrophoneCaptureFactory {
 public:
  std::unique_ptr<MicrophoneCapture> make() override {
    if (missing) return std::make_unique<MissingCapture>();
    return std::make_unique<SilentCapture>();
  }
  bool missing = false;
};

class AudioDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    clock = &core::installFakeClock();
    core::installTempHome();
    engine = std::make_shared<testing::RecordingEngine>();
    core::Container::global().override<AudioEngine>(engine);
    mics = std::make_shared<SilentFactory>();
    core::Container::global().override<MicrophoneCaptureFactory>(mics);
    windowPtr = std::make_unique<Gtk::Window>();
    layerPtr = std::make_unique<widgets::OverlayLayer>();
    windowPtr->add(*layerPtr);
    windowPtr->set_default_size(1000, 800);
  }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<testing::RecordingEngine> engine;
  std::shared_ptr<SilentFactory> mics;
  // Made once GTK has a display.
  std::unique_ptr<Gtk::Window> windowPtr;
  std::unique_ptr<widgets::OverlayLayer> layerPtr;
};

TEST_F(AudioDisplayTest, TheMetronomeButtonFlashesOnEveryBeatAndOpensItsPanel) {
  auto& controller = metronomeController();
  auto& feature = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kMetronomeEnabled);
  core::runUntilComplete(feature.loaded());
  ui::MetronomeToolbarButton button(controller, feature);
  layerPtr->add(button);
  windowPtr->show_all();
  settle();
  EXPECT_TRUE(button.get_visible());
  // The toggle reads its on state to the accessibility tree as checked.
  const auto checked = [&] {
    AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(GTK_WIDGET(button.gobj())));
    const bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_CHECKABLE));
    g_object_unref(states);
    return on;
  };
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(button.gobj()))), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_FALSE(checked());

  controller.setMeter(1, 4);
  button.tap();
  settle();
  core::runUntilComplete(controller.idle());
  EXPECT_TRUE(controller.isEnabled());
  EXPECT_TRUE(checked());
  EXPECT_EQ(button.flashBeat(), 0);
  clock->advance(140ms);
  EXPECT_EQ(button.flashBeat(), std::nullopt);
  EXPECT_TRUE(button.highlight());  // the primary colour while on
  // One beat per bar: the next beat flashes again.
  clock->advance(380ms);  // the indicator sees the beat within its 16 ms
  EXPECT_EQ(button.flashBeat(), 0);
  EXPECT_EQ(button.highlight(), 0xFFF59E0Bu);

  // A long press asks the format sidebar for its playback tab; in theater mode it opens the card
  // that the stage provides at the button.
  auto& c = core::Container::global();
  button.longPress();
  EXPECT_EQ(c.get<core::FormatTabRequest>().state(), (core::FormatTabRequestValue{1, 1}));
  Gtk::Widget* cardAt = nullptr;
  c.get<ui::TheaterMetronomePopupLink>().show = [&](Gtk::Widget& at) { cardAt = &at; };
  c.get<core::TheaterMode>().set(true);
  button.longPress();
  EXPECT_EQ(cardAt, &button);
  EXPECT_EQ(c.get<core::FormatTabRequest>().state().sequence, 1);
  button.tap();
  settle();
  core::runUntilComplete(controller.idle());
  EXPECT_FALSE(controller.isEnabled());
  EXPECT_FALSE(checked());
  EXPECT_EQ(button.flashBeat(), std::nullopt);
  EXPECT_FALSE(button.highlight());
}

TEST_F(AudioDisplayTest, ThePanelCommitsTypedTempiWithinLimits) {
  auto& controller = metronomeController();
  ui::MetronomePanel panel(controller);
  layerPtr->add(panel);
  windowPtr->show_all();
  settle();
  widgets::testing::expectEveryControlNamed(*windowPtr);
  panel.bpmEntry().set_text("500");
  panel.commitBpm();
  EXPECT_EQ(controller.state().bpm, 300);
  panel.bpmEntry().set_text("abc");
  panel.commitBpm();
  EXPECT_EQ(panel.bpmEntry().get_text(), "300");
  EXPECT_FALSE(panel.saveButton().get_sensitive());
  // The save button is the toolbar button that keeps its icon while its label fits.
  auto* save = dynamic_cast<widgets::LabelledToolbarButton*>(&panel.saveButton());
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(widgets::accessibleName(*save), "Save tempo to song");
  EXPECT_TRUE(save->iconShown());
  panel.volumeSlider().set_value(0.25);
  EXPECT_EQ(controller.state().volume, 0.25);
}

TEST_F(AudioDisplayTest, TheTunerIsMovedClosedAndReopenedInPlace) {
  Gtk::Label content("screen");
  layerPtr->add(content);
  windowPtr->show_all();
  settle();
  auto tuner = ui::openTuner(core::Container::global(), content);
  ASSERT_TRUE(tuner);
  settle();
  core::drainMainLoop();
  settle();
  const double W = layerPtr->get_allocated_width(), H = layerPtr->get_allocated_height();
  EXPECT_EQ(tuner->geometry(), layoutTunerWindow({}, W, H));
  widgets::testing::expectEveryControlNamed(tuner->panel());
  EXPECT_EQ(tuner->panel().statusText(), "Play a note");

  tuner->panel().onMove(-50, 30, false);
  tuner->panel().onMove(-60, 40, true);
  const auto moved = tuner->geometry();
  EXPECT_EQ(*moved.left, *layoutTunerWindow({}, W, H).left - 60);
  tuner.reset();  // closed at once: the position is still stored
  settle();

  auto again = ui::openTuner(core::Container::global(), content);
  for (int i = 0; i < 50 && !again->restored(); ++i) settle();
  ASSERT_TRUE(again->restored());
  EXPECT_EQ(again->geometry(), moved);

  again->panel().settingsButton().clicked();
  settle();
  ASSERT_TRUE(again->panel().settingsDialog());
  widgets::testing::expectEveryControlNamed(*again->panel().settingsDialog());
  auto& dialog = *again->panel().settingsDialog();
  EXPECT_FALSE(dialog.resetA4().get_sensitive());
  dialog.instrumentChooser().set_active(0);  // all notes: no tuning row
  settle();
  EXPECT_FALSE(dialog.tuningChooser().get_visible());
  EXPECT_EQ(tunerSettings().state().tuningId, "chromatic");
}

TEST_F(AudioDisplayTest, TheTunerWithoutACaptureDeviceSaysSo) {
  mics->missing = true;
  Gtk::Label content("screen");
  layerPtr->add(content);
  windowPtr->show_all();
  settle();
  auto tuner = ui::openTuner(core::Container::global(), content);
  ASSERT_TRUE(tuner);
  for (int i = 0; i < 20 && !tuner->panel().reading().inputFailure().state(); ++i) settle();
  EXPECT_EQ(tuner->panel().statusText(), "Mic devices unavailable: microphone: No such entity");
  EXPECT_TRUE(tuner->panel().reading().state().isEmpty());
}

TEST_F(AudioDisplayTest, TheSongAudioDialogEditsMarkersAndTempoAndShowsAFailedApply) {
  auto& transport = playbackTransport();
  auto settings = transport.state().settings;
  chordpro::MediaLink link;
  link.identifier = "/nowhere/take.flac";
  link.label = "take.flac";
  link.sourceDuration = 200s;
  settings.mediaLink = link;
  transport.setTiming(settings);
  AudioImportController imports(core::paths().applicationSupportDirectory() / "audio_imports");
  RecentAudioUrlsController recent;
  LastAudioPickDirectoryController folder;
  std::vector<chordpro::MediaLink> applied;
  bool fail = false;
  SongAudioEditingServices services;
  services.transport = &transport;
  services.imports = &imports;
  services.recentUrls = &recent;
  services.pickFolder = &folder;
  services.selectedSongId = [] { return std::optional<std::string>("s1"); };
  services.applyToSong = [&](const chordpro::PlaybackSettings&, std::optional<chordpro::MediaLink> l) -> core::Task<void> {
    if (fail) throw std::runtime_error("locked");
    applied.push_back(*l);
    co_return;
  };
  auto editing = std::make_shared<SongAudioEditing>(services);
  auto dialog = std::make_unique<ui::SongAudioDialog>(editing);
  dialog->set_transient_for(*windowPtr);
  windowPtr->show_all();
  dialog->show();
  settle();
  widgets::testing::expectEveryControlNamed(*dialog);
  EXPECT_TRUE(editing->state().fileMissing);
  EXPECT_TRUE(dialog->importSection().get_visible());

  // The markers are the shared labelled time fields: a label over a box hinting m:ss.t; Enter reads it.
  EXPECT_EQ(dialog->startField().label().get_text(), "Start");
  EXPECT_EQ(widgets::accessibleName(dialog->startField().entry()), "Start");
  EXPECT_EQ(widgets::accessibleName(dialog->endField().entry()), "End");
  EXPECT_EQ(dialog->startField().entry().get_placeholder_text(), "0:00.0");
  dialog->startField().entry().set_text("0:10");
  dialog->startField().entry().activate();
  dialog->endField().entry().set_text("70");
  dialog->endField().commit();
  editing->setLinkSpeed(1.25);
  editing->setCountInBpm(100);
  settle();
  EXPECT_EQ(dialog->tempoValue().get_text(), "125 BPM");
  EXPECT_EQ(dialog->playtimeValue().get_text(), "0:48");
  EXPECT_TRUE(dialog->resetMarkersButton().get_sensitive());
  dialog->endField().entry().set_text("9:00");  // beyond the file: its end
  dialog->endField().commit();
  EXPECT_EQ(editing->state().workingLink->endMarker, 200s);
  dialog->endField().entry().set_text("70");
  dialog->endField().commit();

  dialog->addRegionButton().clicked();
  settle();
  ASSERT_EQ(dialog->regionRows().size(), 1u);
  widgets::testing::expectEveryControlNamed(*dialog);
  auto& region = *dialog->regionRows().front();
  EXPECT_EQ(widgets::accessibleName(region.startField().entry()), "Start");
  // The dialog grows for the new row once the window system answers its resize.
  settleUntil([&] { return region.startField().get_allocated_width() > 1; });
  EXPECT_GE(region.startField().get_allocated_width(), 90);
  region.endField().entry().set_text("1:02.5");
  region.endField().entry().activate();
  EXPECT_EQ(region.endField().entry().get_text(), "1:02.5");

  fail = true;
  core::runUntilComplete(dialog->confirm());
  settle();
  EXPECT_TRUE(dialog->failureLabel().get_visible());
  EXPECT_TRUE(editing->shown());
  fail = false;
  core::runUntilComplete(dialog->confirm());
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].startMarker, 10s);
  EXPECT_EQ(applied[0].endMarker, 70s);
  EXPECT_EQ(applied[0].regions.size(), 1u);
  EXPECT_FALSE(editing->shown());
  dialog.reset();
  settle();
}

// The song's file is missing here and another device of the account is on this Wi-Fi: the
// dialog offers the Wi-Fi sync run under the missing-file notice; after the run the synced copy
// counts as the song's file and the offer goes.
TEST_F(AudioDisplayTest, TheSongAudioDialogFetchesTheMissingFileOverWifi) {
  auto& transport = playbackTransport();
  auto settings = transport.state().settings;
  chordpro::MediaLink link;
  link.identifier = "/nowhere/take.flac";
  link.label = "take.flac";
  link.sourceDuration = 200s;
  settings.mediaLink = link;
  transport.setTiming(settings);
  const auto synced = core::paths().applicationSupportDirectory() / "synced_audio" / "take.flac";
  std::filesystem::create_directories(synced.parent_path());
  std::ofstream(synced) << "take";
  bool copied = false;
  int runs = 0;
  auto& wifi = core::Container::global().get<core::WifiFileSync>();
  // Wi-Fi sync is off: the press switches it on and looks for another device first.
  wifi.canSwitchOn = [] { return true; };
  wifi.syncedAudioPathForSong = [&](const std::string& id) -> std::optional<std::filesystem::path> {
    if (id == "s1" && copied) return synced;
    return std::nullopt;
  };
  wifi.syncMissingFiles = [&]() -> core::Task<std::optional<std::string>> {
    ++runs;
    copied = true;
    co_return std::nullopt;
  };
  // The search for another device lasts until the test lets it end.
  bool peerFound = false;
  wifi.switchOnAndFindPeer = [&]() -> core::Task<void> {
    while (!peerFound) co_await core::sleepFor(std::chrono::milliseconds(10));
  };
  AudioImportController imports(core::paths().applicationSupportDirectory() / "audio_imports");
  RecentAudioUrlsController recent;
  LastAudioPickDirectoryController folder;
  SongAudioEditingServices services;
  services.transport = &transport;
  services.imports = &imports;
  services.recentUrls = &recent;
  services.pickFolder = &folder;
  services.selectedSongId = [] { return std::optional<std::string>("s1"); };
  services.fileExists = [](const std::string& path) { return std::filesystem::is_regular_file(path); };
  services.syncedAudioPathForSong = [&wifi](const std::string& id) { return wifi.syncedAudioPathForSong(id); };
  auto editing = std::make_shared<SongAudioEditing>(services);
  core::runUntilComplete(editing->ensureAudioFileAvailable());
  auto dialog = std::make_unique<ui::SongAudioDialog>(editing);
  dialog->set_transient_for(*windowPtr);
  windowPtr->show_all();
  dialog->show();
  settle();
  EXPECT_TRUE(editing->state().fileMissing);
  auto& button = dialog->importSection().wifiSyncButton();
  ASSERT_TRUE(button.get_mapped());
  EXPECT_EQ(widgets::accessibleName(button), "Sync over Wi-Fi now");
  widgets::testing::expectEveryControlNamed(*dialog);
  widgets::testing::RealPointer::park();
  settleFrames(300);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*dialog), "song-audio-missing-wifi");
  {
    widgets::testing::RealPointer pointer;
    pointer.click(button);
  }
  // Searching: the button waits with the syncing label, the panel below says what goes on, and a
  // second press starts nothing.
  auto& fetch = dialog->importSection().fetchControls();
  settleUntil([&] { return fetch.searching(); });
  EXPECT_FALSE(button.get_sensitive());
  EXPECT_EQ(widgets::accessibleName(button), "Syncing…");
  EXPECT_TRUE(fetch.panelShown());
  fetch.enableLanAudioSyncFlow();
  settleFrames(100);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*dialog), "song-audio-wifi-searching");
  EXPECT_EQ(runs, 0);
  peerFound = true;
  clock->advance(std::chrono::milliseconds(20));
  settleUntil([&] { return !editing->state().fileMissing; });
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(button.get_mapped());
  // With another device listed the press runs at once, without a search.
  wifi.syncAvailable = [] { return true; };
  peerFound = false;
  fetch.setFileMissing(true);
  settle();
  ASSERT_TRUE(button.get_mapped());
  {
    widgets::testing::RealPointer pointer;
    pointer.click(button);
  }
  settleUntil([&] { return runs == 2; });
  EXPECT_FALSE(fetch.searching());
  wifi.canSwitchOn = [] { return false; };
  wifi.syncAvailable = [] { return false; };
  wifi.syncedAudioPathForSong = [](const std::string&) -> std::optional<std::filesystem::path> { return std::nullopt; };
  wifi.syncMissingFiles = nullptr;
  wifi.switchOnAndFindPeer = nullptr;
  dialog.reset();
  settle();
}

TEST_F(AudioDisplayTest, ThePlaybackPageOffersTheSongAudio) {
  ui::PlaybackTimingPanel panel{core::Container::global()};
  layerPtr->add(panel);
  windowPtr->show_all();
  settle();
  widgets::testing::expectEveryControlNamed(*windowPtr);
  EXPECT_EQ(panel.linkedAudioRow().button().get_tooltip_text(), "Add audio…");
  // Without a selected song the edits reach the transport only.
  panel.commitLeadIn(4);
  panel.commitDuration(std::chrono::seconds(210));
  EXPECT_EQ(playbackTransport().state().settings.leadTimeSeconds, 4);
  EXPECT_EQ(playbackTransport().state().settings.playbackDuration, std::chrono::seconds(210));
  settle();
  EXPECT_EQ(panel.leadInField().entry().get_text(), "4");

  // The two timing fields stand side by side only where their captions and fields fit in half the
  // width; the window's 1000 do, a narrow sidebar stacks them.
  const ui::PlaybackTimingTexts texts{{"Song duration", "Playtime"}, "Lead time", "min", "s"};
  for (const double width : {0.0, -5.0, std::numeric_limits<double>::infinity(), 120.0})
    EXPECT_FALSE(ui::playbackTimingSideBySide(width, texts, {})) << width;
  EXPECT_TRUE(ui::playbackTimingSideBySide(400, texts, {}));
  // Only the shorter duration wording fits a middle width; no wording fits: stacked.
  EXPECT_TRUE(ui::playbackTimingSideBySide(200, {{"A very long song duration caption", "Time"}, "Lead", "", ""}, {}));
  EXPECT_FALSE(ui::playbackTimingSideBySide(200, {{"A very long song duration caption that cannot fit"}, "Lead", "", ""}, {}));
  EXPECT_TRUE(widgets::testing::waitFor([&] { return panel.timingSideBySide(); }));
  panel.layoutFor(150);
  EXPECT_FALSE(panel.timingSideBySide());

  MediaPlaybackState playing;
  playing.phase = MediaPlaybackPhase::playing;
  EXPECT_TRUE(ui::linkedAudioButtonLook(playing, true).highlighted);
  playing.muted = true;
  EXPECT_EQ(ui::linkedAudioButtonLook(playing, true).icon, "audio-volume-muted-symbolic");
  MediaPlaybackState failed;
  failed.phase = MediaPlaybackPhase::error;
  failed.error = "File missing: /x.mp3";
  EXPECT_EQ(ui::linkedAudioButtonLook(failed, true).tooltip, "File missing: /x.mp3");
  EXPECT_FALSE(ui::linkedAudioButtonLook(failed, false).enabled);
}

// "Add audio… > Choose file…" as a user goes through it, with the display's real pointer and keys:
// the playback page's button opens the song audio dialog, its chooser opens over the dialog and takes
// a typed path and Return, and the dialog attaches that file (its copy among the song's audio).
TEST_F(AudioDisplayTest, TheSongAudioChooserOverItsDialogTakesATypedPath) {
  const auto fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL));
  const auto take = core::paths().applicationSupportDirectory().parent_path() / "takes" / "warm-up.wav";
  std::filesystem::create_directories(take.parent_path());
  {
    // Half a second of 8 kHz mono silence.
    const std::uint32_t samples = 4000, bytes = samples * 2;
    std::ofstream out(take, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + bytes);
    out << "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
  }
  core::Container::global().get<library::SongSelection>().selectSong("s1");
  // The chooser opens in the folder of the last pick.
  core::Container::global().get<LastAudioPickDirectoryController>().set(take.parent_path().string());
  Gtk::Stack pages;
  Gtk::Box base(Gtk::ORIENTATION_VERTICAL);
  pages.add(base, "base");
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  ui::PlaybackTimingPanel panel{core::Container::global()};
  base.pack_start(panel, Gtk::PACK_SHRINK);
  layerPtr->add(pages);
  windowPtr->show_all();
  settleFrames(300);
  widgets::testing::RealPointer pointer;
  widgets::testing::RealKeyboard keys;

  pointer.click(panel.linkedAudioRow().button());
  settleUntil([&] { return navigator.top() && dynamic_cast<ui::SongAudioDialog*>(&navigator.top()->widget()); });
  auto* dialog = navigator.top() ? dynamic_cast<ui::SongAudioDialog*>(&navigator.top()->widget()) : nullptr;
  ASSERT_NE(dialog, nullptr);
  settleFrames(300);
  pointer.click(dialog->importSection().chooseButton());
  Gtk::Dialog* chooser = widgets::testing::shownFileChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->get_transient_for(), dialog);
  settleFrames(300);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*chooser), "song-audio-chooser");
  // Ctrl+L opens the chooser's location field for the typed name. (A letter opens it too, but also
  // starts a search of the folder on GTK's own thread, which leaks a few bytes now and then when
  // the next keystrokes restart it.)
  keys.press(GDK_KEY_l, GDK_CONTROL_MASK);
  settleFrames(100);
  keys.type(take.filename().string());
  settleFrames(200);
  keys.press(GDK_KEY_Return);
  settleUntil([&] {
    const auto& link = dialog->editing().state().workingLink;
    return link && link->label == "warm-up.wav";
  }, 10000);
  const auto& link = dialog->editing().state().workingLink;
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->label, "warm-up.wav");
  EXPECT_TRUE(std::filesystem::exists(link->identifier)) << link->identifier;
  EXPECT_EQ(widgets::testing::shownFileChooser(0), nullptr);
  EXPECT_EQ(navigator.depth(), 1u);  // Return pressed nothing in the dialog below
  settleFrames(200);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*dialog), "song-audio-file-attached");
  navigator.pop();
  settle();
  widgets::Navigator::setRoot(nullptr);
  layerPtr->remove();
  g_log_set_always_fatal(fatal);
}

}  // namespace
}  // namespace qzv::audio
