// The devices tab's panels and mapping screens on a display: every control named, rows added,
// learnt, reordered and deleted through the screens, the switches and the inert state while off.
#include <gtest/gtest.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/window.h>

#include <filesystem>

#include "controls/testing/fake_midi_backend.h"
#include "controls/testing/in_memory_osc_transport.h"
#include "controls/ui/device_panels.h"
#include "controls/ui/devices_tab.h"
#include "controls/ui/mapping_screens.h"
#include "controls/ui/osc_settings_card.h"
#include "controls/ui/shell_focus_reclaimer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "engine/keys.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/screen_pixels.h"

namespace qzv::controls {
namespace {

using Container = core::Container;
using widgets::testing::waitFor;

class DevicesDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    core::installTempHome();
    auto& c = Container::global();
    backend->devices = {testing::FakeMidiBackend::device("hw:1,0", "Synth")};
    c.override(std::make_shared<MidiService>([this] { return backend; }, c.get<core::Clock>()));
    c.override(std::make_shared<OscTransportHolder>(osc));
    for (const char* key : {settings::flagkeys::kFootswitchEnabled, settings::flagkeys::kMidiEnabled,
                            settings::flagkeys::kOscEnabled}) {
      core::runUntilComplete(c.get<settings::PersistedFlags>().flag(key).set(true));
    }
  }
  static std::vector<Gtk::Widget*> named(Gtk::Widget& root, const std::string& name) {
    return widgets::testing::widgetsNamed(root, name);
  }
  // How many labels show this text.
  static int labels(Gtk::Widget& root, const std::string& text) {
    int n = 0;
    for (auto* w : named(root, text)) n += dynamic_cast<Gtk::Label*>(w) != nullptr;
    return n;
  }
  template <class T>
  static void forEach(Gtk::Widget& root, const std::function<void(T&)>& visit) {
    if (auto* hit = dynamic_cast<T*>(&root)) visit(*hit);
    if (auto* c = dynamic_cast<Gtk::Container*>(&root))
      for (auto* child : c->get_children()) forEach<T>(*child, visit);
  }
  // How many text fields carry this name.
  static int entries(Gtk::Widget& root, const std::string& name) {
    int n = 0;
    for (auto* w : named(root, name)) n += dynamic_cast<Gtk::Entry*>(w) != nullptr;
    return n;
  }
  static void click(Gtk::Widget* w) {
    ASSERT_TRUE(w);
    dynamic_cast<Gtk::Button*>(w)->clicked();
    settle();
  }
  std::shared_ptr<testing::FakeMidiBackend> backend = std::make_shared<testing::FakeMidiBackend>();
  std::shared_ptr<testing::InMemoryOscTransport> osc = std::make_shared<testing::InMemoryOscTransport>();
};

TEST_F(DevicesDisplayTest, TheThreeSubTabsShowTheirPanelsAndScreensWithNamedControls) {
  Gtk::Window window;
  auto* box = Gtk::make_managed<Gtk::Box>();
  auto& sidebar = makeDevicesSidebar(core::Container::global());
  auto& main = *Gtk::make_managed<DevicesSubTabView>(core::Container::global());
  box->pack_start(sidebar, false, false);
  box->pack_start(main, true, true);
  window.add(*box);
  window.set_default_size(1400, 900);
  window.show_all();
  auto& tab = Container::global().get<settings::DevicesSubTabHolder>();
  for (auto sub : {settings::DevicesSubTab::controls, settings::DevicesSubTab::midi, settings::DevicesSubTab::osc}) {
    tab.set(sub);
    settle();
    EXPECT_EQ(sidebar.get_visible_child_name(), std::string(core::enumName(sub)));
    EXPECT_EQ(main.get_visible_child_name(), std::string(core::enumName(sub)));
  }
  // MIDI on: its ports list, a tick connects and remembers; OSC on: the settings section shows.
  auto& midi = Container::global().get<MidiControlListener>();
  core::runUntilComplete(midi.loaded());
  midi.setEnabled(true);
  auto& osc = Container::global().get<OscInputController>();
  core::runUntilComplete(osc.loaded());
  osc.setEnabled(true);
  settleUntil([&] { return !Container::global().get<MidiPortSelectionNotifier>().selection().inputs.empty(); });
  settle();
  auto* midiPanel = dynamic_cast<MidiDevicePanel*>(sidebar.page(settings::DevicesSubTab::midi));
  ASSERT_TRUE(midiPanel);
  ASSERT_EQ(midiPanel->body().inputs().boxes().size(), 1u);
  midiPanel->body().inputs().boxes()[0]->set_active(true);
  settleUntil([&] { return Container::global().get<MidiPortSelectionNotifier>().selection().connectedInputIds.count("in:hw:1,0") > 0; });
  EXPECT_EQ(backend->connects["hw:1,0"], 1);
  EXPECT_TRUE(midiPanel->body().panic().get_sensitive());
  widgets::testing::expectEveryControlNamed(window);
  for (auto sub : {settings::DevicesSubTab::controls, settings::DevicesSubTab::midi}) {
    tab.set(sub);
    settle();
    widgets::testing::expectEveryControlNamed(window);
  }
}

// A port whose device cannot be opened stays unticked and is not remembered for the next start.
TEST_F(DevicesDisplayTest, APortThatCannotBeOpenedStaysUntickedAndUnremembered) {
  backend->refuse.insert("hw:1,0");
  auto& midi = Container::global().get<MidiControlListener>();
  core::runUntilComplete(midi.loaded());
  midi.setEnabled(true);
  auto& selection = Container::global().get<MidiPortSelectionNotifier>();
  settleUntil([&] { return !selection.selection().inputs.empty(); });
  ASSERT_FALSE(selection.selection().inputs.empty());
  core::runUntilComplete(selection.toggleInput(selection.selection().inputs[0]));
  EXPECT_TRUE(selection.selection().connectedInputIds.empty());
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  const auto remembered = store->getStringList("midi_connected_input_names");
  EXPECT_TRUE(!remembered || remembered->empty());
  // Once the device opens, the same tick connects and remembers it.
  backend->refuse.clear();
  core::runUntilComplete(selection.toggleInput(selection.selection().inputs[0]));
  EXPECT_EQ(selection.selection().connectedInputIds, std::set<std::string>{"in:hw:1,0"});
  EXPECT_EQ(store->getStringList("midi_connected_input_names"), std::vector<std::string>{"Synth"});
}

// Switching MIDI off lets go of each connected input and output once and leaves nothing ticked;
// switching it off again does nothing.
TEST_F(DevicesDisplayTest, SwitchingMidiOffDisconnectsEachConnectedPortOnce) {
  auto& midi = Container::global().get<MidiControlListener>();
  core::runUntilComplete(midi.loaded());
  midi.setEnabled(true);
  auto& selection = Container::global().get<MidiPortSelectionNotifier>();
  settleUntil([&] { return !selection.selection().inputs.empty() && !selection.selection().outputs.empty(); });
  ASSERT_FALSE(selection.selection().outputs.empty());
  core::runUntilComplete(selection.toggleInput(selection.selection().inputs[0]));
  core::runUntilComplete(selection.toggleOutput(selection.selection().outputs[0]));
  ASSERT_EQ(selection.selection().connectedInputIds.size(), 1u);
  ASSERT_EQ(selection.selection().connectedOutputIds.size(), 1u);
  const int before = backend->disconnects["hw:1,0"];
  midi.setEnabled(false);
  settle();
  EXPECT_TRUE(selection.selection().connectedInputIds.empty());
  EXPECT_TRUE(selection.selection().connectedOutputIds.empty());
  EXPECT_GE(backend->disconnects["hw:1,0"], before + 1) << "the device let go of";
  const int after = backend->disconnects["hw:1,0"];
  midi.setEnabled(false);
  settle();
  EXPECT_EQ(backend->disconnects["hw:1,0"], after) << "already off: nothing more";
  // The remembered names stay for the next start.
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  EXPECT_EQ(store->getStringList("midi_connected_input_names"), std::vector<std::string>{"Synth"});
}

TEST_F(DevicesDisplayTest, FootswitchRowsAreAddedLearntReorderedAndDeleted) {
  auto& controller = Container::global().get<FootswitchController>();
  core::runUntilComplete(controller.loaded());
  controller.setEnabled(true);
  Gtk::Window window;
  auto* screen = Gtk::make_managed<FootswitchMappingsScreen>(controller);
  window.add(*screen);
  window.set_default_size(1000, 700);
  window.show_all();
  settle();
  click(named(*screen, "Add — Footswitch mappings").at(0));
  click(named(*screen, "Add — Footswitch mappings").at(0));
  ASSERT_EQ(controller.state().mappings.size(), 2u);
  EXPECT_EQ(controller.state().mappings[0].physicalKeyId, 0);
  EXPECT_EQ(labels(*screen, "— press Learn —"), 2);

  click(named(*screen, "Learn from next keypress").at(1));
  EXPECT_EQ(controller.state().learnTarget, controller.state().mappings[1].id);
  EXPECT_EQ(named(*screen, "Waiting for key…").size(), 1u);
  EXPECT_TRUE(controller.onKeyEvent({0x7003E, KeyPhase::down, true, true}));
  settle();
  EXPECT_EQ(labels(*screen, "⌃⇧ 0x0007003e"), 1);
  EXPECT_EQ(controller.state().mappings[1].physicalKeyId, 0x7003E);

  const auto learnt = controller.state().mappings[1].id;
  screen->reorder(1, 0);
  settle();
  EXPECT_EQ(controller.state().mappings[0].id, learnt);
  click(named(*screen, "Duplicate").at(0));
  ASSERT_EQ(controller.state().mappings.size(), 3u);
  EXPECT_EQ(controller.state().mappings[2].physicalKeyId, 0x7003E);
  click(named(*screen, "Delete").at(2));
  EXPECT_EQ(controller.state().mappings.size(), 2u);
  widgets::testing::expectEveryControlNamed(window);
}

TEST_F(DevicesDisplayTest, MidiAndOscScreensAreInertWhileOffAndAddRowsWhileOn) {
  auto& midi = Container::global().get<MidiControlListener>();
  core::runUntilComplete(midi.loaded());
  auto& ports = Container::global().get<MidiPortSelectionNotifier>();
  Gtk::Window window;
  auto* screen = Gtk::make_managed<MidiMappingsScreen>(midi, ports);
  window.add(*screen);
  window.set_default_size(1200, 700);
  window.show_all();
  settle();
  EXPECT_FALSE(screen->body().get_sensitive());
  midi.setEnabled(true);
  settle();
  ASSERT_TRUE(screen->body().get_sensitive());
  click(named(*screen, "Add — Inbound — MIDI triggers app actions").at(0));
  click(named(*screen, "Add — Outbound — app events emit MIDI").at(0));
  ASSERT_EQ(midi.state().mappings.size(), 2u);
  EXPECT_EQ(midi.state().mappings[0].messageType, MidiMessageType::other);
  EXPECT_EQ(midi.state().mappings[1].data1, 64);
  // The first data byte is labelled by the row's type; a device that is not connected stays shown
  // (in italics) in the chooser, which cannot be changed while nothing is connected.
  EXPECT_EQ(entries(*screen, "d1"), 1);
  EXPECT_EQ(entries(*screen, "cc"), 1);
  EXPECT_EQ(entries(*screen, "ch"), 2);
  auto away = midi.state().mappings[0];
  away.deviceId = "hw:9,0";
  midi.updateMapping(away);
  settle();
  std::vector<Gtk::ComboBoxText*> showingAway;
  forEach<Gtk::ComboBoxText>(*screen, [&](Gtk::ComboBoxText& c) {
    if (c.get_active_text() == "hw:9,0 (offline)") showingAway.push_back(&c);
  });
  ASSERT_EQ(showingAway.size(), 1u);
  EXPECT_FALSE(showingAway[0]->get_sensitive());
  auto typed = midi.state().mappings[1];
  typed.messageType = MidiMessageType::programChange;
  midi.updateMapping(typed);
  settle();
  EXPECT_EQ(entries(*screen, "prog"), 1);
  EXPECT_EQ(entries(*screen, "val"), 0);  // a program change sends no value
  click(named(*screen, "Learn from next MIDI message").at(0));
  EXPECT_EQ(midi.state().learnTarget, midi.state().mappings[0].id);
  widgets::testing::expectEveryControlNamed(window);
  settleFrames(200);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "devices-midi-mappings");

  auto& osc = Container::global().get<OscInputController>();
  core::runUntilComplete(osc.loaded());
  osc.setEnabled(true);
  auto* oscScreen = Gtk::make_managed<OscMappingsScreen>(osc, Container::global().get<OscPortSelectionNotifier>());
  window.remove();
  window.add(*oscScreen);
  window.show_all();
  settle();
  click(named(*oscScreen, "Add — Outbound — app events emit OSC").at(0));
  ASSERT_EQ(osc.state().mappings.size(), 1u);
  EXPECT_EQ(osc.state().mappings[0].address, "/tamberlo/playback");
  auto* args = dynamic_cast<Gtk::Entry*>(named(*oscScreen, "arguments").at(0));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->get_text(), "i:1");
  args->set_text("s:go, 2, T");
  args->activate();
  settle();
  EXPECT_EQ(osc.state().mappings[0].outboundArgs, (std::vector<OscArgSpec>{{"s", "go"}, {"i", "2"}, {"T", ""}}));
  widgets::testing::expectEveryControlNamed(window);
  settleFrames(200);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "devices-osc-mappings");
}

// Rows are kept by id: text typed into one row and not committed stays while other rows change
// (a learn capture, a tap, a new row), and a row whose own value changes from elsewhere shows it.
TEST_F(DevicesDisplayTest, TextTypedInARowStaysWhileOtherRowsChange) {
  auto& osc = Container::global().get<OscInputController>();
  core::runUntilComplete(osc.loaded());
  osc.setEnabled(true);
  Gtk::Window window;
  auto* screen = Gtk::make_managed<OscMappingsScreen>(osc, Container::global().get<OscPortSelectionNotifier>());
  window.add(*screen);
  window.set_default_size(1200, 700);
  window.show_all();
  settle();
  click(named(*screen, "Add — Inbound — OSC triggers app actions").at(0));
  click(named(*screen, "Add — Inbound — OSC triggers app actions").at(0));
  const auto fieldOf = [&](int row) {
    Gtk::Entry* field = nullptr;
    forEach<Gtk::Entry>(*screen->section(0).rows.rows().at(static_cast<std::size_t>(row)),
                        [&](Gtk::Entry& e) { field = field ? field : &e; });
    return field;
  };
  Gtk::Widget* firstRow = screen->section(0).rows.rows().at(0);
  Gtk::Entry* typing = fieldOf(0);
  ASSERT_TRUE(typing);
  typing->grab_focus();
  typing->set_text("/typed/not/yet");

  auto other = osc.state().mappings[1];
  other.address = "/learnt";
  osc.updateMapping(other);
  settle();
  std::vector<Gtk::Widget*> chips;
  for (auto* w : named(*screen, "arg any"))
    if (dynamic_cast<Gtk::Button*>(w)) chips.push_back(w);
  ASSERT_EQ(chips.size(), 2u);
  click(chips[1]);  // the second row's match chip
  click(named(*screen, "Add — Outbound — app events emit OSC").at(0));
  EXPECT_EQ(screen->section(0).rows.rows().at(0), firstRow);
  EXPECT_EQ(fieldOf(0), typing);
  EXPECT_EQ(typing->get_text(), "/typed/not/yet");
  EXPECT_TRUE(typing->is_focus());
  EXPECT_EQ(fieldOf(1)->get_text(), "/learnt");
  EXPECT_EQ(osc.state().mappings[1].argMatch, "1");

  typing->activate();
  settle();
  EXPECT_EQ(osc.state().mappings[0].address, "/typed/not/yet");
  // Learning shows on its row's button only.
  click(named(*screen, "Learn from next OSC message").at(1));
  EXPECT_EQ(named(*screen, "Waiting for OSC…").size(), 1u);
  EXPECT_EQ(named(*screen, "Learn from next OSC message").size(), 1u);
  widgets::testing::expectEveryControlNamed(window);
}

// Two real taps of a pedal key (typed by xdotool into a focused window) fire the row's double-tap
// action through the key router's first step, and the window does not see the keys.
TEST_F(DevicesDisplayTest, AnXdotoolDoubleTapFiresItsAction) {
  if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_F8, &keys, &n));
  const std::int64_t pedal = engine::physicalKeyForKeycode(static_cast<std::uint16_t>(keys[0].keycode));
  g_free(keys);
  std::vector<commands::CommandId> dispatched;
  const auto mapping = [&](const char* id, FootswitchTrigger trigger, commands::CommandId action) {
    FootswitchMapping m;
    m.id = id;
    m.physicalKeyId = pedal;
    m.trigger = trigger;
    m.action = action;
    return m;
  };
  const std::vector<FootswitchMapping> stored = {mapping("s", FootswitchTrigger::single, commands::CommandId::nextSong),
                                                 mapping("d", FootswitchTrigger::doubleTap, commands::CommandId::stop)};
  FootswitchController controller(
      FootswitchController::Hooks{[stored]() -> core::Task<MappingSetup<FootswitchMapping>> {
                                    co_return MappingSetup<FootswitchMapping>{true, stored};
                                  },
                                  [](bool) -> core::Task<void> { co_return; },
                                  [](std::vector<FootswitchMapping>) -> core::Task<void> { co_return; },
                                  [&](commands::CommandId a) { dispatched.push_back(a); }},
      Container::global().get<core::Clock>());
  core::runUntilComplete(controller.loaded());

  Gtk::Window window;
  window.set_default_size(300, 100);
  int passedOn = 0;  // key presses the router let through to the window
  window.signal_key_press_event().connect([&](GdkEventKey*) { return ++passedOn, false; }, true);
  const auto route = [&](GdkEventKey* e, KeyPhase phase) {
    const FootswitchKeyEvent event{engine::physicalKeyForKeycode(e->hardware_keycode), phase};
    return routeKeyEvent(controller, keyRouterSnapshot(controller, true, true), event, false);
  };
  window.signal_key_press_event().connect([&](GdkEventKey* e) { return route(e, KeyPhase::down); }, false);
  window.signal_key_release_event().connect([&](GdkEventKey* e) { return route(e, KeyPhase::up); }, false);
  window.show_all();
  window.present();
  if (!waitFor([&] { return window.is_active(); })) GTEST_SKIP() << "the display gives no keyboard focus";
  settle();
  ASSERT_EQ(std::system("/usr/bin/xdotool key --delay 120 F8 F8"), 0);
  settleUntil([&] { return !dispatched.empty(); });
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(700)));  // past the gesture window
  settle();
  EXPECT_EQ(dispatched, std::vector<commands::CommandId>{commands::CommandId::stop});
  EXPECT_EQ(passedOn, 0);
}

// A dialog that had the keyboard hands it back to the window when it closes (no window manager
// does it here); while stopped, nothing is reclaimed.
TEST_F(DevicesDisplayTest, TheWindowGetsTheKeyboardBackWhenADialogThatHadItCloses) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  window.show_all();
  window.present();
  if (!waitFor([&] { return window.is_active(); })) GTEST_SKIP() << "the display gives no keyboard focus";
  ShellFocusReclaimer reclaimer(window);
  reclaimer.start();
  reclaimer.start();  // a second start changes nothing
  Gtk::Window dialog;
  dialog.set_transient_for(window);
  dialog.set_default_size(200, 100);
  for (int round = 0; round < 2; ++round) {
    dialog.show_all();
    dialog.present();
    ASSERT_TRUE(waitFor([&] { return dialog.is_active() && !window.is_active(); }));
    settle();
    dialog.hide();
    EXPECT_TRUE(waitFor([&] { return window.is_active(); })) << round;
    EXPECT_EQ(reclaimer.reclaims(), round + 1);
  }

  // Stopped: the keyboard stays where the closing dialog left it.
  reclaimer.stop();
  dialog.show_all();
  dialog.present();
  ASSERT_TRUE(waitFor([&] { return dialog.is_active(); }));
  dialog.hide();
  settle();
  EXPECT_EQ(reclaimer.reclaims(), 2);
}

// A target row keeps host, port and protocol on one line, and gives the host a line of its own in a
// narrow panel.
TEST_F(DevicesDisplayTest, ANarrowPanelGivesTheTargetHostALineOfItsOwn) {
  auto& settings = Container::global().get<OscSettingsNotifier>();
  core::runUntilComplete(settings.loaded());
  auto s = settings.state();
  s.targets = {{"osc_1", "Mixer", "192.168.1.20", 9000, OscProtocol::udp}};
  core::runUntilComplete(settings.save(s));
  const auto hostLine = [](Gtk::Widget& root) {
    auto* host = named(root, "host").at(0);
    return dynamic_cast<Gtk::Box*>(host->get_parent())->get_orientation();
  };
  for (const auto& [width, orientation] : {std::pair{900, Gtk::ORIENTATION_HORIZONTAL}, std::pair{200, Gtk::ORIENTATION_VERTICAL}}) {
    Gtk::Window window;
    auto* section = Gtk::make_managed<OscSettingsCard>(settings);
    window.add(*section);
    window.set_default_size(width, 600);
    window.show_all();
    settleUntil([&] { return !named(*section, "host").empty() && hostLine(*section) == orientation; });
    EXPECT_EQ(hostLine(*section), orientation) << width;
    widgets::testing::expectEveryControlNamed(window);
  }
}

// A target row that gets its target again keeps what already matches: the field being typed in
// keeps its text, cursor and selection, while a value changed elsewhere shows up in its field.
TEST_F(DevicesDisplayTest, TargetRowsKeepInStepWithoutDisturbingTheFieldBeingTyped) {
  auto& settings = Container::global().get<OscSettingsNotifier>();
  core::runUntilComplete(settings.loaded());
  auto s = settings.state();
  s.targets = {{"osc_1", "Mixer", "192.168.1.20", 9000, OscProtocol::udp}};
  core::runUntilComplete(settings.save(s));
  Gtk::Window window;
  auto* card = Gtk::make_managed<OscSettingsCard>(settings);
  window.add(*card);
  window.set_default_size(700, 600);
  window.show_all();
  settle();
  OscTargetRow* row = card->rowOf("osc_1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->port().get_text(), "9000");  // filled from the target
  row->host().grab_focus();
  row->host().set_text("10.0.0.5");
  row->host().select_region(2, 5);

  // Elsewhere: the host becomes what was typed, the port 9001, the protocol TCP.
  s.targets = {{"osc_1", "Mixer", "10.0.0.5", 9001, OscProtocol::tcp}};
  core::runUntilComplete(settings.save(s));
  settle();
  EXPECT_EQ(card->rowOf("osc_1"), row);
  EXPECT_EQ(row->port().get_text(), "9001");
  EXPECT_TRUE(row->tcp().get_active());
  int start = 0, end = 0;
  ASSERT_TRUE(row->host().get_selection_bounds(start, end));
  EXPECT_EQ(std::pair(start, end), std::pair(2, 5));
  EXPECT_EQ(row->host().get_text(), "10.0.0.5");

  // Committing letters as the port keeps the stored port and still takes the name.
  row->name().set_text("  Desk ");
  row->port().set_text("abc");
  row->port().activate();
  settleUntil([&] { return settings.state().targets[0].name == "Desk"; });
  EXPECT_EQ(settings.state().targets[0].port, 9001);
  EXPECT_EQ(row->port().get_text(), "9001");
  // The protocol choice changes the target at once; a new target gets a row of its own.
  row->udp().set_active(true);
  settleUntil([&] { return settings.state().targets[0].protocol == OscProtocol::udp; });
  card->addTarget().clicked();
  settleUntil([&] { return settings.state().targets.size() == 2; });
  settle();
  EXPECT_EQ(card->targetRows().get_children().size(), 2u);
  EXPECT_EQ(card->rowOf("osc_1"), row);
  widgets::testing::expectEveryControlNamed(window);
  // A target removed elsewhere takes its row with it.
  Gtk::Widget* added = nullptr;
  for (auto* child : card->targetRows().get_children())
    if (child != row) added = child;
  ASSERT_NE(added, nullptr);
  bool gone = false;
  added->add_destroy_notify_callback(&gone, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  auto one = settings.state();
  one.targets.resize(1);
  core::runUntilComplete(settings.save(one));
  settleUntil([&] { return gone; });
  EXPECT_TRUE(gone);
  EXPECT_EQ(card->targetRows().get_children().size(), 1u);
  EXPECT_EQ(card->rowOf("osc_1"), row);
}

// A port list shown again deletes the rows it showed before.
TEST_F(DevicesDisplayTest, APortListShownAgainDeletesItsEarlierRows) {
  PortListSection section("Inputs", "No inputs");
  section.show({{"a", "Pedal A"}}, {}, true, [](const std::string&) {});
  ASSERT_EQ(section.boxes().size(), 1u);
  bool gone = false;
  section.boxes()[0]->add_destroy_notify_callback(&gone, [](void* flag) -> void* {
    *static_cast<bool*>(flag) = true;
    return nullptr;
  });
  section.show({{"b", "Pedal B"}}, {"b"}, true, [](const std::string&) {});
  EXPECT_TRUE(gone);
  ASSERT_EQ(section.boxes().size(), 1u);
  EXPECT_EQ(section.boxes()[0]->get_label(), "Pedal B");
  EXPECT_TRUE(section.boxes()[0]->get_active());
}

// The group header's label never takes the last 38 pixels of its line; the switch rows report
// the user's changes only.
TEST_F(DevicesDisplayTest, OscGroupHeaderLeavesRoomForItsLineAndSwitchRowsReportUserChanges) {
  for (const int width : {400, 120, 30}) {
    Gtk::Window window;
    auto* header = Gtk::make_managed<OscGroupHeader>(OscGroupHeader::Arrow::southEast,
                                                     "Inbound messages from every device on the network");
    window.add(*header);
    window.set_default_size(width, 40);
    window.show_all();
    settleUntil([&] { return header->get_allocated_width() > 1; });
    const int allocated = header->get_allocated_width();
    EXPECT_LE(allocated, std::max(width, 38)) << width;  // its minimum is the 38 it keeps free
    EXPECT_LE(header->labelWidth(), std::max(0, allocated - 38)) << width;
    EXPECT_GE(header->labelWidth(), 0);
    if (width == 400) EXPECT_GT(header->labelWidth(), 100);
  }
  std::vector<bool> reported;
  CompactSwitchRow row("Output enabled", [&](bool on) { reported.push_back(on); });
  row.setValue(true);
  row.control().set_active(false);
  EXPECT_EQ(reported, std::vector<bool>{false});
}

// The on/off value field and the MIDI value match show what their owner passes; two taps on a
// field whose owner applies each change give "1" and then none (127 and none for MIDI).
TEST_F(DevicesDisplayTest, MatchFieldsAskForTheOtherStateAndShowTheOwnersValue) {
  Gtk::Window window;
  auto* box = Gtk::make_managed<Gtk::Box>();
  window.add(*box);
  std::optional<std::string> arg;
  std::optional<int> velocity;
  std::vector<std::optional<std::string>> argChanges;
  std::vector<std::optional<int>> velocityChanges;
  std::function<void()> rebuild = [&] {
    for (auto* c : box->get_children()) box->remove(*c);
    box->pack_start(*Gtk::make_managed<ToggleValueField>(*box, "arg", arg,
                                                         [&](std::optional<std::string> v) {
                                                           argChanges.push_back(v);
                                                           arg = v;
                                                         }),
                    false, false);
    box->pack_start(*Gtk::make_managed<MidiValueMatchChip>(*box, "v", velocity,
                                                           [&](std::optional<int> v) {
                                                             velocityChanges.push_back(v);
                                                             velocity = v;
                                                           },
                                                           "tooltip"),
                    false, false);
    window.show_all();
    settle();
  };
  rebuild();
  const auto toggles = [&](const std::string& name) {
    int n = 0;
    for (auto* w : named(*box, name)) n += dynamic_cast<Gtk::ToggleButton*>(w) != nullptr;
    return n;
  };
  EXPECT_EQ(toggles("arg any"), 1);
  EXPECT_EQ(toggles("v any"), 1);
  for (int tap = 0; tap < 2; ++tap) {
    auto* field = dynamic_cast<ToggleValueField*>(box->get_children()[0]);
    auto* chip = dynamic_cast<MidiValueMatchChip*>(box->get_children()[1]);
    ASSERT_TRUE(field && chip);
    EXPECT_EQ(field->get_active(), tap == 1);  // read as pressed while it has a value
    field->clicked();
    EXPECT_EQ(field->get_active(), tap == 1);  // the field itself stores nothing
    chip->clicked();
    rebuild();
  }
  EXPECT_EQ(argChanges, (std::vector<std::optional<std::string>>{"1", std::nullopt}));
  EXPECT_EQ(velocityChanges, (std::vector<std::optional<int>>{127, std::nullopt}));

  // Too narrow for "v 127": the value alone.
  velocity = 127;
  rebuild();
  auto* chip = dynamic_cast<MidiValueMatchChip*>(box->get_children()[1]);
  EXPECT_EQ(chip->text().choice().text, "v 127");
  Gtk::Window narrowWindow;
  auto* narrow = Gtk::make_managed<MidiValueMatchChip>(*box, "velocity", 127, nullptr, "tooltip", 60);
  narrowWindow.add(*narrow);
  narrowWindow.show_all();
  settleUntil([&] { return narrow->text().get_allocated_width() > 1; });
  EXPECT_EQ(narrow->text().choice().text, "127");
  widgets::testing::expectEveryControlNamed(window);
}

// A section header keeps its Add button beside the title while the line holds both, and moves it
// under the title on a narrow line.
TEST_F(DevicesDisplayTest, TheAddButtonMovesUnderTheTitleOnANarrowLine) {
  for (const auto& [width, below] : {std::pair{700, false}, std::pair{160, true}}) {
    Gtk::Window window;
    auto& header = mappingSectionHeader(window, "Inbound — OSC triggers app actions", [] {});
    window.add(header);
    window.set_default_size(width, 80);
    window.show_all();
    settleUntil([&] { return header.get_allocated_width() > 1; });
    auto* container = dynamic_cast<Gtk::Container*>(&header);
    ASSERT_TRUE(container);
    const auto children = container->get_children();
    ASSERT_EQ(children.size(), 2u);
    Gtk::Allocation title = children[0]->get_allocation(), add = children[1]->get_allocation();
    EXPECT_EQ(add.get_y() >= title.get_y() + title.get_height(), below) << width;
  }
}

// A column title that does not fit its width gives way to its shorter form.
TEST_F(DevicesDisplayTest, ANarrowColumnShowsTheShorterTitle) {
  Gtk::Window window;
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  rows->pack_start(mappingColumnHeader({{"Argument match", 300, "", "Arg match"}}, 0), false, false);
  rows->pack_start(mappingColumnHeader({{"Argument match", 30, "", "Arg match"}}, 0), false, false);
  window.add(*rows);
  window.show_all();
  settle();
  std::vector<std::string> shown;
  for (auto* row : rows->get_children()) {
    for (auto* cell : static_cast<Gtk::Box*>(row)->get_children()) {
      if (auto* fitting = dynamic_cast<widgets::FittingLabel*>(cell)) shown.push_back(fitting->choice().text);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Argument match", "Arg match"}));
}

}  // namespace
}  // namespace qzv::controls
