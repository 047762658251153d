// The shell's screens on a display: the application screen's quitting veil and lifecycle wiring,
// the home screen's tab bar, sidebar drag and shortcuts through the accessibility tree and the
// window's key events, and the notice that stands in while the library cannot be reached.
#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/placessidebar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/spinner.h>
#include <gtkmm/entry.h>

#include <filesystem>
#include <limits>
#include <glib-unix.h>
#include <set>
#include <sstream>
#include <map>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtkmm/main.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QZV_LEAK_CHECKED_TEST 1
#endif
#endif
#include <gtkmm/accellabel.h>
#include <gtkmm/menubar.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "cloud/ui/sync_status_button.h"
#include "bands/band_service.h"
#include "bands/ui/band_invite_dialogs.h"
#include "bands/ui/band_list.h"
#include "bands/ui/band_page.h"
#include "bands/ui/band_songs_panel.h"
#include "bands/ui/band_line_up.h"
#include "sharing/ui/people_list.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/keys/testing/memory_items.h"
#include "cloud/engine/unknown_column_registry.h"
#include "diagnostics/diagnostic_report.h"
#include "commands/commands.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "controls/control_actions.h"
#include "controls/footswitch.h"
#include "controls/ui/devices_tab.h"
#include "core/color.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/lifecycle_steps.h"
#include "database/library_database.h"
#include "database/lifecycle_steps.h"
#include "core/temp_home.h"
#include "core/preference_store.h"
#include <nlohmann/json.hpp>
#include "engine/binary_messenger.h"
#include "engine/keys.h"
#include "help/ui/about_page.h"
#include "help/ui/application_menu_bar.h"
#include "help/ui/help_browser.h"
#include "help/ui/help_topic_view.h"
#include "help/ui/onboarding_ui.h"
#include "help/test_web_site.h"
#include "help/ui/tour_overlay.h"
#include "widgets/ui/display_test_guard.h"
#include "widgets/ui/tip_target.h"
#include <gtkmm/flowboxchild.h>
#include "import_export/ui/import_screens.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/controls.h"
#include "l10n/providers.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/monitors.h"
#include "shell/platform.h"
#include "shell/shutdown.h"
#include "shell/startup_tasks.h"
#include "audio/playback_transport.h"
#include "audio/ui/metronome_controls.h"
#include "audio/ui/playback_timing_panel.h"
#include "audio/ui/song_audio_dialog.h"
#include "widgets/ui/dialogs.h"
#include "library/ui/compact_fields.h"
#include "core/app_state.h"
#include "library/current_song.h"
#include "library/library_list.h"
#include "library/ui/empty_library_demo.h"
#include "library/ui/song_list_pane.h"
#include "library/song_selection.h"
#include "song_view/ui/status_bar.h"
#include "song_view/ui/song_screen.h"
#include "editor/editor_drafts.h"
#include "editor/ui/code_editor.h"
#include "editor/ui/song_edit_pane.h"
#include "library/song_list_state.h"
#include "song_view/ui/theater_controls.h"
#include "song_view/ui/song_sheet_view.h"
#include "song_view/screen/song_display_settings.h"
#include "maintenance/chord_seed.h"
#include "maintenance/ui/maintenance_page.h"
#include "maintenance/ui/recovery_dialog.h"
#include "database/library_folder.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/general_settings_page.h"
#include "settings/ui/settings_rows.h"
#include "settings/ui/settings_panel.h"
#include "printing/ui/print_entry.h"
#include "printing/ui/song_print_dialog.h"
#include "shell/ui/app_layout.h"
#include "song_view/ui/library_status_indicator.h"
#include "editor/ui/setlist_screen_split.h"
#include "l10n/messages/setlist_panel.h"
#include "shell/ui/app_root.h"
#include "shell/ui/library_notice.h"
#include "shell/ui/notices_view.h"
#include "widgets/ui/notice_bell_button.h"
#include "shell/ui/problem_report.h"
#include "shell/ui/update_banner.h"
#include "shell/notices.h"
#include "shell/update_check.h"
#include "shell/ui/root_widget.h"
#include "shell/ui/usage_stats_switch.h"
#include "settings/ui/settings_rows.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "shell/window_manager.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "tests/support/window_engine.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/theme_service.h"
#include "composition.h"
#include "controls/testing/control_fakes.h"
#include "core/seams.h"
#include "library/ui/song_list_pane.h"
#include "settings/color_theme.h"
#include "song_view/ui/format_sidebar/format_sidebar.h"
#include "song_view/ui/format_sidebar/instrument_panel.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_list_filter.h"
#include "setlists/setlist_run.h"
#include "setlists/ui/setlist_bar.h"
#include "setlists/ui/setlist_screens.h"
#include "chords/ui/chords_tab_panel.h"
#include "chords/ui/chords_tab_diagram_panel.h"
#include "chords/ui/voicing_tile.h"
#include "tests/support/widget_tree.h"

namespace qzv::shell {
namespace {

using qzv::testing::findWidget;

// The engine as far as the screens reach it, painting black under the screen as the launcher's view
// does, so that a screen that leaves its background unpainted shows it.
struct FakeEngine : qzv::testing::WindowEngine {
  FakeEngine() : WindowEngine({.blackBase = true}) {}
};

struct NoMenuBar : MenuBarMaker {
  Gtk::Widget* makeMenuBar(AppRoot&) override { return nullptr; }
};

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    core::installFakeClock();
    // The program's own seams; the home screen here has no menu bar unless a test gives it one.
    app::registerSeams(core::Container::global(), core::installTempHome().root());
    // The account's keys in a map: the session's keyring would prompt on the shared display.
    cloud::e2ee::testing::keepKeysInMemory(core::Container::global());
    core::seams().provide<MenuBarMaker>(std::make_shared<NoMenuBar>());
    database::registerLifecycleSteps(core::Container::global().get<core::StartupSteps>(),
                                     core::Container::global().get<core::ShutdownSteps>());
    // The commands' handlers, registered as the composition root registers them.
    auto& commandRegistry = core::Container::global().get<commands::CommandRegistry>();
    controls::registerControlCommands(commandRegistry);
    shell::registerShellCommands(core::Container::global(), commandRegistry);
    help::registerMenuCommands(core::Container::global(), commandRegistry);
    help::registerOnboardingCommands(core::Container::global(), commandRegistry);
    import_export::registerImportCommands(core::Container::global(), commandRegistry);
    cloud::ui::registerSyncCommands(core::Container::global(), commandRegistry);
    // Printing is not part of these screens unless a test asks for it: the print command counts.
    if (realPrinting)
      printing::registerPrintCommands(core::Container::global(), commandRegistry);
    else
      commandRegistry.setHandler(commands::CommandId::print, [this](std::string_view) { ++printCommands; });
    commandRegistry.requireHandlers();
    // In the container, so that it outlives the services that use it.
    owned = std::make_shared<FakeEngine>();
    core::Container::global().override<FakeEngine>(owned);
    engineAccess().attach(engine());
    // The window-manager plug-in answers every request.
    plugin = std::make_unique<engine::MethodChannel>(engine().messengers->native(), kWindowManagerChannelName);
    plugin->setMethodCallHandler([this](const engine::MethodCall& c, engine::MethodResponder r) {
      calls.push_back(c.method);
      r.success();
    });
  }
  void TearDown() override {
    // The start-up chains a screen began may still wait on the library (a round trip per table):
    // let them end before the test's services, the database among them, are destroyed.
    for (int i = 0; owned && i < 64; ++i) {
      core::drainMainLoop();
      if (core::Container::global().has<database::LibraryDatabase>())
        core::runUntilComplete(core::Container::global().get<database::LibraryDatabase>().run([](database::Connection&) {}));
    }
    core::drainMainLoop();
    if (plugin) plugin->setMethodCallHandler({});
    owned.reset();
  }
  FakeEngine& engine() { return *owned; }
  std::shared_ptr<FakeEngine> owned;
  std::unique_ptr<engine::MethodChannel> plugin;
  std::vector<std::string> calls;
  int printCommands = 0;
  bool realPrinting = false;
};

TEST_F(ScreensTest, ShellAppCoversItselfWhileQuittingAndActsAsTheRootScreen) {
  auto* app = Gtk::make_managed<ShellApp>(engine(), core::Container::global());
  installRootWidget(engine(), *app);
  core::drainMainLoop();
  EXPECT_FALSE(app->veilShown());
  widgets::testing::expectEveryControlNamed(*app);
  // The screen takes the theme the preferences choose (the default light theme in light mode).
  EXPECT_GT(widgets::themeService().cssLoads(), 0);
  EXPECT_THAT(calls, ::testing::Contains("addListener"));
  EXPECT_TRUE(static_cast<bool>(exitState().quitGuard));
  EXPECT_TRUE(shutdownCoordinator().databaseClose().has_value());
  EXPECT_EQ(widgets::Navigator::root(), &app->navigator());

  // Lifecycle changes reach the monitors.
  engine().lifecycle(engine::LifecycleState::paused);
  EXPECT_TRUE(stallMonitor().backgroundSince().has_value());

  appQuitting().set(true);
  EXPECT_TRUE(app->veilShown());
  widgets::testing::expectEveryControlNamed(*app);

  installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());  // the screen goes
  EXPECT_FALSE(static_cast<bool>(exitState().quitGuard));
  EXPECT_TRUE(engine().listeners.empty());
  EXPECT_EQ(widgets::Navigator::root(), nullptr);
}

// The tabs of a tab list in the accessibility tree: name and whether it is selected.
std::vector<std::pair<std::string, bool>> accessibleTabs(Gtk::Widget& tabList) {
  AtkObject* list = gtk_widget_get_accessible(tabList.gobj());
  EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_PAGE_TAB_LIST);
  std::vector<std::pair<std::string, bool>> tabs;
  for (int i = 0; i < atk_object_get_n_accessible_children(list); ++i) {
    AtkObject* tab = atk_object_ref_accessible_child(list, i);
    if (atk_object_get_role(tab) == ATK_ROLE_PAGE_TAB) {
      AtkStateSet* states = atk_object_ref_state_set(tab);
      const char* name = atk_object_get_name(tab);
      tabs.emplace_back(name ? name : "", atk_state_set_contains_state(states, ATK_STATE_SELECTED));
      g_object_unref(states);
    }
    g_object_unref(tab);
  }
  return tabs;
}

class HomeScreenTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    if (IsSkipped()) return;
    core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
      return std::vector<l10n::Locale>{};
    }}));
    core::Container::global().get<maintenance::ChordSeedPhaseNotifier>().set(maintenance::ChordSeedPhase::ready);
    // An installation whose one-time tips were seen: no bubble covers the controls these tests use.
    core::runUntilComplete(core::runUntilComplete(core::PreferenceStore::obtain())
                               ->setStringList("tips_seen", {"theater", "editorToggle", "chordsTab", "setlists"}));
    makeHomeScreen();
  }
  virtual void makeHomeScreen() {
    app = Gtk::make_managed<ShellApp>(engine(), core::Container::global());
    installRootWidget(engine(), *app);
    engine().topLevel.show_all();
    core::drainMainLoop();
  }
  void TearDown() override {
    if (owned) installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());
    ScreensTest::TearDown();
  }
  settings::PreferencesNotifier& prefs() { return core::Container::global().get<settings::PreferencesNotifier>(); }
  // A key press and release as the window receives them.
  bool press(guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
    bool handled = false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->key.window = GDK_WINDOW(g_object_ref(engine().topLevel.get_window()->gobj()));
      e->key.send_event = TRUE;
      e->key.time = GDK_CURRENT_TIME;
      e->key.keyval = keyval;
      e->key.state = state;
      GdkKeymapKey* keys = nullptr;
      gint n = 0;
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
          n > 0) {
        e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        e->key.group = static_cast<guint8>(keys[0].group);
      }
      g_free(keys);
      gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      const bool h = gtk_widget_event(GTK_WIDGET(engine().topLevel.gobj()), e);
      if (type == GDK_KEY_PRESS) handled = h;
      gdk_event_free(e);
    }
    core::drainMainLoop();
    return handled;
  }
  ShellApp* app = nullptr;
};

TEST_F(HomeScreenTest, TabsAreNamedSelectedAndFollowTheDeviceToggles) {
  auto& bar = app->root().layout().sidebar().tabBar();
  using Tabs = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(accessibleTabs(bar), (Tabs{{"Songs", true}, {"Chords", false}, {"Setlists", false}}));
  widgets::testing::expectEveryControlNamed(*app);

  bar.set_current_page(2);  // as a click on the set-lists tab does
  core::drainMainLoop();
  EXPECT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, settings::TabType::setlists);
  EXPECT_EQ(accessibleTabs(bar), (Tabs{{"Songs", false}, {"Chords", false}, {"Setlists", true}}));
  EXPECT_EQ(prefs().state().activeMainTab, "setlists");

  // A device feature turned on adds the devices tab last, without changing the selection.
  auto& flags = core::Container::global().get<settings::PersistedFlags>();
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(true));
  core::drainMainLoop();
  EXPECT_EQ(accessibleTabs(bar), (Tabs{{"Songs", false}, {"Chords", false}, {"Setlists", true}, {"Devices", false}}));
  bar.set_current_page(3);
  core::drainMainLoop();
  // Its sub-tab row holds the pages whose feature is on; a second one joins and can be chosen.
  auto& devices = app->root().layout().sidebar().devicesTabs();
  EXPECT_EQ(accessibleTabs(devices), (Tabs{{"OSC", true}}));
  core::runUntilComplete(flags.flag(settings::flagkeys::kMidiEnabled).set(true));
  core::drainMainLoop();
  EXPECT_EQ(accessibleTabs(devices), (Tabs{{"MIDI", false}, {"OSC", true}}));
  devices.set_current_page(0);
  EXPECT_EQ(core::Container::global().get<settings::DevicesSubTabHolder>().state(), settings::DevicesSubTab::midi);
  EXPECT_EQ(accessibleTabs(devices), (Tabs{{"MIDI", true}, {"OSC", false}}));
  core::runUntilComplete(flags.flag(settings::flagkeys::kMidiEnabled).set(false));
  core::drainMainLoop();
  // Turning the last device feature off while devices is shown moves to songs and stores it.
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(false));
  core::drainMainLoop();
  EXPECT_EQ(accessibleTabs(bar), (Tabs{{"Songs", true}, {"Chords", false}, {"Setlists", false}}));
  EXPECT_EQ(prefs().state().activeMainTab, "songs");
  widgets::testing::expectEveryControlNamed(*app);
}

TEST_F(HomeScreenTest, HiddenScreensAreBuiltWhenFirstShownAndSetListErrorsShowBeforeThen) {
  using qzv::testing::findWidget;
  auto& root = app->root();
  EXPECT_EQ(findWidget<setlists::SetlistScreen>(root), nullptr);
  EXPECT_EQ(findWidget<chords::ChordsTabPanel>(root), nullptr);
  EXPECT_EQ(findWidget<song_view::FormatSidebar>(root), nullptr);
  EXPECT_EQ(findWidget<controls::DevicesSubTabStack>(root), nullptr);

  // A set-list edit that fails while the set-list screen was never shown is told all the same.
  auto& controller = core::Container::global().get<setlists::SetlistController>();
  controller.set({setlists::SetlistControllerState::Kind::error, std::make_exception_ptr(std::runtime_error("disk full")),
                  controller.state().errorCount + 1});
  core::drainMainLoop();
  ASSERT_TRUE(app->overlayLayer().snackBarShown());
  const std::string told = app->overlayLayer().snackBarText();
  EXPECT_FALSE(told.empty());
  app->overlayLayer().hideSnackBar();

  auto& bar = root.layout().sidebar().tabBar();
  bar.set_current_page(1);
  core::drainMainLoop();
  auto* chordsPanel = findWidget<chords::ChordsTabPanel>(root);
  ASSERT_NE(chordsPanel, nullptr);
  EXPECT_TRUE(chordsPanel->get_mapped());
  bar.set_current_page(2);
  core::drainMainLoop();
  auto* screen = findWidget<setlists::SetlistScreen>(root);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->get_mapped());
  widgets::testing::expectEveryControlNamed(*app);
  // Built now, the screen tells the next error as before.
  controller.set({setlists::SetlistControllerState::Kind::error, std::make_exception_ptr(std::runtime_error("disk full")),
                  controller.state().errorCount + 1});
  core::drainMainLoop();
  EXPECT_TRUE(app->overlayLayer().snackBarShown());
  EXPECT_EQ(app->overlayLayer().snackBarText(), told);
  // Going back and forth builds nothing twice.
  bar.set_current_page(0);
  core::drainMainLoop();
  bar.set_current_page(2);
  core::drainMainLoop();
  EXPECT_EQ(findWidget<setlists::SetlistScreen>(root), screen);

  // The devices section's panels and mapping screens, once a device is on and the section shows.
  core::runUntilComplete(
      core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kOscEnabled).set(true));
  core::drainMainLoop();
  EXPECT_EQ(findWidget<controls::DevicesSubTabStack>(root), nullptr);
  bar.set_current_page(3);
  core::drainMainLoop();
  auto* panels = findWidget<controls::DevicesSubTabStack>(root.layout().sidebar());
  auto* screens = findWidget<controls::DevicesSubTabView>(root.layout().center());
  ASSERT_NE(panels, nullptr);
  ASSERT_NE(screens, nullptr);
  EXPECT_TRUE(panels->get_mapped());
  EXPECT_TRUE(screens->get_mapped());
  widgets::testing::expectEveryControlNamed(*app);
}

// The accessible of the named control under `node` (depth first), or null.
AtkObject* findAccessible(AtkObject* node, AtkRole role, const std::string& name) {
  const char* n = atk_object_get_name(node);
  if (atk_object_get_role(node) == role && n && name == n) return ATK_OBJECT(g_object_ref(node));
  for (int i = 0; i < atk_object_get_n_accessible_children(node); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    if (!child) continue;
    AtkObject* hit = findAccessible(child, role, name);
    g_object_unref(child);
    if (hit) return hit;
  }
  return nullptr;
}

struct Extents {
  gint x = 0, y = 0, w = 0, h = 0;
  bool showing = false;
};
Extents extentsOf(AtkObject* node) {
  Extents e;
  atk_component_get_extents(ATK_COMPONENT(node), &e.x, &e.y, &e.w, &e.h, ATK_XY_WINDOW);
  AtkStateSet* states = atk_object_ref_state_set(node);
  e.showing = atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  g_object_unref(states);
  return e;
}
bool inside(const Extents& inner, const Extents& outer) {
  return inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

TEST_F(HomeScreenTest, EveryMainScreenAndDialogWithItsAccessibilityTreeReadLogsNoWarning) {
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  core::runUntilComplete(db.run([](database::Connection& c) {
    c.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES "
           "('s1', 'River Song', 'Anna', '{title: River Song}\n[C]Down by the [G]river'), "
           "('s2', 'Night Road', 'Low Tide', '[Am]Night [F]road'), ('s3', 'Blue Fire', 'Sol', '[D]Blue [A]fire')");
  }));
  auto* list = findWidget<library::ui::SongListView>(*app);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 3; }));
  engine().topLevel.resize(1200, 780);
  widgets::testing::waitFor([] { return false; }, 300);

  AtkObject* window = gtk_widget_get_accessible(GTK_WIDGET(engine().topLevel.gobj()));
  auto& bar = app->root().layout().sidebar().tabBar();
  AtkObject* tabList = gtk_widget_get_accessible(GTK_WIDGET(bar.gobj()));
  const Extents barPlace = extentsOf(tabList);
  for (int page = 0; page < bar.get_n_pages(); ++page) {
    bar.set_current_page(page);
    widgets::testing::waitFor([] { return false; }, 200);
    EXPECT_GT(widgets::testing::walkAccessibleTree(window), 50) << page;
    // Every tab is drawn inside its tab bar and says so; the tabs lie side by side.
    Extents last{};
    for (int i = 0; i < atk_object_get_n_accessible_children(tabList); ++i) {
      AtkObject* tab = atk_object_ref_accessible_child(tabList, i);
      const Extents e = extentsOf(tab);
      EXPECT_TRUE(e.showing) << page << " " << i;
      EXPECT_TRUE(inside(e, barPlace)) << i << ": " << e.x << "," << e.y << " " << e.w << "x" << e.h;
      if (i > 0) EXPECT_GE(e.x, last.x + last.w) << i;
      last = e;
      g_object_unref(tab);
    }
  }
  bar.set_current_page(0);
  widgets::testing::waitFor([] { return false; }, 200);

  // The drawn rows: their text, and where they are drawn inside the list.
  AtkObject* listAccessible = gtk_widget_get_accessible(GTK_WIDGET(list->gobj()));
  ASSERT_EQ(atk_object_get_n_accessible_children(listAccessible), 3);
  const Extents listPlace = extentsOf(listAccessible);
  Extents previous{};
  for (int i = 0; i < 3; ++i) {
    AtkObject* row = atk_object_ref_accessible_child(listAccessible, i);
    EXPECT_THAT(atk_object_get_name(row), ::testing::StartsWith(list->rowName(i)));
    const Extents e = extentsOf(row);
    EXPECT_TRUE(e.showing);
    EXPECT_TRUE(inside(e, listPlace)) << i;
    EXPECT_EQ(e.h, 56);
    if (i > 0) EXPECT_EQ(e.y, previous.y + 56);
    previous = e;
    if (i == 0) atk_action_do_action(ATK_ACTION(row), 0);
    g_object_unref(row);
  }
  widgets::testing::waitFor([] { return false; }, 500);
  widgets::testing::walkAccessibleTree(window);

  // Theater mode in and out with the song open.
  auto& theater = core::Container::global().get<core::TheaterMode>();
  theater.set(true);
  widgets::testing::waitFor([] { return false; }, 300);
  widgets::testing::walkAccessibleTree(window);
  theater.set(false);
  widgets::testing::waitFor([] { return false; }, 300);
  widgets::testing::walkAccessibleTree(window);

  // The settings panel opened, each of its pages shown, and closed (its notebook's pages go with it).
  EXPECT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
  ASSERT_EQ(app->navigator().depth(), 1u);
  widgets::testing::waitFor([] { return false; }, 300);
  widgets::testing::walkAccessibleTree(window);
  settings::SettingsPanel* panel = nullptr;
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (auto* found = dynamic_cast<settings::SettingsPanel*>(w); found && found->get_visible()) panel = found;
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->notebook(), nullptr);
  EXPECT_GT(panel->notebook()->get_n_pages(), 1);
  for (int page = 0; page < panel->notebook()->get_n_pages(); ++page) {
    panel->notebook()->set_current_page(page);
    widgets::testing::waitFor([] { return false; }, 200);
    EXPECT_GT(widgets::testing::walkAccessibleTree(gtk_widget_get_accessible(GTK_WIDGET(panel->gobj()))), 10)
        << "settings page " << page;
  }
  app->navigator().pop();
  widgets::testing::waitFor([] { return false; }, 300);
  widgets::testing::walkAccessibleTree(window);

  // A device feature adds and removes the devices tab: the tab bar takes out its pages again.
  auto& flags = core::Container::global().get<settings::PersistedFlags>();
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(true));
  core::drainMainLoop();
  widgets::testing::walkAccessibleTree(window);
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(false));
  core::drainMainLoop();

  // The chords section's training screens.
  bar.set_current_page(1);
  widgets::testing::waitFor([] { return false; }, 300);
  for (const char* name : {"Flashcards", "Progression builder"}) {
    if (AtkObject* button = findAccessible(window, ATK_ROLE_PUSH_BUTTON, name)) {
      atk_action_do_action(ATK_ACTION(button), 0);
      g_object_unref(button);
      widgets::testing::waitFor([] { return false; }, 300);
      widgets::testing::walkAccessibleTree(window);
      for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (w != &engine().topLevel && w->get_visible()) widgets::testing::walkAccessibleTree(gtk_widget_get_accessible(GTK_WIDGET(w->gobj())));
      while (app->navigator().depth() > 0) app->navigator().pop();
      for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (w != &engine().topLevel && w->get_visible() && w->get_transient_for() == &engine().topLevel) w->close();
      widgets::testing::waitFor([] { return false; }, 300);
    }
  }
  widgets::testing::walkAccessibleTree(window);
}

// The language switched while a song is open and the settings panel shows, its screens read by a
// screen reader all along: the screens rebuilt in the new language leave no accessible that
// points at a widget gone (the display test guard reads every accessible that tells of a change).
TEST_F(HomeScreenTest, TheLanguageSwitchedWithTheScreensReadLeavesNoAccessibleBehind) {
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    db.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES "
            "('s1', 'River Song', 'Anna', '{title: River Song}\n[C]Down by the [G]river'), "
            "('s2', 'Night Road', 'Low Tide', '[Am]Night [F]road')");
  }));
  auto* list = findWidget<library::ui::SongListView>(*app);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 2; }));
  c.get<library::SongSelection>().setSelectedSong("s1");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return c.get<library::CurrentSong>().state().has_value(); }));
  AtkObject* window = gtk_widget_get_accessible(GTK_WIDGET(engine().topLevel.gobj()));
  EXPECT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
  ASSERT_EQ(app->navigator().depth(), 1u);
  widgets::testing::waitFor([] { return false; }, 300);
  for (const std::optional<std::string>& locale : {std::optional<std::string>("de"), std::optional<std::string>("ja"),
                                                  std::optional<std::string>()}) {
    core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, locale));
    widgets::testing::waitFor([] { return false; }, 300);
    EXPECT_GT(widgets::testing::walkAccessibleTree(window), 50) << locale.value_or("system");
  }
  app->navigator().pop();
  widgets::testing::waitFor([] { return false; }, 300);
  widgets::testing::walkAllAccessibleTrees();
}

TEST_F(HomeScreenTest, SidebarDragIsClampedAndStoredOnce) {
  auto& layout = app->root().layout();
  int stores = 0;
  auto watch = prefs().watch([&, last = prefs().state().sidebarWidth](const settings::AppPreferences& p) mutable {
    if (p.sidebarWidth != last) ++stores;
    last = p.sidebarWidth;
  });
  auto& clock = dynamic_cast<core::FakeClock&>(core::clock());
  layout.dragSidebar(40);
  layout.dragSidebar(-1000);
  EXPECT_EQ(layout.liveDragWidth(), 130);
  EXPECT_EQ(prefs().state().sidebarWidth, 260);  // nothing stored during the drag
  clock.advance(std::chrono::milliseconds(100));
  layout.endSidebarDrag();  // within 150 ms of the last move: stored at the end
  core::drainMainLoop();
  EXPECT_EQ(prefs().state().sidebarWidth, 130);
  EXPECT_EQ(stores, 1);
  // A drag that pauses is stored after 150 ms; its end stores nothing more.
  layout.dragSidebar(5000);
  clock.advance(std::chrono::milliseconds(150));
  core::drainMainLoop();
  EXPECT_EQ(prefs().state().sidebarWidth, 390);
  layout.endSidebarDrag();
  core::drainMainLoop();
  EXPECT_EQ(stores, 2);
  watch.disconnect();
}

// The save shortcut with no song open: nothing to save, and the saved notice shows (the program
// once ran the command with an empty notice view, which failed before anything was shown).
TEST_F(HomeScreenTest, TheSaveShortcutConfirmsWithTheSavedNotice) {
  EXPECT_TRUE(press(GDK_KEY_s, GDK_CONTROL_MASK));
  // The save goes through the library's thread: its answer may take a while on a loaded machine.
  EXPECT_TRUE(widgets::testing::waitFor([&] { return app->overlayLayer().snackBarShown(); }));
  EXPECT_EQ(app->overlayLayer().snackBarText(), "Saved");
}

TEST_F(HomeScreenTest, ShortcutsToggleTheSidebarCloseThePageAndQuit) {
  auto& open = core::Container::global().get<core::SidebarOpen>();
  auto& sidebar = app->root().layout().sidebar();
  EXPECT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
  EXPECT_FALSE(open.state());
  EXPECT_FALSE(sidebar.get_visible());
  // The library toggle says what it does next, with its shortcut.
  auto& toggle = app->root().layout().center().libraryToggle();
  EXPECT_EQ(widgets::accessibleName(toggle), "Show library (Ctrl+L)");
  toggle.clicked();
  EXPECT_TRUE(sidebar.get_visible());
  // Exact modifiers: Ctrl+Shift+L is no shortcut.
  EXPECT_FALSE(press(GDK_KEY_L, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  EXPECT_TRUE(open.state());

  // Ctrl+W closes the topmost page, and does nothing on the home page.
  auto& page = app->navigator().pushPage(std::make_unique<Gtk::Label>("page"));
  EXPECT_EQ(app->navigator().depth(), 1u);
  core::drainMainLoop();
  {
    // A shown screen that joined the registered screens takes its own shortcuts first.
    int taken = 0;
    widgets::ScreenRegistration screen(page.widget(), [&](const GdkEventKey& e) {
      if (e.keyval != GDK_KEY_l) return false;
      ++taken;
      return true;
    });
    EXPECT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(open.state());
  }
  EXPECT_TRUE(press(GDK_KEY_w, GDK_CONTROL_MASK));
  EXPECT_EQ(app->navigator().depth(), 0u);
  EXPECT_TRUE(press(GDK_KEY_w, GDK_CONTROL_MASK));

  // Ctrl+Q runs the quit through the quit guard.
  int guarded = 0;
  exitState().quitGuard = [&]() -> core::Task<bool> {
    ++guarded;
    co_return false;
  };
  EXPECT_TRUE(press(GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_EQ(guarded, 1);
}

TEST_F(HomeScreenTest, CtrlCommaOpensTheSettingsPanelAndEscapeClosesIt) {
  EXPECT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
  ASSERT_EQ(app->navigator().depth(), 1u);
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->get_name(), "manual.settingsPanel");
  EXPECT_EQ(panel->currentTab(), settings::SettingsTab::general);
  widgets::testing::expectEveryControlNamed(*panel);
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(panel->get_window()->gobj()));
  e->key.send_event = TRUE;
  e->key.keyval = GDK_KEY_Escape;
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(panel->gobj()), e);
  gdk_event_free(e);
  core::drainMainLoop();
  EXPECT_EQ(app->navigator().depth(), 0u);
}

TEST_F(HomeScreenTest, SearchFieldFollowsTheSectionAndTakesTheFocusOnCtrlF) {
  auto& sidebar = app->root().layout().sidebar();
  auto& field = sidebar.filterBar().field();
  EXPECT_EQ(widgets::accessibleName(field), "Search songs");
  // The keyboard's targets carry their focus labels: the field, and the window for the shortcuts.
  EXPECT_EQ(field.get_name(), "sidebarFilterSearch");
  EXPECT_EQ(engine().topLevel.get_name(), "appShellKeyRouter");
  field.set_text("amazing");
  selectMainTab(core::Container::global(), settings::TabType::chords);
  core::drainMainLoop();
  EXPECT_EQ(field.get_text(), "");  // emptied on every change of section
  field.set_text("grace");
  // Ctrl+F outside an open song: back to songs (which empties the field), the field focused.
  auto& clock = dynamic_cast<core::FakeClock&>(core::clock());
  EXPECT_TRUE(press(GDK_KEY_f, GDK_CONTROL_MASK));
  clock.advance(std::chrono::milliseconds(1));
  core::drainMainLoop();
  EXPECT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, settings::TabType::songs);
  EXPECT_EQ(field.get_text(), "");
  EXPECT_TRUE(field.is_focus());
  EXPECT_TRUE(sidebar.listTextFocus());
  // Again while the field has the focus: its whole text is selected.
  field.set_text("grace");
  field.select_region(0, 0);
  EXPECT_TRUE(press(GDK_KEY_f, GDK_CONTROL_MASK));
  clock.advance(std::chrono::milliseconds(1));
  core::drainMainLoop();
  int start = 0, end = 0;
  EXPECT_TRUE(field.get_selection_bounds(start, end));
  EXPECT_EQ(end - start, 5);
}

// The sidebar's search field has one reader: what is typed searches the section shown, and an
// emptied field also clears the songs' search.
TEST_F(HomeScreenTest, TheSearchFieldSearchesTheSectionShown) {
  auto& c = core::Container::global();
  auto& field = app->root().layout().sidebar().filterBar().field();
  auto& songs = c.get<library::LibraryFilters>().filters(library::SongListScope::library).searchText;
  auto& lists = c.get<setlists::SetlistListState>().searchText;
  auto& bandNames = c.get<bands::BandSelection>().bandSearchText;
  const auto type = [&](std::string_view text) {
    field.grab_focus();
    for (char ch : text) press(gdk_unicode_to_keyval(static_cast<guint32>(ch)));
    core::drainMainLoop();
  };
  type(" amaz");
  EXPECT_EQ(songs.state(), " amaz");
  EXPECT_EQ(lists.state(), "");
  selectMainTab(c, settings::TabType::setlists);
  core::drainMainLoop();
  EXPECT_EQ(songs.state(), "");  // the change of section emptied the field
  type("tour");
  EXPECT_EQ(lists.state(), "tour");
  EXPECT_EQ(songs.state(), "");
  EXPECT_EQ(bandNames.state(), "");
  songs.set("kept");
  for (int i = 0; i < 4; ++i) press(GDK_KEY_BackSpace);
  core::drainMainLoop();
  EXPECT_EQ(lists.state(), "");
  EXPECT_EQ(songs.state(), "");
  selectMainTab(c, settings::TabType::bands);
  core::drainMainLoop();
  type("duo");
  EXPECT_EQ(bandNames.state(), "duo");
  EXPECT_EQ(songs.state(), "");
  EXPECT_EQ(lists.state(), "");
}

TEST_F(HomeScreenTest, SongsSplitSharesTheHeightAndStoresItsDividerOnce) {
  auto& sidebar = app->root().layout().sidebar();
  auto& split = sidebar.songsSplit();
  auto* pane = Gtk::make_managed<Gtk::Label>("settings");
  sidebar.setSongSettingsPane(pane);
  Gtk::Allocation area(0, 0, 260, 200);
  split.size_allocate(area);
  EXPECT_TRUE(split.settingsShown());
  EXPECT_EQ(split.lastLayout(), (SongsSplitResult{119, 80, false, true}));
  EXPECT_TRUE(split.lastLayout().dividerShown);
  EXPECT_GT(split.lastLayout().listHeight, 0);
  widgets::testing::expectEveryControlNamed(*app);

  int stores = 0;
  auto watch = prefs().watch([&, last = prefs().state().sidebarDividerFraction](const settings::AppPreferences& p) mutable {
    if (p.sidebarDividerFraction != last) ++stores;
    last = p.sidebarDividerFraction;
  });
  auto& clock = dynamic_cast<core::FakeClock&>(core::clock());
  split.cycleMode();  // settings: the list hides, the header takes no height
  EXPECT_EQ(split.mode(), SidebarSplitMax::settings);
  EXPECT_FALSE(sidebar.filterBar().get_parent()->get_visible());
  split.dragDivider(-10000);
  split.dragDivider(-10);
  EXPECT_EQ(split.mode(), SidebarSplitMax::balanced);
  EXPECT_DOUBLE_EQ(split.fraction(), 0.08);
  clock.advance(std::chrono::milliseconds(399));
  EXPECT_EQ(stores, 0);
  clock.advance(std::chrono::milliseconds(1));
  core::drainMainLoop();
  EXPECT_EQ(stores, 1);
  EXPECT_DOUBLE_EQ(prefs().state().sidebarDividerFraction, 0.08);
  watch.disconnect();
  sidebar.setSongSettingsPane(nullptr);
  EXPECT_FALSE(split.settingsShown());
}

TEST_F(HomeScreenTest, TheSidebarFloatsOverASmallPortraitWindow) {
  auto& layout = app->root().layout();
  auto& sidebar = layout.sidebar();
  layout.placeFor(500, 900);  // 240 left beside 260: inline
  EXPECT_FALSE(layout.sidebarFloating());
  // The inline sidebar's handle is the shared split handle, 12 wide.
  auto* handle = dynamic_cast<editor::SplitDividerHandle*>(&layout.resizeHandle());
  ASSERT_NE(handle, nullptr);
  int width = 0, height = 0;
  handle->get_size_request(width, height);
  EXPECT_EQ(width, 12);
  layout.placeFor(400, 800);
  EXPECT_TRUE(layout.sidebarFloating());
  EXPECT_TRUE(layout.scrim().get_visible());
  EXPECT_FALSE(layout.resizeHandle().get_visible());
  EXPECT_TRUE(sidebar.get_visible());
  widgets::testing::expectEveryControlNamed(*app);
  // A tap on the scrim closes the sidebar; opening it again floats it again.
  layout.closeFromScrim();
  EXPECT_FALSE(core::Container::global().get<core::SidebarOpen>().state());
  EXPECT_FALSE(layout.scrim().get_visible());
  EXPECT_FALSE(sidebar.get_visible());
  core::Container::global().get<core::SidebarOpen>().set(true);
  EXPECT_TRUE(layout.sidebarFloating());
  // A larger window takes it back inline, the same sidebar.
  layout.placeFor(1200, 800);
  EXPECT_FALSE(layout.sidebarFloating());
  EXPECT_EQ(sidebar.get_parent(), &layout.inlineSlot());
}

TEST_F(HomeScreenTest, TheInlineSidebarsRoomFollowsClosingAndOpeningOver180Milliseconds) {
  auto settings = Gtk::Settings::get_default();
  settings->property_gtk_enable_animations() = true;
  auto& layout = app->root().layout();
  auto& slot = layout.inlineSlot();
  auto& open = core::Container::global().get<core::SidebarOpen>();
  auto& clock = dynamic_cast<core::FakeClock&>(core::clock());
  const auto settle = [&](int ms) {
    clock.advance(std::chrono::milliseconds(ms));
    core::drainMainLoop();
  };
  layout.placeFor(1200, 800);
  settle(200);
  EXPECT_EQ(slot.room(), 260);
  // Closing empties the place at once, then narrows the gap along the ease-in-out curve.
  open.set(false);
  EXPECT_EQ(slot.width(), 0);
  EXPECT_FALSE(layout.sidebar().get_visible());
  EXPECT_EQ(slot.room(), 260);
  settle(90);  // about half way (the room moves once a frame)
  EXPECT_GT(slot.room(), 80);
  EXPECT_LT(slot.room(), 180);
  settle(120);
  EXPECT_EQ(slot.room(), 0);
  EXPECT_FALSE(slot.moving());
  // Opening takes the full width at once and widens the room around it.
  open.set(true);
  EXPECT_EQ(slot.width(), 260);
  EXPECT_TRUE(layout.sidebar().get_visible());
  EXPECT_EQ(slot.room(), 0);
  settle(200);
  EXPECT_EQ(slot.room(), 260);
  // With the desktop's animations off the room follows at once.
  settings->property_gtk_enable_animations() = false;
  open.set(false);
  EXPECT_EQ(slot.room(), 0);
  open.set(true);
  EXPECT_EQ(slot.room(), 260);
  settings->property_gtk_enable_animations() = true;
}

TEST_F(HomeScreenTest, TheaterModeSwapsTheLibraryToggleForTheSongsControls) {
  auto& center = app->root().layout().center();
  auto* zoom = Gtk::make_managed<Gtk::Label>("zoom");
  auto* pages = Gtk::make_managed<Gtk::Label>("pages");
  center.setTheaterControls(*zoom, *pages);
  auto& theater = core::Container::global().get<core::TheaterMode>();
  EXPECT_TRUE(center.libraryToggle().get_visible());
  EXPECT_FALSE(zoom->get_parent()->get_visible());
  theater.set(true);
  EXPECT_FALSE(center.libraryToggle().get_visible());
  EXPECT_FALSE(zoom->get_parent()->get_visible());  // no song shown
  center.setSongState(true, false, false);
  EXPECT_TRUE(zoom->get_parent()->get_visible());
  EXPECT_FALSE(pages->get_parent()->get_visible());  // the pages scroll by themselves
  core::runUntilComplete(prefs().set(&settings::AppPreferences::theaterAdvanceMode, settings::TheaterAdvanceMode::manualPageTurn));
  // A change of mode rewinds the transport, whose owner then reports the (here absent) song again.
  center.setSongState(true, false, false);
  EXPECT_TRUE(pages->get_parent()->get_visible());
  center.setSongState(true, false, true);  // playing: the zoom goes, the page bar stays
  EXPECT_FALSE(zoom->get_parent()->get_visible());
  EXPECT_TRUE(pages->get_parent()->get_visible());
  // Escape leaves theater mode.
  EXPECT_TRUE(press(GDK_KEY_Escape));
  EXPECT_FALSE(theater.state());
  EXPECT_TRUE(center.libraryToggle().get_visible());
}

TEST_F(HomeScreenTest, ASelectedSongPlaysFromTheKeyboardAndTheaterFillsTheScreen) {
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    db.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('s', 'Song', 'Band', '[G]Sun is [D]up');");
  }));
  c.get<library::SongSelection>().selectSong("s");
  for (int i = 0; i < 200 && !c.get<library::CurrentSong>().state(); ++i) {
    core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection&) {}));
    core::drainMainLoop();
  }
  ASSERT_TRUE(c.get<library::CurrentSong>().state().has_value());
  core::drainMainLoop();

  // The status bar carries the song's strip, every control named.
  auto* bar = dynamic_cast<song_view::StatusBar*>(
      static_cast<Gtk::Box*>(app->root().layout().get_parent())->get_children().back());
  ASSERT_TRUE(bar);
  ASSERT_TRUE(bar->strip());
  widgets::testing::expectEveryControlNamed(*app);

  // Space plays, and the strip follows the transport.
  EXPECT_TRUE(press(GDK_KEY_space));
  EXPECT_EQ(audio::playbackTransport().state().phase, audio::PlaybackPhase::playing);
  audio::setTransportProgress(audio::playbackTransport(), 0.5);
  EXPECT_EQ(bar->strip()->timeLabel().get_text(), "01:30");
  EXPECT_EQ(bar->strip()->slider().get_value(), 0.5);
  bar->strip()->playPauseButton().clicked();
  EXPECT_EQ(audio::playbackTransport().state().phase, audio::PlaybackPhase::paused);
  // Print asks the printing screen for the song; in theater mode the button is not shown.
  const int prints = printCommands;
  ASSERT_TRUE(bar->strip()->printButton().get_visible());
  bar->strip()->printButton().clicked();
  EXPECT_EQ(printCommands, prints + 1);

  // Ctrl+T enters theater mode, and the window goes full screen; the strip's switch leaves it.
  calls.clear();
  EXPECT_TRUE(press(GDK_KEY_t, GDK_CONTROL_MASK));
  EXPECT_TRUE(c.get<core::TheaterMode>().state());
  core::drainMainLoop();
  EXPECT_THAT(calls, ::testing::Contains("setFullScreen"));
  EXPECT_FALSE(bar->strip()->printButton().get_visible());
  bar->strip()->theaterSwitch().clicked();
  EXPECT_FALSE(c.get<core::TheaterMode>().state());

  // While this device follows a live-session leader, space changes nothing and says why.
  auto live = std::make_shared<controls::fakes::FakeLiveSession>();
  live->following = true;
  core::seams().provide<controls::LiveSessionFollow>(live);
  EXPECT_TRUE(press(GDK_KEY_space));
  live->following = false;
  EXPECT_EQ(audio::playbackTransport().state().phase, audio::PlaybackPhase::paused);
  EXPECT_TRUE(app->overlayLayer().snackBarShown());
  EXPECT_EQ(app->overlayLayer().snackBarText(),
            "The leader starts and stops the song. Turn off “Follow leader” to play on your own.");
}

// A session manager on the test's session bus, on a thread and a connection of its own (the
// application calls it synchronously from the main thread): it answers Inhibit with a cookie and
// records Inhibit and Uninhibit.
class FakeSessionManager {
 public:
  FakeSessionManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(m_);
    ready_.wait_for(lock, std::chrono::seconds(5), [this] { return owned_ || failed_; });
  }
  ~FakeSessionManager() {
    if (loop_) {
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(m_);
    return owned_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.SessionManager'>"
        "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
        "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* sm = static_cast<FakeSessionManager*>(self);
          std::lock_guard lock(sm->m_);
          if (g_strcmp0(method, "Inhibit") == 0) {
            guint32 flags = 0;
            g_variant_get_child(args, 3, "u", &flags);
            sm->calls_.push_back("Inhibit " + std::to_string(flags));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u));
          } else {
            guint32 cookie = 0;
            g_variant_get_child(args, 0, "u", &cookie);
            sm->calls_.push_back("Uninhibit " + std::to_string(cookie));
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr, nullptr, {}};
    guint object = 0, name = 0;
    if (connection && node) {
      object = g_dbus_connection_register_object(connection, "/org/gnome/SessionManager", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          connection, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* sm = static_cast<FakeSessionManager*>(self);
            std::lock_guard lock(sm->m_);
            sm->owned_ = true;
            sm->ready_.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* sm = static_cast<FakeSessionManager*>(self);
            std::lock_guard lock(sm->m_);
            sm->failed_ = true;
            sm->ready_.notify_all();
          },
          this, nullptr);
      g_main_loop_run(loop_);
    } else {
      std::lock_guard lock(m_);
      failed_ = true;
      ready_.notify_all();
    }
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(connection, object);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex m_;
  std::condition_variable ready_;
  bool owned_ = false, failed_ = false;
  std::vector<std::string> calls_;
};

// Theater mode keeps the display awake through the desktop session: Ctrl+T asks the session
// manager on the bus to inhibit idleness for the registered application, and leaving theater mode
// ends that inhibit.
TEST_F(HomeScreenTest, TheaterModeInhibitsIdlenessOnTheSessionBusUntilItEnds) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  FakeSessionManager manager;
  ASSERT_TRUE(manager.owned()) << "another session manager owns the name on this bus";
  static int run = 0;
  const std::string id = "org.qzv.tests.theater" + std::to_string(getpid()) + "n" + std::to_string(++run);
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  const bool registered = g_application_register(G_APPLICATION(application), nullptr, &error);
  ASSERT_TRUE(registered) << (error ? error->message : "");
  g_application_set_default(G_APPLICATION(application));
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    db.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('s', 'Song', '[G]Sun is [D]up');");
  }));
  c.get<library::SongSelection>().selectSong("s");
  for (int i = 0; i < 200 && !c.get<library::CurrentSong>().state(); ++i) {
    core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection&) {}));
    core::drainMainLoop();
  }
  ASSERT_TRUE(c.get<library::CurrentSong>().state().has_value());
  auto& theater = c.get<core::TheaterMode>();
  theater.set(false);
  core::runUntilComplete(prefs().set(&settings::AppPreferences::keepAwakeDuringTheater, true));

  EXPECT_TRUE(press(GDK_KEY_t, GDK_CONTROL_MASK));
  EXPECT_TRUE(theater.state());
  // 8: the session is kept from going idle (the screen saver and blanking).
  EXPECT_THAT(manager.calls(), ::testing::ElementsAre("Inhibit 8"));
  theater.set(false);
  // The uninhibit is sent without waiting for its answer: the manager's thread gets it a moment later.
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (manager.calls().size() < 2 && g_get_monotonic_time() < until) {
    core::drainMainLoop();
    g_usleep(2000);
  }
  EXPECT_THAT(manager.calls(), ::testing::ElementsAre("Inhibit 8", "Uninhibit 41"));

  g_application_set_default(nullptr);
  g_object_unref(application);
}

// A screen reader asks GTK's text accessibles for a range past the end of their text (as the text
// it read before was longer): an entry, a spin button and a list's text cell give the text there is,
// and read nothing past its end (the address sanitizer build sees a read past the cell's string).
TEST_F(ScreensTest, AReadersRangePastTheEndOfAnEntrysOrAListCellsTextGetsTheTextThereIs) {
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Entry entry;
  entry.set_text("Sun");
  Gtk::SpinButton spin(Gtk::Adjustment::create(7, 0, 10));
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  gtk_list_store_insert_with_values(store, nullptr, -1, 0, "River", -1);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(list), -1, "Song", gtk_cell_renderer_text_new(), "text", 0,
                                              nullptr);
  box.pack_start(entry);
  box.pack_start(spin);
  gtk_box_pack_start(GTK_BOX(box.gobj()), list, FALSE, FALSE, 0);
  window.add(box);
  window.show_all();
  core::drainMainLoop();
  AtkObject* cell = nullptr;
  AtkObject* listAccessible = gtk_widget_get_accessible(list);
  for (int i = 0; i < atk_object_get_n_accessible_children(listAccessible) && !cell; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(listAccessible, i);
    if (ATK_IS_TEXT(child) && atk_object_get_role(child) == ATK_ROLE_TABLE_CELL) cell = child;
    else g_object_unref(child);
  }
  ASSERT_NE(cell, nullptr);
  struct Case {
    AtkObject* accessible;
    const char* text;
  };
  for (const Case& c : {Case{gtk_widget_get_accessible(GTK_WIDGET(entry.gobj())), "Sun"},
                        Case{gtk_widget_get_accessible(GTK_WIDGET(spin.gobj())), "7"}, Case{cell, "River"}}) {
    ASSERT_TRUE(ATK_IS_TEXT(c.accessible)) << c.text;
    AtkText* text = ATK_TEXT(c.accessible);
    for (const auto& [start, end, expected] : {std::tuple{0, 64, std::string(c.text)}, std::tuple{1, 64, std::string(c.text + 1)},
                                               std::tuple{40, 64, std::string()}, std::tuple{0, -1, std::string(c.text)}}) {
      gchar* got = atk_text_get_text(text, start, end);
      EXPECT_EQ(got ? std::string(got) : std::string("(null)"), expected) << c.text << " " << start << ".." << end;
      g_free(got);
    }
  }
  g_object_unref(cell);
}

TEST_F(ScreensTest, ARecoveredLibraryIsToldOnceAfterTheFirstFrame) {
  // The recovery at open left its notice beside the library.
  const auto notice = database::recoveryNoticePath(database::libraryDatabasePath());
  std::filesystem::create_directories(notice.parent_path());
  std::ofstream(notice) << R"({"outcome":"resetToEmpty","detected_at":"2026-03-05T10:00:00"})";
  core::Container::global().get<maintenance::ChordSeedPhaseNotifier>().set(maintenance::ChordSeedPhase::ready);
  auto* app = Gtk::make_managed<ShellApp>(engine(), core::Container::global());
  installRootWidget(engine(), *app);
  engine().topLevel.show_all();
  const auto dialogs = [] {
    int n = 0;
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) n += dynamic_cast<maintenance::RecoveryNoticeDialog*>(w) != nullptr;
    return n;
  };
  // The notice is read once the library's open has ended, after the first frame: on a loaded
  // machine that can take seconds.
  const gint64 until = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
  while (dialogs() == 0 && g_get_monotonic_time() < until) {
    core::drainMainLoop();
    g_usleep(5000);
  }
  EXPECT_EQ(dialogs(), 1);
  EXPECT_FALSE(std::filesystem::exists(notice));  // read once: the next start says nothing

  // The program's window closes while the notice is up: the window system's close request passes
  // the dialog, which closes first, and then reaches the window.
  bool closeReachedTheWindow = false;
  auto closing = engine().topLevel.signal_delete_event().connect(
      [&](GdkEventAny*) {
        closeReachedTheWindow = true;
        return true;  // the test keeps its window
      },
      false);
  GdkEvent* request = gdk_event_new(GDK_DELETE);
  request->any.window = GDK_WINDOW(g_object_ref(engine().topLevel.get_window()->gobj()));
  request->any.send_event = TRUE;
  gdk_event_put(request);
  gdk_event_free(request);
  for (int i = 0; i < 400 && !closeReachedTheWindow; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    core::drainMainLoop();
    g_usleep(5000);
  }
  closing.disconnect();
  EXPECT_TRUE(closeReachedTheWindow);
  EXPECT_EQ(dialogs(), 0);
  installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());
}

// The usage record as stored, after the pending work has ended.
nlohmann::json storedUsage() {
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  for (int i = 0; i < 8; ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));
  }
  const auto text = core::runUntilComplete(database::AppMetaDao(db).getValue("usage_stats_v1"));
  return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
}

TEST_F(HomeScreenTest, TransposeKeysWriteTheSongAndEachSongOpenedIsCounted) {
  auto& c = core::Container::global();
  auto& db = c.get<database::LibraryDatabase>();
  core::runUntilComplete(db.run([](database::Connection& d) {
    d.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('s', 'Song', 'Band', '[G]Sun is [D]up');");
  }));
  EXPECT_EQ(storedUsage().value("launches", 0), 1);  // the home screen's start
  c.get<library::SongSelection>().selectSong("s");
  auto steps = [&] {
    for (int i = 0; i < 8; ++i) {
      core::drainMainLoop();
      core::runUntilComplete(db.run([](database::Connection&) {}));
    }
    return core::runUntilComplete(db.run([](database::Connection& d) {
      return d.queryValue("SELECT transpose_steps FROM songs WHERE id = 's'")->toString();
    }));
  };
  for (int i = 0; i < 200 && !c.get<library::CurrentSong>().state(); ++i) steps();
  ASSERT_TRUE(c.get<library::CurrentSong>().state().has_value());
  EXPECT_EQ(storedUsage().value("songs_rendered", 0), 1);
  c.get<library::SongSelection>().selectSong("s");  // the same song again is not counted
  EXPECT_EQ(storedUsage().value("songs_rendered", 0), 1);

  EXPECT_TRUE(press(GDK_KEY_Up, GDK_CONTROL_MASK));
  EXPECT_EQ(steps(), "1");
  for (int i = 0; i < 50 && c.get<library::CurrentSong>().state()->transposeSteps != 1; ++i) steps();
  // One step builds the sheet once: the write that lands after it changed only the transposition
  // the sheet already shows.
  auto* screen = findWidget<song_view::SongScreen>(app->root());
  ASSERT_NE(screen, nullptr);
  const int builds = screen->sheetBuilds();
  EXPECT_TRUE(press(GDK_KEY_Up, GDK_CONTROL_MASK));
  EXPECT_EQ(steps(), "2");
  for (int i = 0; i < 50 && c.get<library::CurrentSong>().state()->transposeSteps != 2; ++i) steps();
  EXPECT_EQ(screen->sheetBuilds() - builds, 1);
  EXPECT_EQ(screen->shownTransposeSteps(), 2);
  EXPECT_TRUE(press(GDK_KEY_Down, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  EXPECT_EQ(steps(), "0");
}

TEST_F(ScreensTest, TheUsageQuestionIsAskedOnceFromTheSecondLaunch) {
  auto& c = core::Container::global();
  c.override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] { return std::vector<l10n::Locale>{}; }}));
  c.get<maintenance::ChordSeedPhaseNotifier>().set(maintenance::ChordSeedPhase::ready);
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& d) {
    d.exec("INSERT INTO app_meta (key, value) VALUES ('usage_stats_v1', '{\"launches\": 1}');");
  }));
  // The song shown last comes back after the first frame too.
  auto prefs = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(prefs->setString("last_song_id", "s-last"));
  // With the main menu bar on: the banner lies under it, so the menu stays reachable.
  struct OneMenuBar : MenuBarMaker {
    Gtk::MenuBar* made = nullptr;
    Gtk::Widget* makeMenuBar(AppRoot&) override {
      made = Gtk::make_managed<Gtk::MenuBar>();
      made->append(*Gtk::make_managed<Gtk::MenuItem>("File"));
      return made;
    }
  };
  auto maker = std::make_shared<OneMenuBar>();
  core::seams().provide<MenuBarMaker>(maker);
  auto* app = Gtk::make_managed<ShellApp>(engine(), core::Container::global());
  Gtk::MenuBar* menuBar = maker->made;
  core::seams().provide<MenuBarMaker>(std::make_shared<NoMenuBar>());
  installRootWidget(engine(), *app);
  engine().topLevel.show_all();
  core::drainMainLoop();
  auto frames = std::move(engine().postFrame);
  for (auto& f : frames) f();
  Gtk::Widget* banner = nullptr;
  // The question is asked once "asked" is stored, a write on a worker thread: wait for it, bounded
  // in time (a busy machine takes long).
  const auto usageBanner = [&]() -> Gtk::Widget* {
    for (Gtk::Widget* row : app->root().layout().bannerRows().get_children())
      if (row->get_name() == "usage-consent-banner" && row->get_visible()) return row;
    return nullptr;
  };
  for (int i = 0; i < 2000 && !(banner = usageBanner()); ++i) {
    storedUsage();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->get_name(), "usage-consent-banner");
  ASSERT_NE(menuBar, nullptr);
  // A row of its own between the menu bar and the sidebar: it covers neither (the sidebar's tabs
  // and search field move down under it).
  Gtk::Widget& sidebar = app->root().layout().sidebar();
  int barX = 0, barBottom = 0, bannerX = 0, bannerTop = 0, bannerBottom = 0, sidebarX = 0, sidebarTop = 0;
  const auto measure = [&] {
    core::drainMainLoop();
    menuBar->translate_coordinates(app->overlayLayer(), 0, menuBar->get_allocated_height(), barX, barBottom);
    banner->translate_coordinates(app->overlayLayer(), 0, 0, bannerX, bannerTop);
    banner->translate_coordinates(app->overlayLayer(), 0, banner->get_allocated_height(), bannerX, bannerBottom);
    sidebar.translate_coordinates(app->overlayLayer(), 0, 0, sidebarX, sidebarTop);
    return menuBar->get_mapped() && banner->get_mapped() && sidebar.get_mapped() && barBottom > 0 &&
           bannerTop >= barBottom && sidebarTop >= bannerBottom && bannerBottom > bannerTop;
  };
  for (int i = 0; i < 100 && !measure(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(barBottom, 0);
  EXPECT_GE(bannerTop, barBottom);
  EXPECT_GT(bannerBottom, bannerTop);
  EXPECT_GE(sidebarTop, bannerBottom);
  EXPECT_EQ(app->overlayLayer().banner(), nullptr);  // nothing lies over the window's rows
  EXPECT_EQ(storedUsage().value("launches", 0), 2);
  widgets::testing::expectEveryControlNamed(*banner);
  EXPECT_EQ(prefs->read<bool>("usage_stats_consent_asked"), true);
  EXPECT_EQ(c.get<library::SongSelection>().selectedId(), "s-last");
  // Not now: the banner goes and consent stays unset.
  Gtk::Button* notNow = nullptr;
  for (auto* w : widgets::testing::widgetsNamed(*banner, "Not now"))
    if (!notNow) notNow = dynamic_cast<Gtk::Button*>(w);
  ASSERT_NE(notNow, nullptr);
  notNow->clicked();
  core::drainMainLoop();
  EXPECT_EQ(usageBanner(), nullptr);
  EXPECT_FALSE(prefs->read<bool>("usage_stats_consent").has_value());
  installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());
}

TEST_F(ScreensTest, TheUsageSwitchShowsTheStoredConsentAndSwitchingOffAsksForTheDeletion) {
  auto prefs = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(prefs->setBool("usage_stats_consent", true));
  Gtk::Window window;
  auto* usage = Gtk::make_managed<UsageStatsSwitch>();
  window.add(*usage);
  window.show_all();
  auto& toggle = usage->row().toggle();
  // Locked until the consent has been read (at once when the store is open already).
  EXPECT_EQ(toggle.get_sensitive(), usage->loaded());
  for (int i = 0; i < 50 && !usage->loaded(); ++i) core::drainMainLoop();
  ASSERT_TRUE(usage->loaded());
  EXPECT_TRUE(toggle.get_active());
  EXPECT_TRUE(toggle.get_sensitive());
  widgets::testing::expectEveryControlNamed(*usage);
  // Off: the refusal is stored, the question counts as answered, and the deletion is asked for
  // (no backend is set up here, so it fails and says so in the log).
  const auto level = diagnostics::currentDebugLogLevel();
  diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
  toggle.set_active(false);
  for (int i = 0; i < 500 && diagnostics::inMemoryLogTail(100000).find("[usage] delete") == std::string::npos; ++i) {
    core::drainMainLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(prefs->read<bool>("usage_stats_consent"), false);
  EXPECT_EQ(prefs->read<bool>("usage_stats_consent_asked"), true);
  EXPECT_THAT(diagnostics::inMemoryLogTail(100000), ::testing::HasSubstr("[usage] delete failed"));
  diagnostics::setDebugLogLevel(level);
}

TEST_F(ScreensTest, LibraryNoticeRetriesUntilTheLibraryCanBeRead) {
  int probes = 0;
  bool reachable = false;
  database::LibraryProbe probe = [&]() -> core::Task<std::optional<database::LibraryUnreachable>> {
    ++probes;
    if (probes < 2) {
      database::LibraryUnreachable still;
      still.detail = "filesystem_error os=5";
      co_return still;
    }
    co_return std::nullopt;
  };
  database::LibraryUnreachable record;
  record.path = "/media/usb/Documents/Tamberlo Korvel/tamberlo.db";
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  EngineLibraryNotice(&engine()).present("Tamberlo Korvel", record, probe, [&] { reachable = true; });
  auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
  ASSERT_NE(notice, nullptr);
  Gtk::Button* retry = nullptr;
  for (auto* child : notice->content().get_children()) {
    if (auto* b = dynamic_cast<Gtk::Button*>(child)) retry = b;
  }
  ASSERT_NE(retry, nullptr);
  // The texts come from the catalog (English: no system language is set here).
  EXPECT_EQ(retry->get_label(), "Try again");
  std::vector<std::string> texts;
  for (auto* child : notice->content().get_children())
    if (auto* l = dynamic_cast<Gtk::Label*>(child)) texts.push_back(l->get_text());
  EXPECT_THAT(texts, ::testing::Contains("Location: /media/usb/Documents/Tamberlo Korvel/tamberlo.db"));
  widgets::testing::expectEveryControlNamed(*notice);
  // The texts stand in a column of at most 520 (with 24 around it) that scrolls when the window is
  // small.
  int minimum = 0, natural = 0;
  notice->content().get_preferred_width(minimum, natural);
  EXPECT_LE(natural, 520 + 2 * 24);
  EXPECT_NE(dynamic_cast<Gtk::ScrolledWindow*>(notice->content().get_parent()->get_parent()), nullptr);
  retry->clicked();
  core::drainMainLoop();
  EXPECT_EQ(probes, 1);
  EXPECT_FALSE(reachable);
  retry->clicked();
  core::drainMainLoop();
  EXPECT_EQ(probes, 2);
  EXPECT_TRUE(reachable);
}

// A probe that throws keeps the shown cause and says that the library is still unreachable; a
// press while a probe runs starts no second one.
TEST_F(ScreensTest, LibraryNoticeKeepsItsCauseWhenTheProbeFails) {
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  int probes = 0;
  auto gate = std::make_shared<core::Completer<void>>();
  database::LibraryProbe probe = [&probes, gate]() -> core::Task<std::optional<database::LibraryUnreachable>> {
    ++probes;
    auto wait = gate->future();
    co_await std::move(wait);
    throw std::runtime_error("probe failed");
  };
  database::LibraryUnreachable record;
  record.path = "/media/usb/tamberlo.db";
  EngineLibraryNotice(&engine()).present("Tamberlo Korvel", record, probe, [] {});
  auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
  ASSERT_NE(notice, nullptr);
  notice->retryButton().clicked();
  core::drainMainLoop();
  EXPECT_TRUE(notice->retrying());
  // While it runs, the button is off and carries a progress ring in place of its icon.
  EXPECT_FALSE(notice->retryButton().get_sensitive());
  EXPECT_NE(dynamic_cast<Gtk::Spinner*>(notice->retryButton().get_image()), nullptr);
  core::spawn(notice->retry(), "second retry", "test");
  core::drainMainLoop();
  EXPECT_EQ(probes, 1);
  gate->complete();
  core::drainMainLoop();
  EXPECT_FALSE(notice->retrying());
  EXPECT_TRUE(notice->failedRetryShown());
  EXPECT_EQ(dynamic_cast<Gtk::Spinner*>(notice->retryButton().get_image()), nullptr);
  std::vector<std::string> texts;
  for (auto* child : notice->content().get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) texts.push_back(label->get_text());
  }
  EXPECT_THAT(texts, ::testing::Contains("Location: /media/usb/tamberlo.db"));
  EXPECT_THAT(texts, ::testing::Contains("Still not reachable."));
}

TEST_F(ScreensTest, LibraryNoticeNamesALibraryFromANewerBuild) {
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  database::LibraryUnreachable record;
  record.cause = database::LibraryUnreachableCause::newerVersion;
  record.path = "/home/me/Documents/Tamberlo Korvel/tamberlo.db";
  record.detail = "version 45, supported 38";
  auto probe = [record]() -> core::Task<std::optional<database::LibraryUnreachable>> { co_return record; };
  EngineLibraryNotice(&engine()).present("Tamberlo Korvel", record, probe, [] {});
  auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
  ASSERT_NE(notice, nullptr);
  std::vector<std::string> texts;
  for (auto* child : notice->content().get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) texts.push_back(label->get_text());
  }
  EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr("A newer version of Tamberlo Korvel has written data")));
  EXPECT_THAT(texts, ::testing::Contains("Location: " + *record.path));
}

// The notices for a library that cannot be read, that a newer build wrote, and that cannot be
// written: the theme's page colour under them (the view below is black) and text that reads,
// light and dark.
TEST_F(ScreensTest, LibraryNoticesShowTheThemesReadableColours) {
  core::Container::global().override(std::make_shared<l10n::SystemLocales>(l10n::SystemLocales{[] {
    return std::vector<l10n::Locale>{};
  }}));
  struct Case {
    const char* name;
    database::LibraryUnreachableCause cause;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"unreadable", database::LibraryUnreachableCause::other, "can't be read right now"},
      {"newer-version", database::LibraryUnreachableCause::newerVersion, "A newer version of Tamberlo Korvel"},
      {"read-only", database::LibraryUnreachableCause::readOnly, "the folder below can't be written to"},
  };
  for (const bool dark : {false, true}) {
    widgets::themeService().setSystemDarkSource([dark] { return dark; });
    // The theme moves to the new mode in an animation of the (fake) clock.
    dynamic_cast<core::FakeClock&>(core::clock()).advance(std::chrono::seconds(2));
    widgets::testing::settle(4);
    for (const auto& c : cases) {
      const std::string name = std::string("library-notice-") + c.name + (dark ? "-dark" : "-light");
      SCOPED_TRACE(name);
      database::LibraryUnreachable record;
      record.cause = c.cause;
      record.path = "/home/me/Documents/Tamberlo Korvel/tamberlo.db";
      auto probe = [record]() -> core::Task<std::optional<database::LibraryUnreachable>> { co_return record; };
      EngineLibraryNotice(&engine()).present("Tamberlo Korvel", record, probe, [] {});
      auto* notice = dynamic_cast<LibraryUnreachableNotice*>(Glib::wrap(engine().root));
      ASSERT_NE(notice, nullptr);
      engine().topLevel.set_default_size(900, 640);
      engine().topLevel.show_all();
      widgets::testing::waitFor([&] { return notice->get_mapped(); });
      const gint64 end = g_get_monotonic_time() + 250 * 1000;
      while (g_get_monotonic_time() < end) {
        widgets::testing::settle(2);
        g_usleep(5000);
      }
      const auto shot = widgets::testing::WindowPixels::captureDrawn(*notice, 12);
      widgets::testing::saveScreen(shot, name);
      EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 12);
      EXPECT_THAT(widgets::testing::undrawnControls(engine().topLevel, shot), ::testing::IsEmpty());
      bool said = false;
      for (auto* child : notice->content().get_children()) {
        auto* label = dynamic_cast<Gtk::Label*>(child);
        if (!label || !label->get_mapped() || label->get_text().empty()) continue;
        said = said || label->get_text().find(c.says) != std::string::npos;
        // The strongest contrast of the label's pixels with its background: its text's colour.
        const auto rect = widgets::testing::rectInWindow(*label);
        const auto background = shot.dominantColour(rect);
        const auto argb = [](widgets::testing::Rgb p) { return core::argbOf(255, p.r, p.g, p.b); };
        double best = 1;
        for (int y = rect.y; y < rect.y + rect.height && y < shot.height(); ++y)
          for (int x = rect.x; x < rect.x + rect.width && x < shot.width(); ++x)
            best = std::max(best, core::contrastRatio(argb(shot.at(x, y)), argb(background)));
        EXPECT_GE(best, 4.5) << label->get_text();
        // The page, not the black view below it.
        EXPECT_NE(background, (widgets::testing::Rgb{0, 0, 0})) << label->get_text();
      }
      EXPECT_TRUE(said);
    }
  }
}

TEST_F(HomeScreenTest, APedalDoubleTapFromTheKeyboardFiresItsAction) {
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<settings::PersistedFlags>().flag(settings::flagkeys::kFootswitchEnabled).set(true));
  auto& footswitch = c.get<controls::FootswitchController>();
  core::runUntilComplete(footswitch.loaded());
  footswitch.setEnabled(true);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_F5, &keys, &n));
  const auto physical = engine::physicalKeyForKeycode(static_cast<std::uint16_t>(keys[0].keycode));
  g_free(keys);
  controls::FootswitchMapping pedal;
  pedal.id = "fs_1";
  pedal.physicalKeyId = physical;
  pedal.trigger = controls::FootswitchTrigger::doubleTap;
  pedal.action = commands::CommandId::theaterModeOn;
  footswitch.addMapping(pedal);
  // Two presses of the key as the window receives them (a real key press on the shared display of
  // the parallel display tests may land in another test's window).
  EXPECT_TRUE(press(GDK_KEY_F5));
  EXPECT_TRUE(press(GDK_KEY_F5));
  ASSERT_TRUE(footswitch.state().lastKey);
  EXPECT_FALSE(c.get<core::TheaterMode>().state());  // fires when the gesture window ends
  dynamic_cast<core::FakeClock&>(c.get<core::Clock>()).advance(std::chrono::milliseconds(600));
  core::drainMainLoop();
  EXPECT_TRUE(c.get<core::TheaterMode>().state());
  EXPECT_EQ(footswitch.state().lastTrigger, controls::FootswitchTrigger::doubleTap);
}


// The home screen with the main window's menu bar.
class MenuBarScreenTest : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
  }
  // The program's menu bar, registered before the home screen is made.
  void makeHomeScreen() override {
    core::seams().provide<MenuBarMaker>(help::applicationMenuBarMaker(core::Container::global()));
    HomeScreenTest::makeHomeScreen();
  }
  help::ApplicationMenuBar& bar() { return dynamic_cast<help::ApplicationMenuBar&>(*app->root().menuBar()); }
  // The menu item of an entry, searched through the bar's menus by its accessible name.
  Gtk::MenuItem* item(const std::string& name) {
    std::function<Gtk::MenuItem*(Gtk::MenuShell&)> find = [&](Gtk::MenuShell& shell) -> Gtk::MenuItem* {
      for (auto* child : shell.get_children()) {
        auto* i = dynamic_cast<Gtk::MenuItem*>(child);
        if (!i) continue;
        if (widgets::accessibleName(*i) == name) return i;
        if (auto* sub = i->get_submenu()) {
          if (auto* found = find(*sub)) return found;
        }
      }
      return nullptr;
    };
    return find(bar());
  }
};

TEST_F(MenuBarScreenTest, TheMenuBarFollowsTheSongAndRunsItsEntries) {
  auto& c = core::Container::global();
  auto& db = c.get<database::LibraryDatabase>();
  core::drainMainLoop();
  ASSERT_NE(app->root().menuBar(), nullptr);
  std::vector<std::string> menus;
  for (auto* child : bar().get_children()) menus.push_back(widgets::accessibleName(*child));
  EXPECT_EQ(menus, (std::vector<std::string>{"Tamberlo Korvel", "File", "Edit", "View", "Song", "Sync", "Help"}));
  widgets::testing::expectEveryControlNamed(*app);
  // The bar stands over the content, which takes the rest of the height; with the main-menu
  // preference off the content takes the bar's room too.
  auto& layout = app->root().layout();
  auto& column = *layout.get_parent();
  auto layoutTop = [&] { return layout.get_allocation().get_y() - column.get_allocation().get_y(); };
  EXPECT_TRUE(widgets::testing::waitFor([&] { return bar().get_allocated_height() > 1 && layoutTop() > 1; }));
  const int barHeight = bar().get_allocated_height(), height = layout.get_allocated_height();
  EXPECT_EQ(bar().get_allocation().get_y(), column.get_allocation().get_y());
  EXPECT_EQ(layoutTop(), barHeight);
  core::runUntilComplete(prefs().set(&settings::AppPreferences::showMainMenu, false));
  EXPECT_FALSE(bar().get_visible());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return layoutTop() == 0; }));
  EXPECT_EQ(layout.get_allocated_height(), height + barHeight);
  core::runUntilComplete(prefs().set(&settings::AppPreferences::showMainMenu, true));
  EXPECT_TRUE(bar().get_visible());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return layoutTop() == barHeight; }));
  // Without a song: the song's entries are disabled; "Sync now" is, while a sync runs.
  ASSERT_NE(item("Transpose up"), nullptr);
  EXPECT_FALSE(item("Transpose up")->get_sensitive());
  EXPECT_FALSE(item("Save")->get_sensitive());
  EXPECT_TRUE(item("New Song")->get_sensitive());
  EXPECT_TRUE(item("Sync now")->get_sensitive());
  {
    auto& sync = core::Container::global().get<cloud::SyncEngineState>().state;
    settings::SyncState running;
    running.syncing = true;
    sync.set(running);
    EXPECT_TRUE(widgets::testing::waitFor([&] { return !item("Sync now")->get_sensitive(); }));
    sync.set(settings::SyncState{});
    EXPECT_TRUE(widgets::testing::waitFor([&] { return item("Sync now")->get_sensitive(); }));
  }
  EXPECT_TRUE(item("Introduction")->get_sensitive());
  EXPECT_TRUE(item("Report a problem…")->get_sensitive());  // the problem report is the shell's
  // The enabled entries show their shortcut.
  auto* settingsLabel = dynamic_cast<Gtk::AccelLabel*>(item("Settings…")->get_child());
  ASSERT_NE(settingsLabel, nullptr);
  guint key = 0;
  Gdk::ModifierType mods{};
  settingsLabel->get_accel(key, mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_comma));
  EXPECT_EQ(mods, Gdk::CONTROL_MASK);

  // A song on screen: its entries come alive, and they act.
  core::runUntilComplete(db.run([](database::Connection& d) {
    d.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('s', 'Song', 'Band', '[G]Sun is [D]up');");
  }));
  c.get<library::SongSelection>().selectSong("s");
  for (int i = 0; i < 200 && !c.get<library::CurrentSong>().state(); ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));
  }
  ASSERT_TRUE(c.get<library::CurrentSong>().state().has_value());
  core::drainMainLoop();
  EXPECT_TRUE(item("Transpose up")->get_sensitive());
  EXPECT_TRUE(item("Save")->get_sensitive());
  EXPECT_FALSE(item("Reset transpose")->get_sensitive());
  item("Transpose up")->activate();
  std::string steps;
  for (int i = 0; i < 200 && steps != "1"; ++i) {
    core::drainMainLoop();
    steps = core::runUntilComplete(db.run([](database::Connection& d) {
      return d.queryValue("SELECT transpose_steps FROM songs WHERE id = 's'")->toString();
    }));
  }
  EXPECT_EQ(steps, "1");
  // The menu follows once the song's row has come back from the library.
  for (int i = 0; i < 200 && !item("Reset transpose")->get_sensitive(); ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));
  }
  EXPECT_TRUE(item("Reset transpose")->get_sensitive());
  EXPECT_TRUE(item("Apply transposition to the song…")->get_sensitive());
  // Within a set list whose entry transposes the song by +11, the entries follow the entry's
  // transposition, which cannot be written into the song.
  core::runUntilComplete(db.run([](database::Connection& d) {
    d.exec("INSERT INTO setlists (id, title) VALUES ('gig', 'Gig');"
           "INSERT INTO setlist_songs (id, setlist_id, song_id, position, transpose_steps) VALUES ('e', 'gig', 's', 0, 11);");
  }));
  c.get<core::SelectedSetlistId>().set(std::string("gig"));
  for (int i = 0; i < 200 && item("Transpose up")->get_sensitive(); ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));
  }
  EXPECT_FALSE(item("Transpose up")->get_sensitive());
  EXPECT_TRUE(item("Transpose down")->get_sensitive());
  EXPECT_FALSE(item("Apply transposition to the song…")->get_sensitive());
  c.get<core::SelectedSetlistId>().set(std::nullopt);
  for (int i = 0; i < 200 && !item("Transpose up")->get_sensitive(); ++i) {
    core::drainMainLoop();
    core::runUntilComplete(db.run([](database::Connection&) {}));
  }
  EXPECT_TRUE(item("Transpose up")->get_sensitive());
  // A state that changes nothing shown renders nothing again.
  const int renders = bar().renders();
  bar().rebuild();
  EXPECT_EQ(bar().renders(), renders);

  // Settings opens the settings panel on its first tab.
  item("Settings…")->activate();
  core::drainMainLoop();
  ASSERT_EQ(app->navigator().depth(), 1u);
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->currentTab(), settings::SettingsTab::general);
  app->navigator().pop();
  core::drainMainLoop();
  // About opens it on its last tab, the about page.
  item("About")->activate();
  core::drainMainLoop();
  ASSERT_EQ(app->navigator().depth(), 1u);
  panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->currentTab(), settings::SettingsTab::about);
  EXPECT_FALSE(widgets::testing::widgetsNamed(*panel, "Library licences").empty() &&
               widgets::testing::widgetsNamed(*panel, "View GTK package licences").empty());
  app->navigator().pop();
  core::drainMainLoop();  // A help topic opens the help browser at that topic; F1 opens it at its start.
  help::setHelpDataFolder(dynamic_cast<core::TempHome&>(c.get<core::PathProvider>()).root());
  item("Keyboard shortcuts")->activate();
  core::drainMainLoop();
  ASSERT_EQ(app->navigator().depth(), 1u);
  EXPECT_NE(dynamic_cast<help::HelpBrowser*>(&app->navigator().top()->widget()), nullptr);
  app->navigator().pop();
  app->root().keyRouter().runCommand(commands::CommandId::help);
  core::drainMainLoop();
  ASSERT_EQ(app->navigator().depth(), 1u);
  EXPECT_NE(dynamic_cast<help::HelpBrowser*>(&app->navigator().top()->widget()), nullptr);
  app->navigator().pop();
  core::drainMainLoop();
  // The settings' help section closes the panel, then opens the help browser.
  item("Settings…")->activate();
  core::drainMainLoop();
  panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  const auto buttonNamed = [&](const std::string& name) -> Gtk::Button* {
    for (auto* w : widgets::testing::widgetsNamed(*panel, name)) {
      if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b;
    }
    return nullptr;
  };
  ASSERT_NE(buttonNamed("Open help"), nullptr);
  EXPECT_NE(buttonNamed("PDF manual"), nullptr);
  buttonNamed("Open help")->clicked();
  const auto helpShown = [&] {
    auto* top = app->navigator().top();
    return top && dynamic_cast<help::HelpBrowser*>(&top->widget());
  };
  for (int i = 0; i < 300 && !helpShown(); ++i) {
    core::drainMainLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(app->navigator().depth(), 1u);
  EXPECT_NE(dynamic_cast<help::HelpBrowser*>(&app->navigator().top()->widget()), nullptr);
  app->navigator().pop();
  core::drainMainLoop();
}

// The first widget of type W at or below `from`.
template <typename W>
W* findIn(Gtk::Widget& from) {
  if (auto* w = dynamic_cast<W*>(&from)) return w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&from)) {
    for (auto* child : c->get_children())
      if (auto* w = findIn<W>(*child)) return w;
  }
  return nullptr;
}

TEST_F(ScreensTest, TheAboutPageShowsTheVersionTheWebSiteAndTheDocumentsThatExist) {
  const auto assets = dynamic_cast<core::TempHome&>(core::Container::global().get<core::PathProvider>()).root() / "assets";
  std::filesystem::create_directories(assets / "legal/licences/third-party");
  std::ofstream(assets / "build_manifest.yaml") << "name: x\nversion: 1.5.0-beta.2+40\n";
  std::ofstream(assets / "legal/licences/third-party/OFL.txt") << "SIL OPEN FONT LICENSE Version 1.1";
  Gtk::Window window;
  auto* page = Gtk::make_managed<help::AboutPage>(core::Container::global(), assets);
  window.add(*page);
  window.set_default_size(640, 480);
  window.show_all();
  for (int i = 0; i < 500 && (!page->documentsRead() || page->version().version.empty()); ++i) {
    core::drainMainLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(page->documentsRead());
  EXPECT_EQ(page->titleLabel().get_text(), "Tamberlo Korvel - v1.5.0");
  EXPECT_EQ(page->versionLine().get_text(), "Version 1.5.0-beta.2+40 (Linux direct download)");
  // The maker's host in the web-site paragraph is a link to it.
  EXPECT_NE(page->websiteText().get_label().find("<a href=\"https://"), std::string::npos);
  // The documents that exist unfold their text; the others keep their progress circle.
  EXPECT_EQ(page->documents()[3], "SIL OPEN FONT LICENSE Version 1.1");
  EXPECT_FALSE(page->documents()[0].has_value());
  auto tiles = widgets::testing::widgetsNamed(*page, "SIL Open Font License (Noto Sans Mono)");
  ASSERT_FALSE(tiles.empty());
  EXPECT_FALSE(dynamic_cast<widgets::ExpandableTextSection&>(*tiles.front()).loading());
  auto eula = widgets::testing::widgetsNamed(*page, "End User License Agreement");
  ASSERT_FALSE(eula.empty());
  EXPECT_TRUE(dynamic_cast<widgets::ExpandableTextSection&>(*eula.front()).loading());
  // The problem report opens from its button; signed out, only the usage switch is shown.
  EXPECT_TRUE(page->reportButton().get_sensitive());
  auto* autoSend = findIn<SupportAutoSendSwitch>(*page);
  ASSERT_NE(autoSend, nullptr);
  EXPECT_FALSE(autoSend->get_visible());
  auto* usage = findIn<UsageStatsSwitch>(*page);
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->get_visible());
  // The logo takes the height of the header's text column once measured.
  for (int i = 0; i < 50 && !page->logoHeight(); ++i) core::drainMainLoop();
  EXPECT_TRUE(page->logoHeight().has_value());
  widgets::testing::expectEveryControlNamed(*page);
  widgets::testing::settle(20);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "about-page");
}

// --- The main window as it is drawn ----------------------------------------------------------

// The home screen in a window of a given size, read back as pixels: the theme paints every pixel
// (the engine view's black never shows), every control lies inside the room its containers give
// it and is drawn there, and real pointer clicks reach the control drawn under the pointer. Each
// screen is written to <build>/screens/ for a person to look at.
class DrawnWindowTest : public HomeScreenTest {
 protected:
  // The window as the program shows it: with its menu bar.
  void makeHomeScreen() override {
    core::seams().provide<MenuBarMaker>(help::applicationMenuBarMaker(core::Container::global()));
    HomeScreenTest::makeHomeScreen();
  }
  void SetUp() override {
    HomeScreenTest::SetUp();
    if (IsSkipped()) return;
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    widgets::themeService().setAnimationDuration(std::chrono::milliseconds(0));
    realPointer = std::make_unique<widgets::testing::RealPointer>();
  }
  void TearDown() override {
    realPointer.reset();
    if (owned) Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    HomeScreenTest::TearDown();
  }
  Gtk::Window& window() { return engine().topLevel; }
  void resize(int width, int height) {
    window().resize(width, height);
    EXPECT_TRUE(widgets::testing::waitFor(
        [&] { return window().get_allocated_width() == width && window().get_allocated_height() == height; }))
        << "the window is " << window().get_allocated_width() << "x" << window().get_allocated_height();
    settleDrawn();
  }
  // As `resize`, for a height the window may refuse: it stops at its least height.
  void resizeTowards(int width, int height) {
    window().resize(width, height);
    widgets::testing::waitFor(
        [&] { return window().get_allocated_width() == width && window().get_allocated_height() == height; }, 2000);
    settleDrawn();
  }
  void theme(settings::ThemeMode mode, const std::string& lightId = "tamberloLight",
             const std::string& darkId = "tamberloDark") {
    core::runUntilComplete(prefs().set(&settings::AppPreferences::lightThemeId, lightId));
    core::runUntilComplete(prefs().set(&settings::AppPreferences::darkThemeId, darkId));
    core::runUntilComplete(prefs().set(&settings::AppPreferences::themeMode, mode));
    settleDrawn();
  }
  // Lets layout, style changes and drawing finish (the frame clock runs in real time).
  static void settleDrawn() {
    const gint64 end = g_get_monotonic_time() + 250 * 1000;
    while (g_get_monotonic_time() < end) {
      widgets::testing::settle(2);
      g_usleep(5000);
    }
  }
  // The screen as it is drawn now (the main window, or a dialog over it): written as <name>.png
  // and checked.
  void checkScreen(const std::string& name) { checkScreen(name, window()); }
  void checkScreen(const std::string& name, Gtk::Window& shown) {
    widgets::testing::RealPointer::park();
    settleDrawn();
    // The engine's black base lies under the main window only (a dialog's page preview prints black).
    const int blackBase = &shown == &window() ? 12 : std::numeric_limits<int>::max();
    const auto shot = widgets::testing::WindowPixels::captureDrawn(shown, blackBase);
    ASSERT_EQ(shot.width(), shown.get_allocated_width()) << name;
    widgets::testing::saveScreen(shot, name);
    const auto black = &shown == &window() ? shot.largestRegionOf({0, 0, 0}) : widgets::testing::WindowPixels::Region{};
    EXPECT_LE(black.pixels, 12) << name << ": black base " << black.bounds.width << "x" << black.bounds.height << "+"
                                << black.bounds.x << "+" << black.bounds.y;
    EXPECT_THAT(widgets::testing::misplacedControls(shown), ::testing::IsEmpty()) << name;
    EXPECT_THAT(widgets::testing::undrawnControls(shown, shot), ::testing::IsEmpty()) << name;
  }
  // A song in the library, opened by a real click on the list's first row.
  void openSongByClick() {
    addSong();
    auto* list = find<library::ui::SongListView>(window());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 1; }));
    settleDrawn();
    pointer().clickAt(*list, list->get_allocated_width() / 2, 20);
    auto& c = core::Container::global();
    EXPECT_EQ(c.get<library::SongSelection>().selectedId(), std::optional<std::string>("s"));
    ASSERT_TRUE(widgets::testing::waitFor([&] { return c.get<library::CurrentSong>().state().has_value(); }));
  }
  // The open song's screens, light and dark, at both sizes.
  void checkSongScreens() {
    for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
      theme(mode);
      for (const auto& [width, height] : {std::pair{1200, 780}, std::pair{1600, 1000}}) {
        resize(width, height);
        checkScreen(std::string("song-") + std::string(core::enumName(mode)) + "-" + std::to_string(width) + "x" +
                    std::to_string(height));
      }
    }
  }
  template <typename W>
  W* find(Gtk::Widget& from) {
    return findIn<W>(from);
  }
  // Clicks the centre of each main tab and sees it chosen.
  void clickEachMainTab(const std::string& name) {
    auto& bar = app->root().layout().sidebar().tabBar();
    const auto tabs = bar.tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      Gtk::Widget* label = bar.get_tab_label(*bar.get_nth_page(static_cast<int>(i)));
      ASSERT_NE(label, nullptr);
      pointer().click(*label);
      EXPECT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, tabs[i])
          << name << ": a click in the middle of tab " << i;
      checkScreen(name + "-" + std::string(core::enumName(tabs[i])));
    }
    pointer().click(*bar.get_tab_label(*bar.get_nth_page(0)));
  }
  // The open song's text written in the library, and shown as the current song.
  bool setOpenSongText(const std::string& text) {
    auto& c = core::Container::global();
    core::runUntilComplete(c.get<database::LibraryDatabase>().run(
        [text](database::Connection& db) { db.execute("UPDATE songs SET chordpro_text = ? WHERE id = 's'", {database::SqlValue(text)}); }));
    return widgets::testing::waitFor([&] {
      const auto& song = c.get<library::CurrentSong>().state();
      return song && song->chordproText == text;
    });
  }
  void addSong() {
    auto& c = core::Container::global();
    core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
      db.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES "
              "('s', 'Sun Song', 'Band', '{title: Sun Song}\n[G]Sun is [D]up\n[C]Sky is [G]blue');");
    }));
  }
  int songCount() {
    int n = 0;
    core::runUntilComplete(core::Container::global().get<database::LibraryDatabase>().run([&n](database::Connection& db) {
      n = static_cast<int>(db.queryValue("SELECT count(*) FROM songs WHERE deleted_at IS NULL")->integer());
    }));
    return n;
  }
  // The bands section of a signed-in account over the rows `write` adds to the library (given
  // the account's id), in the light theme at 1200 x 780; its band list.
  bands::ui::BandList* showBandsSection(const std::function<void(database::Connection&, const std::string&)>& write) {
    auto& c = core::Container::global();
    const std::string me = "11111111-1111-4111-8111-111111111111";
    core::runUntilComplete(
        c.get<database::LibraryDatabase>().run([me, write](database::Connection& db) { write(db, me); }));
    c.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{me, "me@example.com"});
    c.get<core::RealAccountSignedIn>().set(true);
    theme(settings::ThemeMode::light);
    resize(1200, 780);
    selectMainTab(c, settings::TabType::bands);
    settleDrawn();
    return find<bands::ui::BandList>(window());
  }
  std::unique_ptr<widgets::testing::RealPointer> realPointer;
  widgets::testing::RealPointer& pointer() { return *realPointer; }
};

TEST_F(DrawnWindowTest, TheHomeScreenIsThemedDrawnInsideItsRoomAndClickedWhereItIsDrawn) {
  struct Look {
    settings::ThemeMode mode;
    const char* name;
  };
  struct Size {
    int width, height;
  };
  for (const Look look : {Look{settings::ThemeMode::light, "light"}, Look{settings::ThemeMode::dark, "dark"}}) {
    theme(look.mode);
    for (const Size size : {Size{1200, 780}, Size{1600, 1000}}) {
      resize(size.width, size.height);
      const std::string name = std::string("home-") + look.name + "-" + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      clickEachMainTab(name);
    }
  }
}

// The bands section of a signed-in account: the band list in the sidebar and, in the main area,
// the selected band's songs (a hint before a band is chosen, the empty text for a band that
// shares none), placed by the root screen.
TEST_F(DrawnWindowTest, TheBandsSectionListsTheBandsBesideTheSelectedBandsSongs) {
  auto& c = core::Container::global();
  auto* list = showBandsSection([](database::Connection& db, const std::string& me) {
    db.execute("INSERT INTO bands (id, name, description, owner_id, sync_status, created_at, updated_at) VALUES"
               " ('b1', 'The Night Owls', 'Friday nights', ?, 'synced', 1, 1)",
               {database::SqlValue(me)});
  });
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->rows().size() == 1; }));
  auto* join = find<bands::ui::JoinBandButton>(window());
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->get_mapped()) << "the bands section's join button";
  checkScreen("home-bands-no-band-selected");
  pointer().click(list->rows()[0]->nameLabel());
  auto* page = find<bands::ui::BandOverviewPanel>(window());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return page->shownState() == "band"; }));
  auto* pane = find<bands::ui::BandSongsPanel>(window());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return pane->shownState() == "empty"; }));
  checkScreen("home-bands-band-selected");
  c.get<core::RealAccountSignedIn>().set(false);
  c.get<cloud::CurrentUserProvider>().set(std::nullopt);
}

// The bands section's own commands in the running program: the new-band command (Ctrl+N on the
// bands section) creates a band, selects it and renames it in place; the members section lists
// an account that has a membership but no line-up entry; the header's switch shows the deleted
// bands instead of the live ones; the people sub-tab shows the connections as account rows under
// the refresh and add-person buttons.
TEST_F(DrawnWindowTest, TheBandsSectionCreatesABandListsItsMembersAndShowsDeletedBandsAndPeople) {
  auto& c = core::Container::global();
  auto* list = showBandsSection([](database::Connection& db, const std::string& me) {
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES"
               " ('b1', 'The Night Owls', ?, 'synced', 1, 1)",
               {database::SqlValue(me)});
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at, deleted_at) VALUES"
               " ('b0', 'Old Trio', ?, 'synced', 1, 1, 5)",
               {database::SqlValue(me)});
    db.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
               " updated_at) VALUES ('m2', 'b1', 'acc-robin', 'member', 'active', 'synced', 1, 1)");
    db.execute("INSERT INTO artists (id, name, user_id, email, owner_id, sync_status, created_at, updated_at) VALUES"
               " ('a2', 'Robin Keys', 'acc-robin', 'robin@example.com', ?, 'synced', 1, 1)",
               {database::SqlValue(me)});
  });
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->rows().size() == 1; })) << "the deleted band is not listed";
  pointer().click(list->rows()[0]->nameLabel());
  auto* page = find<bands::ui::BandOverviewPanel>(window());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return page->membersList().names().size() == 2; }));
  EXPECT_EQ(page->membersList().names(), (std::vector<std::string>{"me", "Robin Keys"}))
      << "the owner by owner_id, then the member who has no line-up entry";
  ASSERT_EQ(page->membersList().controls().size(), 2u);
  EXPECT_NE(page->membersList().controls()[1]->rolePicker(), nullptr) << "the owner changes a member's role";
  EXPECT_NE(page->membersList().controls()[1]->removeButton(), nullptr);
  EXPECT_EQ(page->membersList().controls()[0]->removeButton(), nullptr) << "nobody removes the owner";
  checkScreen("home-bands-members");
  // The library toggle floats over the page's bottom-left corner: it covers none of the footer's
  // actions.
  auto* centre = find<shell::CenterTabSwitch>(window());
  ASSERT_NE(centre, nullptr);
  ASSERT_TRUE(centre->libraryToggle().get_mapped());
  ASSERT_NE(page->actionsBar(), nullptr);
  const auto boundsInWindow = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(window(), 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  const auto toggle = boundsInWindow(centre->libraryToggle());
  for (auto* action : {page->actionsBar()->addMemberButton(), page->actionsBar()->inviteButton(),
                       page->actionsBar()->deleteButton()}) {
    ASSERT_NE(action, nullptr);
    auto bounds = boundsInWindow(*action);
    EXPECT_FALSE(bounds.intersects(toggle)) << widgets::accessibleName(*action) << " at " << bounds.get_x() << ","
                                            << bounds.get_y() << " under the toggle at " << toggle.get_x() << ","
                                            << toggle.get_y();
  }

  // The new-band command, from the keyboard over the window.
  pointer().moveTo(*list);
  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_n, GDK_CONTROL_MASK);
  auto& selection = c.get<bands::BandSelection>();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->rows().size() == 2 && selection.renamingBandId.state(); }));
  const auto created = *selection.renamingBandId.state();
  EXPECT_EQ(selection.selectedBandId.state(), std::optional<std::string>(created));
  settleDrawn();
  checkScreen("home-bands-new-band");
  auto* row = list->rowOf(created);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->renaming());
  // Back over the window (the shot parked the pointer): the keys go to the window under it.
  pointer().moveTo(row->renameField());
  ASSERT_TRUE(widgets::testing::waitFor([&] { return row->renameField().has_focus(); }));
  keys.type("Blue Notes");
  keys.press(GDK_KEY_Return);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !selection.renamingBandId.state(); }));
  std::string name;
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    core::runUntilComplete(c.get<database::LibraryDatabase>().run([&](database::Connection& db) {
      name = db.queryValue("SELECT name FROM bands WHERE id = ?", {database::SqlValue(created)})->text();
    }));
    return name == "Blue Notes";
  })) << name;

  // The deleted-bands view and back.
  auto* deleted = find<bands::ui::DeletedBandsToggle>(window());
  ASSERT_NE(deleted, nullptr);
  ASSERT_TRUE(deleted->get_mapped());
  pointer().click(*deleted);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->rows().size() == 1; }));
  EXPECT_EQ(list->rows()[0]->entry().band.name, "Old Trio");
  checkScreen("home-bands-deleted-view");
  pointer().click(*deleted);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->rows().size() == 2; }));

  // The people: a connection as an account row; the refresh spins once and stops.
  c.get<settings::BandsSubTabHolder>().set(settings::BandsSubTab::people);
  auto* people = find<sharing::ui::PeopleList>(window());
  ASSERT_NE(people, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return people->names() == std::vector<std::string>{"Robin Keys"}; }));
  EXPECT_FALSE(deleted->get_mapped()) << "the deleted-bands switch belongs to the band list";
  // Nor do the band search, the join button and the library's counts stand beside the people.
  auto& sidebarBar = *find<SidebarFilterBar>(window());
  EXPECT_FALSE(sidebarBar.field().get_mapped()) << "no \"Search bands\" among the people";
  EXPECT_EQ(find<bands::ui::JoinBandButton>(window())->get_mapped(), false);
  EXPECT_EQ(find<song_view::LibraryStatusIndicator>(window())->get_mapped(), false);
  EXPECT_TRUE(people->refreshButton().get_mapped());
  EXPECT_TRUE(people->connectButton().get_mapped());
  checkScreen("home-bands-people");
  pointer().click(people->refreshButton());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return !people->refreshButton().busy(); }));
  c.get<settings::BandsSubTabHolder>().set(settings::BandsSubTab::bands);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return sidebarBar.field().get_mapped(); })) << "the band search again";
  c.get<core::RealAccountSignedIn>().set(false);
  c.get<cloud::CurrentUserProvider>().set(std::nullopt);
}

// The devices section's body shows the page of the chosen sub-tab; opened while every device
// toggle is off (a stored tab, a command), it gives way to the songs once the toggles have loaded.
TEST_F(DrawnWindowTest, TheDevicesBodyShowsTheChosenSubTabAndFallsBackToSongsWithEveryToggleOff) {
  auto& c = core::Container::global();
  auto& flags = c.get<settings::PersistedFlags>();
  auto& tab = c.get<settings::MainTabHolder>();
  theme(settings::ThemeMode::light);
  resize(1200, 780);
  core::runUntilComplete(flags.flag(settings::flagkeys::kFootswitchEnabled).set(true));
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(true));
  settleDrawn();
  auto& bar = app->root().layout().sidebar().tabBar();
  ASSERT_EQ(bar.get_n_pages(), 4);
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(3)));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return tab.state().tab == settings::TabType::devices; }));
  auto* body = find<controls::DevicesSubTabView>(window());
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return body->get_mapped(); }));
  EXPECT_EQ(body->get_visible_child_name(), "controls") << "the sub-tab of the first feature switched on";
  auto& devices = app->root().layout().sidebar().devicesTabs();
  pointer().click(*devices.get_tab_label(*devices.get_nth_page(1)));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return body->get_visible_child_name() == "osc"; }));
  EXPECT_EQ(c.get<settings::DevicesSubTabHolder>().state(), settings::DevicesSubTab::osc);
  widgets::testing::expectEveryControlNamed(window());
  checkScreen("home-devices-osc");

  // Every toggle off: the songs come back, and the devices tab chosen then gives way to them.
  core::runUntilComplete(flags.flag(settings::flagkeys::kOscEnabled).set(false));
  core::runUntilComplete(flags.flag(settings::flagkeys::kFootswitchEnabled).set(false));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return tab.state().tab == settings::TabType::songs; }));
  selectMainTab(c, settings::TabType::devices);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return tab.state().tab == settings::TabType::songs; }));
  settleDrawn();
  EXPECT_EQ(prefs().state().activeMainTab, "songs");
  EXPECT_FALSE(body->get_mapped());
  checkScreen("home-devices-off-songs");
}

// The sidebar at its narrowest width and the interface at its largest scale: every main tab's
// controls stay inside the sidebar's room and are drawn there.
TEST_F(DrawnWindowTest, TheNarrowestSidebarAndTheLargestScaleKeepEveryControlInItsRoom) {
  theme(settings::ThemeMode::light);
  resize(1200, 780);
  struct Case {
    double sidebarWidth, uiScale;
    const char* name;
  };
  for (const Case c : {Case{130, 1.0, "home-sidebar-130"}, Case{260, 1.5, "home-scale-150"},
                       Case{130, 1.5, "home-sidebar-130-scale-150"}}) {
    core::runUntilComplete(prefs().setUiScale(c.uiScale));
    core::runUntilComplete(prefs().setSidebarWidth(c.sidebarWidth));
    settleDrawn();
    clickEachMainTab(c.name);
  }
  core::runUntilComplete(prefs().setUiScale(1.0));
}

// A low window with the search field focused: the songs header collapses to its search row (the
// filter bar registered it), which stays drawn right under the tab bar with the list just below it;
// without the focus the whole header comes back.
// The body's wheel goes through the collapsing header first: of a step the header takes only a
// part of, the list under the pointer scrolls only the rest; a sideways scroll leaves the header.
class FloatingHeaderScrollTest : public widgets::testing::DisplayTest {};

TEST_F(FloatingHeaderScrollTest, APartlyTakenStepScrollsTheListOnlyByTheRest) {
  Gtk::Window window;
  window.set_default_size(300, 300);
  auto* top = Gtk::make_managed<Gtk::Box>();
  auto* header = Gtk::make_managed<Gtk::Box>();
  header->set_size_request(-1, 40);
  auto* list = Gtk::make_managed<Gtk::ScrolledWindow>();
  list->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  auto* content = Gtk::make_managed<Gtk::Box>();
  content->set_size_request(1000, 3000);
  list->add(*content);
  // The body (at least 290 high) too low for the whole header in 300: it may slide out by its 40
  // pixels.
  FloatingToolbars toolbars(core::Container::global(), *top, *header, *list, FloatingToolbarsParams{.minBodyHeight = 290});
  window.add(toolbars);
  window.show_all();
  settleFrames(200);
  ASSERT_EQ(toolbars.controller().extent(), 40);
  auto vertical = list->get_vadjustment();
  ASSERT_GT(vertical->get_upper() - vertical->get_page_size(), 1000);
  auto sideways = list->get_hadjustment();
  const auto scroll = [&](double dx, double dy) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(content->get_window()->gobj()));
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = dx;
    event->scroll.delta_y = dy;
    event->scroll.x = event->scroll.y = 20;
    event->scroll.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle();
    // As between a user's steps, the list is laid out again in the room the header left it before
    // the next one (a wheel step scrolls by a unit that follows the list's height).
    const auto laidOut = [&] {
      return std::lround(vertical->get_page_size()) ==
             toolbars.get_allocated_height() - 40 + std::lround(toolbars.controller().offset());
    };
    EXPECT_TRUE(widgets::testing::waitFor(laidOut)) << "the list is " << vertical->get_page_size() << " high with "
                                                    << toolbars.controller().offset() << " of the header hidden";
  };
  // A step of 0.625 is 25 pixels: the header hides 25 of its 40 and the list stays.
  scroll(0, 0.625);
  EXPECT_DOUBLE_EQ(toolbars.controller().offset(), 25);
  EXPECT_EQ(vertical->get_value(), 0);
  // The next 25: 15 hide the rest of the header, the list scrolls by what 10 of them are.
  scroll(0, 0.625);
  EXPECT_DOUBLE_EQ(toolbars.controller().offset(), 40);
  const double rest = vertical->get_value();
  EXPECT_GT(rest, 0);
  // The same list's scroll of the whole step, for comparison: the rest is 10 of its 25 pixels.
  const double before = vertical->get_value();
  scroll(0, 0.625);
  const double whole = vertical->get_value() - before;
  EXPECT_NEAR(rest, whole * 10 / 25, 0.5);
  // Sideways: the header does not move and the list scrolls across.
  scroll(0.5, 0);
  EXPECT_DOUBLE_EQ(toolbars.controller().offset(), 40);
  EXPECT_GT(sideways->get_value(), 0);
}

TEST_F(DrawnWindowTest, ALowSidebarCollapsesItsHeaderToTheSearchRowWhileTheFieldHasTheFocus) {
  theme(settings::ThemeMode::light);
  resize(1200, 780);
  // A song open: the list shares the sidebar with the song's settings pane.
  openSongByClick();
  auto& sidebar = app->root().layout().sidebar();
  auto& toolbars = sidebar.songsToolbars();
  ASSERT_TRUE(sidebar.songsSplit().settingsShown());
  auto& field = sidebar.filterBar().field();
  EXPECT_EQ(sidebar.filterBar().searchRowRegisteredWith(), &toolbars.controller());
  EXPECT_EQ(toolbars.controller().searchRowHeight(), field.get_allocated_height());
  EXPECT_DOUBLE_EQ(toolbars.controller().searchRowGap(), 4 * widgets::uiScaleOf(sidebar));
  // Lower until the header and the list's least height no longer both fit.
  // Large type (the UI scale) in a low window: the header and the list's least height no longer
  // both fit.
  core::runUntilComplete(prefs().setUiScale(1.75));
  // The sidebar dragged wide enough for the larger controls.
  app->root().layout().dragSidebar(110);
  app->root().layout().endSidebarDrag();
  settleDrawn();
  for (int height = 600; height >= 400 && !toolbars.lastLayout().cramped; height -= 40) resizeTowards(1200, height);
  ASSERT_TRUE(toolbars.lastLayout().cramped) << "the sidebar's songs pane is " << toolbars.get_allocated_height() << ", its top bar "
                                              << toolbars.lastLayout().top.height << ", its header "
                                              << toolbars.lastLayout().header.height << ", its body at "
                                              << toolbars.lastLayout().body.y << ", the scale " << widgets::uiScaleOf(sidebar);
  EXPECT_FALSE(toolbars.lastLayout().collapsed);  // no text focus yet
  pointer().click(field);
  settleDrawn();
  ASSERT_TRUE(sidebar.listTextFocus());
  ASSERT_TRUE(toolbars.lastLayout().collapsed);
  const auto& r = toolbars.lastLayout();
  EXPECT_DOUBLE_EQ(r.body.y, r.top.y + r.top.height + toolbars.controller().searchRowHeight());
  // The field is drawn in the window below the tab bar and clicks reach it.
  int fieldX = 0, fieldY = 0;
  field.translate_coordinates(toolbars, 0, 0, fieldX, fieldY);
  EXPECT_NEAR(fieldY, r.top.y + r.top.height, 1);
  checkScreen("home-collapsed-search-row");
  field.set_text("sun");
  pointer().click(field);
  EXPECT_EQ(field.get_text(), "sun");
  EXPECT_TRUE(field.has_focus());
  // The focus leaves the text: the header is whole again.
  window().unset_focus();
  settleDrawn();
  EXPECT_FALSE(sidebar.listTextFocus());
  EXPECT_FALSE(toolbars.lastLayout().collapsed);
  field.set_text("");
  core::runUntilComplete(prefs().setUiScale(1.0));
  app->root().layout().dragSidebar(-110);
  app->root().layout().endSidebarDrag();
  resize(1200, 780);
}

// On stage the page keys do nothing while the song scrolls by itself (the advance mode the theater
// settings choose): the preferences, opened from the stage with Ctrl+comma, open on the theater
// section, with the advance mode's menu and the note that says what the chosen mode does. Off
// stage they open with every section closed, as before.
TEST_F(DrawnWindowTest, ThePreferencesOpenedOnStageShowTheTheaterSectionWithItsAdvanceMode) {
  resize(1280, 720);
  openSongByClick();
  auto& theater = core::Container::global().get<core::TheaterMode>();
  widgets::testing::RealKeyboard keys;
  pointer().moveTo(app->root().layout().center());
  keys.press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return theater.state(); }));
  for (const bool stage : {true, false}) {
    SCOPED_TRACE(stage ? "on stage" : "off stage");
    if (!stage) {
      keys.press(GDK_KEY_t, GDK_CONTROL_MASK);
      ASSERT_TRUE(widgets::testing::waitFor([&] { return !theater.state(); }));
    }
    pointer().moveTo(app->root().layout().center());
    keys.press(GDK_KEY_comma, GDK_CONTROL_MASK);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 1u; }));
    auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
    ASSERT_NE(panel, nullptr);
    auto* page = findIn<settings::GeneralSettingsPage>(*panel);
    ASSERT_NE(page, nullptr);
    settleDrawn();
    // The note on the chosen mode (autoscroll, the default).
    const auto note = [&]() -> settings::SettingsNote* {
      std::function<settings::SettingsNote*(Gtk::Widget&)> in = [&](Gtk::Widget& w) -> settings::SettingsNote* {
        if (auto* l = dynamic_cast<settings::SettingsNote*>(&w);
            l && l->text().variants.front().find("scrolls smoothly") != std::string::npos)
          return l;
        if (auto* c = dynamic_cast<Gtk::Container*>(&w))
          for (auto* child : c->get_children())
            if (auto* found = in(*child)) return found;
        return nullptr;
      };
      return in(*page);
    };
    if (stage) {
      EXPECT_EQ(page->openSection(), static_cast<int>(settings::GeneralSection::theater));
      ASSERT_NE(note(), nullptr);
      EXPECT_TRUE(widgets::testing::waitFor([&] { return note()->get_mapped(); }));
      widgets::testing::RealPointer::park();
      settleDrawn();
      widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*panel), "settings-from-stage-1280x720");
    } else {
      EXPECT_EQ(page->openSection(), settings::kNoOpenSection);
    }
    pointer().moveTo(*panel);  // back over the window (the shot parked the pointer)
    keys.press(GDK_KEY_Escape);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 0u; }));
  }
}

// In the dark theme: a settings tab under the pointer keeps its text readable on its tint, and the
// file chooser's list of places is drawn in the theme, its names readable.
TEST_F(DrawnWindowTest, InTheDarkThemeAHoveredSettingsTabAndTheChoosersPlacesRead) {
  theme(settings::ThemeMode::dark);
  resize(1280, 720);
  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_comma, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 1u; }));
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  settleDrawn();
  Gtk::Notebook& tabs = *panel->notebook();
  Gtk::Widget& second = *tabs.get_tab_label(*tabs.get_nth_page(1));
  pointer().moveTo(second);
  settleDrawn();
  const auto shot = widgets::testing::WindowPixels::capture(*panel);
  widgets::testing::saveScreen(shot, "settings-dark-tab-hovered");
  auto* name = findIn<Gtk::Label>(second);
  ASSERT_NE(name, nullptr);
  EXPECT_GE(shot.strongestContrast(widgets::testing::rectInWindow(*name)), 4.5);
  // No window manager frames the panel: its own edge parts it from the song behind it.
  const int h = panel->get_allocated_height();
  EXPECT_GE(shot.strongestContrast({0, h / 3, 4, h / 3}), 2.0) << "the panel's left edge";
  EXPECT_GE(shot.strongestContrast({panel->get_allocated_width() - 4, h / 3, 4, h / 3}), 2.0) << "its right edge";

  Glib::RefPtr<Gtk::FileChooserNative> chooser =
      Gtk::FileChooserNative::create("Open", Gtk::FILE_CHOOSER_ACTION_OPEN);
  std::optional<std::optional<std::string>> chosen;
  core::spawn([](Glib::RefPtr<Gtk::FileChooserNative> c, std::optional<std::optional<std::string>>& out) -> core::Task<void> {
    out = co_await widgets::runFileChooser(c);
  }(chooser, chosen), "chooser", "test");
  Gtk::Dialog* shown = widgets::testing::shownFileChooser();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->get_transient_for(), static_cast<Gtk::Window*>(panel));
  settleDrawn();
  auto* places = findIn<Gtk::PlacesSidebar>(*shown);
  ASSERT_NE(places, nullptr);
  const auto chooserShot = widgets::testing::WindowPixels::capture(*shown);
  widgets::testing::saveScreen(chooserShot, "file-chooser-dark");
  auto area = widgets::testing::rectInWindow(*places);
  EXPECT_GE(chooserShot.strongestContrast(area), 4.5);
  const auto behind = chooserShot.dominantColour(area);
  EXPECT_LT(int{behind.r} + behind.g + behind.b, 3 * 128) << "the places lie on a light background";
  pointer().click(*shown->get_widget_for_response(Gtk::RESPONSE_CANCEL));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return chosen.has_value(); }));
  EXPECT_FALSE(chosen->has_value());
  app->navigator().pop();
  settleDrawn();
}

// A screen reader's client in a process of its own (tests/shell/screen_reader_client.cc), reading
// the program's tree over the accessibility bus while the program is driven: it walks the whole
// tree after each step, re-reads every object it met before (a screen reader holds what it read,
// and asks again about objects that went away meanwhile) and reads the source of every event it
// hears. Any GLib, GTK or ATK warning the program writes while it answers fails the test.
class ScreenReaderClient {
#ifdef QZV_LEAK_CHECKED_TEST
  struct LeakCheckPause {
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
  };
#else
  struct LeakCheckPause {
    LeakCheckPause() {}  // NOLINT: a pause that does nothing
  };
#endif

 public:
  ScreenReaderClient() {
    const std::string pid = std::to_string(getpid());
    const char* argv[] = {QZV_SCREEN_READER_CLIENT, pid.c_str(), nullptr};
    // The client is a tool of the test: what the client library keeps until its exit is not
    // checked (in an address sanitizer build).
    gchar** environment = g_environ_setenv(g_get_environ(), "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    GError* error = nullptr;
    const bool started = g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, &pid_, &in_, &out_, nullptr, &error);
    g_strfreev(environment);
    if (!started) {
      ADD_FAILURE() << "the screen reader's client did not start: " << error->message;
      g_clear_error(&error);
      return;
    }
    g_unix_set_fd_nonblocking(out_, TRUE, nullptr);
    EXPECT_EQ(answer(), "ready");
  }
  ~ScreenReaderClient() {
    if (pid_ == 0) return;
    tell("quit");
    // The program answers the client's last requests from its main loop until the client ends.
    LeakCheckPause pause;
    int status = -1;
    bool ended = false;
    // (Longer than the client's own bound on reading what it was told, so that it says where it was.)
    const gint64 end = g_get_monotonic_time() + 170 * G_USEC_PER_SEC;
    while (!ended && g_get_monotonic_time() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) g_usleep(2000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "the screen reader's client did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the screen reader's client failed";
    close(in_);
    close(out_);
    g_spawn_close_pid(pid_);
  }
  // Walks the whole tree after re-reading what the client met before: the nodes read.
  int walk(const std::string& where) {
    tell("walk");
    const std::string said = answer();
    int nodes = 0;
    std::size_t heldCount = 0;
    EXPECT_EQ(std::sscanf(said.c_str(), "walked %d %zu", &nodes, &heldCount), 2) << where << ": " << said;
    return nodes;
  }

 private:
  void tell(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The client's next line, while the program's main loop answers its requests (two minutes at
  // most: an address sanitizer build answers slowly).
  std::string answer() {
    // What is allocated while the program only answers the client (the accessibility bridge's
    // work: some 240 small blocks in a run, which fast unwinding cannot follow past GLib's
    // allocator to tell whose they are) is left out of the leak check; the screens the test
    // drives between the walks are checked.
    LeakCheckPause pause;
    std::string line;
    bool ended = false;
    bool late = false;
    // The loop sleeps until a request of the client, its answer or the deadline comes.
    const guint watch = g_unix_fd_add(
        out_, G_IO_IN, [](gint, GIOCondition, gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const guint deadline = g_timeout_add_seconds(
        180,
        [](gpointer late) -> gboolean {
          *static_cast<bool*>(late) = true;
          return G_SOURCE_REMOVE;
        },
        &late);
    while (!late && !ended) {
      g_main_context_iteration(nullptr, TRUE);
      char c = 0;
      ssize_t n = 0;
      while ((n = read(out_, &c, 1)) == 1 && c != '\n') line += c;
      if (n == 1) break;  // the line is whole
      ended = n == 0;     // the client ended
    }
    g_source_remove(watch);
    if (!late) g_source_remove(deadline);
    if (late || ended) ADD_FAILURE() << "no answer from the screen reader's client (it said \"" << line << "\")";
    return line;
  }
  GPid pid_ = 0;
  int in_ = -1;
  int out_ = -1;
};

// It runs on an accessibility bus of its own (tests/shell/CMakeLists.txt), as the client listens to
// every program on its bus.
TEST_F(DrawnWindowTest, AScreenReadersClientReadsEveryScreenOverTheBusWithoutAWarning) {
  if (!std::getenv("QZV_OWN_SESSION_BUS")) GTEST_SKIP() << "runs on a session bus of its own";
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  ScreenReaderClient reader;
  EXPECT_GT(reader.walk("home"), 50);
  openSongByClick();
  settleDrawn();
  EXPECT_GT(reader.walk("song"), 50);

  // Theater mode in and out, by its keys.
  widgets::testing::RealKeyboard keys;
  auto& theater = core::Container::global().get<core::TheaterMode>();
  keys.press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return theater.state(); }));
  settleDrawn();
  reader.walk("theater");
  keys.press(GDK_KEY_Escape);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !theater.state(); }));
  settleDrawn();
  reader.walk("theater left");

  // The chords and set-list tabs, clicked.
  auto& bar = app->root().layout().sidebar().tabBar();
  for (int page : {1, 2, 0}) {
    pointer().click(*bar.get_tab_label(*bar.get_nth_page(page)));
    settleDrawn();
    reader.walk("main tab " + std::to_string(page));
  }

  // Every page of the settings panel, by a click on its tab; the panel closed.
  keys.press(GDK_KEY_comma, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 1u; }));
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  settleDrawn();
  Gtk::Notebook& pages = *panel->notebook();
  for (int page = 0; page < pages.get_n_pages(); ++page) {
    pointer().click(*pages.get_tab_label(*pages.get_nth_page(page)));
    settleDrawn();
    EXPECT_EQ(pages.get_current_page(), page);
    reader.walk("settings page " + std::to_string(page));
  }
  app->navigator().pop();
  settleDrawn();
  reader.walk("settings closed");

  // The song's audio dialog from the playback tab, and its file chooser opened and closed.
  auto* format = find<song_view::FormatSidebar>(window());
  ASSERT_NE(format, nullptr);
  if (format->tabs().get_current_page() != 1) {
    Gtk::Widget& edit = format->editButton();
    pointer().clickAt(edit, -12, edit.get_allocated_height() / 2);
    settleDrawn();
  }
  auto* playback = find<audio::ui::PlaybackTimingPanel>(*format);
  ASSERT_TRUE(playback && playback->get_mapped());
  playback->linkedAudioRow().button().clicked();
  audio::ui::SongAudioDialog* audioDialog = nullptr;
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
      if (auto* d = dynamic_cast<audio::ui::SongAudioDialog*>(w); d && d->get_mapped()) audioDialog = d;
    return audioDialog != nullptr;
  }));
  settleDrawn();
  reader.walk("song audio");
  pointer().click(audioDialog->importSection().chooseButton());
  Gtk::Dialog* chooser = widgets::testing::shownFileChooser();
  ASSERT_NE(chooser, nullptr);
  settleDrawn();
  EXPECT_GT(reader.walk("file chooser"), 50);
  pointer().click(*chooser->get_widget_for_response(Gtk::RESPONSE_CANCEL));
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::testing::shownFileChooser(0) == nullptr; }));
  settleDrawn();
  reader.walk("file chooser closed");
  widgets::popRouteSafely(*audioDialog);
  settleDrawn();
  EXPECT_GT(reader.walk("song again"), 50);
}

// What a reader still holds or is still given after screens close and go: the About page's linked
// label after the settings close (read again by the reader that met it, and given to a reader
// started afterwards), and the window's screens destroyed while the reader listens (as when the
// program quits), the tab bars' pages before their notebooks. Every step by the display's pointer
// and keyboard. Its own test on an accessibility bus of its own (tests/shell/CMakeLists.txt), so
// that the objects its reader holds and hears stay few.
TEST_F(DrawnWindowTest, AScreenReaderReadsWhatClosedAndDestroyedScreensLeaveWithoutAWarning) {
  if (!std::getenv("QZV_OWN_SESSION_BUS")) GTEST_SKIP() << "runs on a session bus of its own";
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  ScreenReaderClient reader;
  openSongByClick();
  settleDrawn();
  EXPECT_GT(reader.walk("song"), 50);

  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_comma, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 1u; }));
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  settleDrawn();
  auto* about = find<help::AboutPage>(*panel);
  ASSERT_NE(about, nullptr);
  Gtk::Notebook& pages = *panel->notebook();
  const int aboutPage = pages.page_num(*about);
  ASSERT_GE(aboutPage, 0);
  pointer().click(*pages.get_tab_label(*pages.get_nth_page(aboutPage)));
  settleDrawn();
  ASSERT_EQ(pages.get_current_page(), aboutPage);
  reader.walk("about page");
  pointer().moveTo(*panel);
  keys.press(GDK_KEY_Escape);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 0u; }));
  settleDrawn();
  reader.walk("settings closed");
  // A reader started now (a screen reader restarted) is given every object the program lists, the
  // closed About page's web site link among them had it stayed listed.
  {
    ScreenReaderClient later;
    EXPECT_GT(later.walk("a reader started after the settings closed"), 50);
  }

  installRootWidget(engine(), *Gtk::make_managed<Gtk::Box>());
  app = nullptr;
  settleDrawn();
  reader.walk("screens gone");
}

// The format panel's playback tab opened with a click at 1280x720: the sidebar keeps its width, so
// its own tabs, the search field and the format panel's tabs stay in their room; keys typed into the
// tab's lead-time field go to the field, and Space there starts no playback.
TEST_F(DrawnWindowTest, ThePlaybackTabKeepsTheSidebarsWidthAndItsFieldTakesItsKeys) {
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  openSongByClick();
  settleDrawn();
  auto& sidebar = app->root().layout().sidebar();
  const int width = sidebar.get_allocated_width();
  auto* format = find<song_view::FormatSidebar>(window());
  ASSERT_NE(format, nullptr);
  // The narrow panel shows one tab at a time: its arrow, left of the edit button, goes to the next.
  Gtk::Widget& edit = format->editButton();
  pointer().clickAt(edit, -12, edit.get_allocated_height() / 2);
  settleDrawn();
  ASSERT_EQ(format->tabs().get_current_page(), 1);
  auto* panel = find<audio::ui::PlaybackTimingPanel>(*format);
  ASSERT_TRUE(panel && panel->get_mapped());
  EXPECT_EQ(sidebar.get_allocated_width(), width);
  checkScreen("song-playback-tab-light-1280x720");

  auto& lead = panel->leadInField().entry();
  pointer().click(lead);
  ASSERT_TRUE(lead.has_focus());
  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_a, GDK_CONTROL_MASK);
  keys.type("4 ");
  keys.press(GDK_KEY_space);
  EXPECT_EQ(lead.get_text().substr(0, 1), "4");
  EXPECT_NE(audio::playbackTransport().state().phase, audio::PlaybackPhase::playing);
  EXPECT_EQ(sidebar.get_allocated_width(), width);
}

// A song with a key transposed by a click on the key stepper's sharp: its instrument tab shows the
// sounding key beside the key field, and the sidebar keeps its width, so nothing of it is cut off.
TEST_F(DrawnWindowTest, TheInstrumentTabOfATransposedSongKeepsTheSidebarsWidth) {
  theme(settings::ThemeMode::light);
  resize(1600, 1000);
  openSongByClick();
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<database::LibraryDatabase>().run(
      [](database::Connection& db) { db.exec("UPDATE songs SET song_key = 'D' WHERE id = 's';"); }));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return c.get<library::CurrentSong>().state()->songKey.has_value(); }));
  settleDrawn();
  auto& sidebar = app->root().layout().sidebar();
  const int width = sidebar.get_allocated_width();
  auto* picker = find<song_view::TransposeKeyPicker>(window());
  ASSERT_NE(picker, nullptr);
  for (int i = 0; i < 2; ++i) {
    pointer().click(picker->sharpButton());
    settleDrawn();
  }
  auto* format = find<song_view::FormatSidebar>(window());
  ASSERT_NE(format, nullptr);
  // The narrow panel shows one tab at a time: its arrow, left of the edit button, goes on.
  Gtk::Widget& edit = format->editButton();
  for (int page = 1; page <= 2; ++page) {
    pointer().clickAt(edit, -12, edit.get_allocated_height() / 2);
    settleDrawn();
    ASSERT_EQ(format->tabs().get_current_page(), page);
  }
  auto* panel = find<song_view::ChordDiagramsPane>(*format);
  ASSERT_TRUE(panel && panel->get_mapped());
  ASSERT_TRUE(widgets::testing::waitFor([&] { return panel->soundingKey().get_visible(); }));
  settleDrawn();
  EXPECT_EQ(panel->soundingKey().text().substr(0, 1), "E");
  EXPECT_EQ(sidebar.get_allocated_width(), width);
  EXPECT_LE(format->get_allocated_width(), width);
  checkScreen("song-instrument-tab-transposed-1600x1000");
}

// An open song: a click on the list's first row opens it, the status bar's play button plays it,
// the maximised format panel's split button cycles the split and nothing of the list lies under
// the panel; every screen, in theater mode too, is themed and its controls drawn inside their room.
TEST_F(DrawnWindowTest, AnOpenSongIsThemedAndItsControlsActWhereTheyAreDrawn) {
  auto& c = core::Container::global();
  struct Look {
    settings::ThemeMode mode;
    const char* name;
  };
  resize(1200, 780);
  openSongByClick();
  checkSongScreens();
  auto* bar = find<song_view::StatusBar>(window());
  ASSERT_TRUE(bar && bar->strip());
  pointer().click(bar->strip()->playPauseButton());
  EXPECT_EQ(audio::playbackTransport().state().phase, audio::PlaybackPhase::playing);
  pointer().click(bar->strip()->playPauseButton());
  EXPECT_EQ(audio::playbackTransport().state().phase, audio::PlaybackPhase::paused);

  // The format panel maximised: a click on its split button cycles the split (and presses nothing
  // that the panel covers).
  auto& split = app->root().layout().sidebar().songsSplit();
  split.maximiseSettings();
  auto* format = find<song_view::FormatSidebar>(window());
  ASSERT_NE(format, nullptr);
  checkScreen("song-format-maximised");
  // Nothing of the songs list lies under the panel that fills its place.
  auto* songList = find<library::ui::SongListPane>(split);
  ASSERT_NE(songList, nullptr);
  EXPECT_THAT(widgets::testing::controlsMeeting(*songList, widgets::testing::rectInWindow(*format)), ::testing::IsEmpty());
  const int songs = songCount();
  pointer().click(format->splitButton());
  EXPECT_EQ(split.mode(), SidebarSplitMax::list);
  settleDrawn();
  EXPECT_EQ(songCount(), songs);

  // Theater mode.
  for (const Look look : {Look{settings::ThemeMode::light, "light"}, Look{settings::ThemeMode::dark, "dark"}}) {
    theme(look.mode);
    c.get<core::TheaterMode>().set(true);
    checkScreen(std::string("theater-") + look.name);
    c.get<core::TheaterMode>().set(false);
  }
}

// On stage a long song fills the window without the menu bar, and nothing lies over its lines: the
// zoom and margin controls and the page bar sit in a row below the sheet, the lyric lines' first
// letters are drawn uncovered, and the zoom goes past 180 % to 400 %. Driven by the display's own
// keyboard and pointer.
TEST_F(DrawnWindowTest, OnStageNothingCoversTheLinesOfTheSong) {
  auto& c = core::Container::global();
  resize(1200, 780);
  openSongByClick();
  std::string text = "{title: Sun Song}\n";
  for (int i = 0; i < 60; ++i) text += "[G]Wide line " + std::to_string(i) + " of the [D]song\n";
  ASSERT_TRUE(setOpenSongText(text));
  auto* sheet = find<song_view::SongSheetView>(window());
  auto* zoom = find<song_view::TheaterZoomAndMargin>(window());
  auto* menu = app->root().menuBar();
  ASSERT_TRUE(sheet && zoom && menu);
  EXPECT_TRUE(menu->get_visible());

  // Ctrl+T on the keyboard, the pointer over the song.
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  widgets::testing::RealKeyboard().press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(c.get<core::TheaterMode>().state());
  settleDrawn();
  EXPECT_FALSE(menu->get_visible());
  ASSERT_TRUE(zoom->get_mapped());
  const auto sheetRect = widgets::testing::rectInWindow(*sheet);
  const auto zoomRect = widgets::testing::rectInWindow(*zoom);
  EXPECT_TRUE(sheetRect.intersect(zoomRect).empty()) << "the zoom controls lie over the song";
  EXPECT_GE(zoomRect.y, sheetRect.y + sheetRect.height);
  // The lines reach the bottom of the sheet's view, and the view spans the whole width of the
  // stage (no sidebar, no library panel beside it): the song has the stage to itself.
  EXPECT_GT(sheetRect.height, 780 / 2);
  EXPECT_GE(sheetRect.x + sheetRect.width, window().get_allocated_width() - 2);
  EXPECT_LE(sheetRect.x, 2);
  checkScreen("theater-stage-light");
  const auto shot = widgets::testing::WindowPixels::capture(window());
  const auto pill = shot.dominantColour(zoomRect);
  EXPECT_LT(int(pill.r) + pill.g + pill.b, 3 * 140) << "the zoom pill is not drawn dark";
  // The largest patch of the pills' colour is a pill, below the lines, not over them.
  const auto patch = shot.largestRegionOf(pill);
  EXPECT_GT(patch.pixels, 400);
  EXPECT_GE(patch.bounds.y, sheetRect.y + sheetRect.height) << "a patch of the pills' colour over the song";

  // Ctrl+= past 180 %, the keys going to the window under the pointer.
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  for (int i = 0; i < 16; ++i) widgets::testing::RealKeyboard().press(GDK_KEY_equal, GDK_CONTROL_MASK);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return c.get<song_view::SongDisplaySettings>().state()->scale >= 2.55; }))
      << c.get<song_view::SongDisplaySettings>().state()->scale;
  checkScreen("theater-stage-zoomed");
  EXPECT_TRUE(widgets::testing::rectInWindow(*sheet).intersect(widgets::testing::rectInWindow(*zoom)).empty());

  // Escape leaves the stage and gives the menu bar back.
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  widgets::testing::RealKeyboard().press(GDK_KEY_Escape);
  EXPECT_FALSE(c.get<core::TheaterMode>().state());
  EXPECT_TRUE(menu->get_visible());
}

// On stage at 1280x720 the zoom pill opens under the pointer into its steppers alone: the toggle
// gives way to the decrease button, drawn where the toggle was and acting there; with the pointer
// gone the pill closes to its toggle again.
TEST_F(DrawnWindowTest, OnStageTheOpenedZoomPillShowsItsSteppersInPlaceOfItsToggle) {
  auto& c = core::Container::global();
  resize(1280, 720);
  openSongByClick();
  auto* sheet = find<song_view::SongSheetView>(window());
  auto* pills = find<song_view::TheaterZoomAndMargin>(window());
  ASSERT_TRUE(sheet && pills);
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  widgets::testing::RealKeyboard().press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(c.get<core::TheaterMode>().state());
  settleDrawn();
  auto& zoom = pills->zoom();
  ASSERT_TRUE(zoom.toggleButton().get_mapped());
  const auto toggle = widgets::testing::rectInWindow(zoom.toggleButton());
  const double scale = c.get<song_view::SongDisplaySettings>().state()->scale;

  pointer().moveTo(zoom.toggleButton());
  widgets::testing::settle(4);
  ASSERT_TRUE(zoom.expanded());
  EXPECT_FALSE(zoom.toggleButton().get_mapped()) << "the opened pill still shows its toggle";
  ASSERT_TRUE(zoom.decreaseButton().get_mapped());
  const auto decrease = widgets::testing::rectInWindow(zoom.decreaseButton());
  const auto pill = widgets::testing::rectInWindow(zoom);
  // The bar's own padding (8 px) is all that lies between the pill's edge and its decrease button.
  EXPECT_LE(std::abs(decrease.x - toggle.x), 10) << "the decrease button is not where the toggle was";
  EXPECT_LE(decrease.x - pill.x, 10) << "something lies before the decrease button";
  const auto opened = widgets::testing::WindowPixels::capture(window());
  widgets::testing::saveScreen(opened, "theater-zoom-opened-1280x720");
  EXPECT_GT(opened.pixelsApartFrom(decrease, opened.dominantColour(decrease)), 10) << "the decrease icon is not drawn";
  // Before it, the middle third of the pill's height, clear of its rounded ends, is the pill alone.
  const widgets::testing::PixelRect before{pill.x + 2, decrease.y + decrease.height / 3, decrease.x - pill.x - 2,
                                           decrease.height / 3};
  if (!before.empty()) EXPECT_LE(opened.pixelsApartFrom(before, opened.dominantColour(decrease)), 4);
  pointer().clickAt(zoom.decreaseButton(), decrease.width / 2, decrease.height / 2);
  EXPECT_TRUE(widgets::testing::waitFor(
      [&] { return std::abs(c.get<song_view::SongDisplaySettings>().state()->scale - (scale - 0.1)) < 1e-6; }))
      << c.get<song_view::SongDisplaySettings>().state()->scale;

  widgets::testing::RealPointer::park();
  settleDrawn();
  EXPECT_FALSE(zoom.expanded());
  ASSERT_TRUE(zoom.toggleButton().get_mapped());
  EXPECT_FALSE(zoom.decreaseButton().get_mapped());
  const auto closed = widgets::testing::WindowPixels::capture(window());
  const auto back = widgets::testing::rectInWindow(zoom.toggleButton());
  EXPECT_GT(closed.pixelsApartFrom(back, closed.dominantColour(back)), 10) << "the toggle is not drawn again";
  checkScreen("theater-zoom-closed-1280x720");
}

// A long song of choruses (a section bar at their left) scrolled under the library toggle at
// 1280x720, light and dark: the toggle's round face hides what passes under it (its inside is drawn
// alike at every place of the song) and its glyph shows on the face.
TEST_F(DrawnWindowTest, TheLibraryTogglesFaceHidesTheSongScrollingUnderIt) {
  std::string text = "{title: Sun Song}\n";
  for (int i = 0; i < 14; ++i) {
    text += "{start_of_chorus}\n[G]Line " + std::to_string(i) + " of the [D]song\n[C]And one [G]more\n{end_of_chorus}\n";
  }
  resize(1280, 720);
  openSongByClick();
  ASSERT_TRUE(setOpenSongText(text));
  auto& toggle = app->root().layout().center().libraryToggle();
  auto* sheet = find<song_view::SongSheetView>(window());
  ASSERT_NE(sheet, nullptr);
  for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
    theme(mode);
    auto adjustment = sheet->scroller().get_vadjustment();
    adjustment->set_value(0);
    settleDrawn();
    ASSERT_TRUE(toggle.get_mapped());
    const auto rect = widgets::testing::rectInWindow(toggle);
    const widgets::testing::PixelRect inside{rect.x + 4, rect.y + 4, rect.width - 8, rect.height - 8};
    const auto faceNow = [&] {
      widgets::testing::RealPointer::park();
      settleDrawn();
      const auto shot = widgets::testing::WindowPixels::capture(window());
      std::vector<widgets::testing::Rgb> pixels;
      for (int y = inside.y; y < inside.y + inside.height; ++y) {
        for (int x = inside.x; x < inside.x + inside.width; ++x) pixels.push_back(shot.at(x, y));
      }
      EXPECT_GT(shot.pixelsApartFrom(inside, shot.dominantColour(inside)), 8) << "no glyph on the toggle";
      return pixels;
    };
    const auto first = faceNow();
    checkScreen(std::string("library-toggle-") + std::string(core::enumName(mode)) + "-1280x720");
    const double top = adjustment->get_value();
    for (int step = 0; step < 4; ++step) {
      pointer().wheel(*sheet, 2);
      EXPECT_EQ(faceNow(), first) << core::enumName(mode) << ": the song shows through the toggle at "
                                  << adjustment->get_value();
    }
    EXPECT_GT(adjustment->get_value(), top + 40) << "the song did not scroll";
  }
}

// The theme turned dark while the settings panel is open, and then its maintenance tab shown: the
// backup card's title takes the dark theme's text colour (it kept the light theme's dark ink, which
// all but vanished on the dark page).
TEST_F(DrawnWindowTest, TheMaintenanceCardsTextFollowsASwitchToTheDarkTheme) {
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  pointer().moveTo(app->root().layout().center());
  widgets::testing::RealKeyboard keys;
  keys.press(GDK_KEY_comma, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 1; }));
  auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
  ASSERT_NE(panel, nullptr);
  theme(settings::ThemeMode::dark);
  const auto& tabs = panel->shownTabs();
  const auto at = std::find(tabs.begin(), tabs.end(), settings::SettingsTab::maintenance);
  ASSERT_NE(at, tabs.end());
  auto* notebook = panel->notebook();
  pointer().click(*notebook->get_tab_label(*notebook->get_nth_page(static_cast<int>(at - tabs.begin()))));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return panel->currentTab() == settings::SettingsTab::maintenance; }));
  auto* page = findIn<maintenance::ui::MaintenancePage>(*panel);
  ASSERT_NE(page, nullptr);
  page->setCardExpanded(maintenance::ui::MaintenanceCard::backup, true);
  // The card's title: the label that reads "Create backup" outside the button.
  std::function<Gtk::Label*(Gtk::Widget&)> titleIn = [&](Gtk::Widget& w) -> Gtk::Label* {
    if (dynamic_cast<Gtk::Button*>(&w)) return nullptr;
    if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_text() == "Create backup") return l;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children())
        if (auto* found = titleIn(*child)) return found;
    }
    return nullptr;
  };
  auto* title = titleIn(*page);
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return title->get_mapped(); }));
  settleDrawn();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*title);  // the panel's own window
  widgets::testing::saveScreen(shot, "maintenance-backup-dark");
  EXPECT_GE(shot.strongestContrast(widgets::testing::rectInWindow(*title)), 7.0) << "the card's title does not read";
  app->navigator().pop();
  core::drainMainLoop();
}

// A search's rows read at once, in both themes: each title in its label style's colour (the
// theme's on-surface), well above the contrast that text needs and above its softer subtitle.
TEST_F(DrawnWindowTest, ASearchsRowsShowTheirTitlesInTheThemesStrongTextColour) {
  addSong();
  resize(1280, 720);
  auto* list = find<library::ui::SongListView>(window());
  ASSERT_NE(list, nullptr);
  auto& field = app->root().layout().sidebar().filterBar().field();
  pointer().click(field);
  widgets::testing::RealKeyboard keys;
  keys.type("sun");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 1; }));
  for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
    theme(mode);
    settleDrawn();
    const auto shot = widgets::testing::WindowPixels::captureDrawn(window());
    checkScreen(std::string("search-rows-") + std::string(core::enumName(mode)));
    const auto rows = widgets::testing::rectInWindow(*list);
    const double title = shot.strongestContrast({rows.x + 8, rows.y + 4, 90, 18});
    const double subtitle = shot.strongestContrast({rows.x + 8, rows.y + 24, 40, 12});
    EXPECT_GE(title, 7.0) << core::enumName(mode) << ": the title reads faint";
    EXPECT_GT(title, subtitle + 1.0) << core::enumName(mode) << ": the title no stronger than its subtitle ("
                                     << subtitle << ")";
  }
}

// The library toggle's glyph is a double arrow towards where the sidebar goes: to the left while it
// is shown, to the right once a click hid it; read from the pixels, column by column.
TEST_F(DrawnWindowTest, TheLibraryTogglesDoubleArrowPointsWhereTheSidebarGoes) {
  openSongByClick();
  resize(1280, 720);
  auto& toggle = app->root().layout().center().libraryToggle();
  auto& open = core::Container::global().get<core::SidebarOpen>();
  for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
    theme(mode);
    // The glyph's ink per column (pixels apart from the face), left to right, once the toggle is
    // still (the sidebar's room and the hover fade move it and its colours for a while).
    const auto inkNow = [&] {
      const auto rect = widgets::testing::rectInWindow(toggle);
      const widgets::testing::PixelRect inside{rect.x + 5, rect.y + 5, rect.width - 10, rect.height - 10};
      const auto shot = widgets::testing::WindowPixels::captureDrawn(window(), 12);  // the engine's base may show
      const auto face = shot.dominantColour(inside);
      std::vector<int> ink;
      for (int x = inside.x; x < inside.x + inside.width; ++x) {
        ink.push_back(shot.pixelsApartFrom({x, inside.y, 1, inside.height}, face, 40));
      }
      while (!ink.empty() && ink.back() == 0) ink.pop_back();
      ink.erase(ink.begin(), std::find_if(ink.begin(), ink.end(), [](int n) { return n > 0; }));
      return std::pair{rect.x, ink};
    };
    const auto glyphColumns = [&] {
      widgets::testing::RealPointer::park();
      settleDrawn();
      EXPECT_TRUE(toggle.get_mapped());
      // Two readings 80 ms apart alike.
      auto reading = inkNow();
      gint64 readAt = g_get_monotonic_time();
      bool still = false;
      widgets::testing::waitFor([&] {
        if (still || g_get_monotonic_time() - readAt < 80'000) return still;
        auto next = inkNow();
        readAt = g_get_monotonic_time();
        still = next == reading && !next.second.empty();
        reading = std::move(next);
        return still;
      });
      return reading.second;
    };
    // The arrows pointing one way: read from where they point, each arrow's columns grow from its
    // tip to its base, and the next arrow's tip stands far lower than that base. A bar beside one
    // arrow, or arrows the other way, give no two such ramps.
    const auto arrows = [](std::vector<int> ink, bool left) {
      if (!left) std::reverse(ink.begin(), ink.end());
      const int tallest = ink.empty() ? 0 : *std::max_element(ink.begin(), ink.end());
      int count = 0;
      std::size_t start = 0;
      for (std::size_t i = 0; i < ink.size(); ++i) {
        if (i + 1 < ink.size() && ink[i] - ink[i + 1] <= tallest / 2) continue;
        if (i - start + 1 < 3 || ink[i] - ink[start] < tallest / 3) return 0;
        ++count;
        start = i + 1;
      }
      return count;
    };
    ASSERT_TRUE(open.state());
    const auto shown = glyphColumns();
    checkScreen(std::string("library-toggle-arrow-shown-") + std::string(core::enumName(mode)));
    ASSERT_GE(shown.size(), 6u) << "no glyph";
    EXPECT_EQ(arrows(shown, true), 2) << core::enumName(mode) << ": not two arrows pointing left";
    EXPECT_EQ(arrows(shown, false), 0) << core::enumName(mode);
    pointer().click(toggle);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return !open.state(); }));
    const auto hidden = glyphColumns();
    checkScreen(std::string("library-toggle-arrow-hidden-") + std::string(core::enumName(mode)));
    EXPECT_EQ(arrows(hidden, false), 2) << core::enumName(mode) << ": not two arrows pointing right";
    EXPECT_EQ(arrows(hidden, true), 0) << core::enumName(mode);
    pointer().click(toggle);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return open.state(); }));
  }
}

// The chords tab at 1280x720: each theory panel's "What is this?" heading stays on one line beside
// its arrow; a click on it opens the help text, which wraps in the panel's own width and leaves the
// panel where it was (the chord grid beside it keeps its columns); a second click closes it.
TEST_F(DrawnWindowTest, TheChordPanelsHelpHeadingsStayOnOneLineAndOpenInTheirPanel) {
  resize(1280, 720);
  auto& bar = app->root().layout().sidebar().tabBar();
  const auto tabs = bar.tabs();
  const auto chords = std::find(tabs.begin(), tabs.end(), settings::TabType::chords);
  ASSERT_NE(chords, tabs.end());
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(static_cast<int>(chords - tabs.begin()))));
  settleDrawn();
  std::vector<widgets::CollapsibleSection*> helps;
  std::function<void(Gtk::Widget&)> gather = [&](Gtk::Widget& w) {
    if (auto* section = dynamic_cast<widgets::CollapsibleSection*>(&w); section && section->get_mapped()) {
      helps.push_back(section);
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children()) gather(*child);
    }
  };
  gather(window());
  ASSERT_EQ(helps.size(), 2u);
  checkScreen("chords-help-headings-1280x720");
  for (auto* help : helps) {
    Gtk::Widget* heading = help->get_label_widget();
    ASSERT_NE(heading, nullptr);
    EXPECT_LT(heading->get_allocated_height(), 24) << "the heading breaks over lines at " << heading->get_allocated_width();
    const auto shot = widgets::testing::WindowPixels::capture(window());
    const auto drawn = widgets::testing::rectInWindow(*heading);
    EXPECT_GT(shot.pixelsApartFrom(drawn, shot.dominantColour(drawn)), 20) << "the heading is not drawn";
    const auto closed = widgets::testing::rectInWindow(*help);
    pointer().clickAt(*heading, 20, heading->get_allocated_height() / 2);
    settleDrawn();
    ASSERT_TRUE(help->get_expanded());
    const auto opened = widgets::testing::rectInWindow(*help);
    EXPECT_EQ(opened.x, closed.x) << "the opened help moves its panel";
    EXPECT_EQ(opened.width, closed.width) << "the opened help widens its panel";
    EXPECT_GE(help->body().get_allocated_width(), closed.width - 40) << "the help text keeps to a narrow column";
    checkScreen("chords-help-open-1280x720");
    pointer().clickAt(*heading, 20, heading->get_allocated_height() / 2);
    settleDrawn();
    EXPECT_FALSE(help->get_expanded());
  }
}

// A long song opened for editing at 1280x720: the editor's last line scrolls up clear of the two
// toggles floating over its bottom corner (the wheel turned over the editor to its end), and the
// line is drawn there.
TEST_F(DrawnWindowTest, TheEditorsLastLineScrollsClearOfItsToggles) {
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  openSongByClick();
  std::string text = "{title: Sun Song}\n";
  for (int i = 0; i < 80; ++i) text += "[G]Line " + std::to_string(i) + " of the [D]song\n";
  text += "The very last line of the song";
  ASSERT_TRUE(setOpenSongText(text));
  auto* screen = find<song_view::SongScreen>(window());
  ASSERT_NE(screen, nullptr);
  pointer().click(screen->editToggle());
  ASSERT_TRUE(widgets::testing::waitFor([&] { return screen->editPane().get_mapped(); }));
  settleDrawn();
  ASSERT_TRUE(screen->fillsPaneToggle().get_mapped());
  auto& editor = screen->editPane().codeEditor();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return editor.view().get_buffer()->get_text() == text; }));
  pointer().wheel(editor, 60);
  settleDrawn();
  auto adjustment = editor.get_vadjustment();
  ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size());
  EXPECT_NEAR(adjustment->get_value(), adjustment->get_upper() - adjustment->get_page_size(), 1) << "not at the end";
  // The last line, in the window's coordinates.
  Gdk::Rectangle line;
  editor.view().get_iter_location(editor.view().get_buffer()->end(), line);
  int x = 0, y = 0;
  editor.view().buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, 0, line.get_y(), x, y);
  int wx = 0, wy = 0;
  ASSERT_TRUE(editor.view().translate_coordinates(window(), 0, y, wx, wy));
  const widgets::testing::PixelRect lineRect{widgets::testing::rectInWindow(editor.view()).x, wy,
                                            editor.view().get_allocated_width(), line.get_height()};
  const auto expand = widgets::testing::rectInWindow(screen->fillsPaneToggle());
  const auto toggle = widgets::testing::rectInWindow(screen->editToggle());
  EXPECT_LE(lineRect.y + lineRect.height, expand.y) << "the last line lies beside or under the toggles";
  EXPECT_TRUE(lineRect.intersect(toggle).empty());
  checkScreen("editor-end-light-1280x720");
  const auto shot = widgets::testing::WindowPixels::capture(window());
  EXPECT_GT(shot.pixelsApartFrom(lineRect, shot.dominantColour(lineRect)), 40) << "the last line is not drawn";
}

// The editor's widgets are made when it first shows: the song's draft, kept while autosave is off,
// is what Ctrl+E opens, and typing there goes on into the same draft.
TEST_F(DrawnWindowTest, CtrlEOpensTheSongsDraftInAnEditorMadeOnItsFirstShow) {
  theme(settings::ThemeMode::light);
  resize(1280, 720);
  core::runUntilComplete(prefs().set(&settings::AppPreferences::autosaveMode, settings::AutosaveMode::off));
  const std::string stored = "{title: Sun Song}\n[G]Sun is [D]up\n[C]Sky is [G]blue";
  const std::string draft = stored + "\n[Am]Typed before the editor was ever shown";
  editor::editorDrafts().recordPendingChordPro(stored, "s", draft);
  openSongByClick();
  auto* screen = find<song_view::SongScreen>(window());
  ASSERT_NE(screen, nullptr);
  auto& pane = screen->editPane();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return pane.state().editorSongId() == std::optional<std::string>("s"); }));
  EXPECT_EQ(pane.state().text(), draft);
  EXPECT_FALSE(pane.built()) << "the hidden editor's widgets were made before it showed";
  widgets::testing::RealKeyboard().press(GDK_KEY_e, GDK_CONTROL_MASK);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return pane.get_mapped(); }));
  settleDrawn();
  ASSERT_TRUE(pane.built());
  EXPECT_EQ(pane.textView().get_buffer()->get_text(), draft);
  EXPECT_TRUE(pane.textView().get_editable());
  pane.textView().grab_focus();
  widgets::testing::RealKeyboard().press(GDK_KEY_End, GDK_CONTROL_MASK);
  widgets::testing::RealKeyboard().type("!");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return pane.state().text() == draft + "!"; }));
  const auto kept = editor::editorDrafts().find("s");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pendingChordPro(), std::optional<std::string>(draft + "!"));
  checkScreen("editor-draft-light-1280x720");
}

// A musician's walk at 1280x720 in both themes: a song with sections, chords, a tab and comments
// in the editor beside its sheet, the song's audio dialog as the playback tab's linked audio row
// opens it, and the print dialog as File > Print opens it: each drawn whole, every control in its
// room.
class WalkDrawnWindowTest : public DrawnWindowTest {
 protected:
  WalkDrawnWindowTest() { realPrinting = true; }
};

TEST_F(WalkDrawnWindowTest, TheEditorTheSongAudioDialogAndThePrintDialogAt1280x720) {
  resize(1280, 720);
  openSongByClick();
  const std::string text =
      "{title: Sun Song}\n{artist: The Morning Band}\n{key: G}\n{tempo: 96}\n\n"
      "{start_of_verse: Verse 1}\n[G]Sun is [D]up, the [Em]day is [C]long\n[G]Walking [D]down the [C]road\n"
      "{end_of_verse}\n\n{comment: Quiet, then build}\n{start_of_chorus}\n[C]Sing it [G]loud, [D]sing it [Em]clear\n"
      "{end_of_chorus}\n\n{start_of_tab}\nE|-----0---2---3---|\nB|---1---3---0-----|\n{end_of_tab}\n";
  ASSERT_TRUE(setOpenSongText(text));
  auto* screen = find<song_view::SongScreen>(window());
  ASSERT_NE(screen, nullptr);
  for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
    SCOPED_TRACE(std::string(core::enumName(mode)));
    theme(mode);
    const std::string suffix = "-" + std::string(core::enumName(mode)) + "-1280x720";
    // The editor beside the sheet.
    pointer().click(screen->editToggle());
    ASSERT_TRUE(widgets::testing::waitFor([&] { return screen->editPane().get_mapped(); }));
    checkScreen("walk-editor" + suffix);
    pointer().click(screen->editToggle());
    ASSERT_TRUE(widgets::testing::waitFor([&] { return !screen->editPane().get_mapped(); }));
    // The song's audio dialog from the playback tab.
    auto* format = find<song_view::FormatSidebar>(window());
    ASSERT_NE(format, nullptr);
    if (format->tabs().get_current_page() != 1) {
      Gtk::Widget& edit = format->editButton();
      pointer().clickAt(edit, -12, edit.get_allocated_height() / 2);
      settleDrawn();
    }
    auto* panel = find<audio::ui::PlaybackTimingPanel>(*format);
    ASSERT_TRUE(panel && panel->get_mapped());
    // At this height the linked audio row lies below the panel's fold: the wheel brings it up.
    Gtk::Widget* scroller = panel->get_parent();
    while (scroller && !dynamic_cast<Gtk::ScrolledWindow*>(scroller)) scroller = scroller->get_parent();
    ASSERT_NE(scroller, nullptr);
    auto* meter = find<audio::ui::MetronomePanel>(*panel);
    ASSERT_NE(meter, nullptr);
    const std::string meterBefore = meter->meterChooser().get_active_text();
    const double scrolledBefore = dynamic_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment()->get_value();
    pointer().wheel(*scroller, 10);
    settleDrawn();
    checkScreen("walk-playback-tab-scrolled" + suffix);
    // The wheel scrolled the panel past its time signature and left it as it was.
    EXPECT_EQ(meter->meterChooser().get_active_text(), meterBefore);
    const auto adjustment = dynamic_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
    EXPECT_TRUE(adjustment->get_value() > scrolledBefore ||
                adjustment->get_value() == adjustment->get_upper() - adjustment->get_page_size())
        << "the panel did not scroll";
    pointer().click(panel->linkedAudioRow().button());
    audio::ui::SongAudioDialog* audioDialog = nullptr;
    ASSERT_TRUE(widgets::testing::waitFor([&] {
      for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (auto* d = dynamic_cast<audio::ui::SongAudioDialog*>(w); d && d->get_mapped()) audioDialog = d;
      return audioDialog != nullptr;
    }));
    checkScreen("walk-song-audio" + suffix, *audioDialog);
    widgets::popRouteSafely(*audioDialog);
    settleDrawn();
    // The print dialog.
    core::Container::global().get<commands::CommandRegistry>().perform(commands::CommandId::print);
    printing::SongPrintDialog* printDialog = nullptr;
    ASSERT_TRUE(widgets::testing::waitFor([&] {
      for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (auto* d = dynamic_cast<printing::SongPrintDialog*>(w); d && d->get_mapped()) printDialog = d;
      return printDialog != nullptr;
    }, 10000));
    // It opens 32 px inside the window's edges (the least height of 560 fits there).
    EXPECT_LE(printDialog->get_allocated_height(), 720 - 64);
    EXPECT_LE(printDialog->get_allocated_width(), 1280 - 64);
    checkScreen("walk-print" + suffix, *printDialog);
    widgets::popRouteSafely(*printDialog);
    settleDrawn();
  }
}

// The format panel's tab bar in the dark theme: the chosen tab's icon and the arrow to the next tab
// read on the bar (the base theme dims them for a light background).
TEST_F(DrawnWindowTest, InTheDarkThemeTheFormatPanelsTabIconAndArrowRead) {
  theme(settings::ThemeMode::dark);
  resize(1280, 720);
  openSongByClick();
  settleDrawn();
  auto* format = find<song_view::FormatSidebar>(window());
  ASSERT_NE(format, nullptr);
  auto& tabs = format->tabs();
  ASSERT_EQ(tabs.get_current_page(), 0);
  auto* icon = findIn<Gtk::Image>(*tabs.get_tab_label(*tabs.get_nth_page(0)));
  ASSERT_TRUE(icon && icon->get_mapped());
  checkScreen("format-tabs-dark-1280x720");
  const auto shot = widgets::testing::WindowPixels::capture(window());
  EXPECT_GE(shot.strongestContrast(widgets::testing::rectInWindow(*icon)), 4.5) << "the tab's icon";
  // The arrow to the next tab lies left of the panel's edit button.
  const auto edit = widgets::testing::rectInWindow(format->editButton());
  const widgets::testing::PixelRect arrow{edit.x - 22, edit.y, 20, edit.height};
  EXPECT_GE(shot.strongestContrast(arrow), 4.5) << "the arrow to the next tab";
  // It goes to the next tab where it is drawn.
  pointer().clickAt(format->editButton(), -12, format->editButton().get_allocated_height() / 2);
  EXPECT_EQ(tabs.get_current_page(), 1);
}

// A set list as a musician plays it: started with a song of it open, that song's entry is the
// one shown (the start keeps the selected song when the set list holds it); the bar above the
// song and the stepper below it show one position whatever moves it (their own buttons, a row
// picked in the list, the pedal); the pedal's "Next song", the default action of a new mapping,
// walks the set list's entries on stage and stops at the last one.
TEST_F(DrawnWindowTest, ASetListIsPlayedEntryByEntryAndBothSteppersAgree) {
  auto& c = core::Container::global();
  resize(1200, 780);
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    db.exec("INSERT INTO songs (id, title, chordpro_text) VALUES ('m', 'Moon Song', '[Am]Moon is [E]low'), "
            "('r', 'Rain Song', '[C]Rain is [G]near'), ('s', 'Sun Song', '[G]Sun is [D]up');"
            "INSERT INTO setlists (id, title) VALUES ('gig', 'Friday');"
            "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'gig', 'r', 0), "
            "('e2', 'gig', 's', 1), ('e3', 'gig', 'm', 2);");
  }));
  auto* list = find<library::ui::SongListView>(window());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 3; }));
  settleDrawn();
  // Sun Song picked in the list (the list reads Moon, Rain, Sun), then the set list started.
  pointer().clickAt(*list, list->get_allocated_width() / 2, 2 * 56 + 20);
  ASSERT_EQ(c.get<library::SongSelection>().selectedId(), std::optional<std::string>("s"));
  core::runUntilComplete(c.get<setlists::SetlistRun>().startSetlistFromView("gig"));
  auto* bar = find<setlists::SetlistBar>(window());
  auto* stepper = find<song_view::SetlistStepper>(window());
  ASSERT_TRUE(bar && stepper);
  const auto positions = [&] { return std::pair{bar->positionText(), std::string(stepper->positionButton().get_label())}; };
  const auto bothAt = [&](const std::string& text) {
    return widgets::testing::waitFor([&] { return positions() == std::pair{text, text}; });
  };
  EXPECT_TRUE(bothAt("2 / 3")) << positions().first << " | " << positions().second;
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 3; }));
  settleDrawn();
  checkScreen("setlist-run-started");

  // The bar's next button, then a row of the list (now in the set list's order: Rain, Sun, Moon).
  pointer().click(bar->nextButton());
  EXPECT_TRUE(bothAt("3 / 3")) << positions().first << " | " << positions().second;
  EXPECT_EQ(c.get<library::SongSelection>().selectedId(), std::optional<std::string>("m"));
  settleDrawn();
  pointer().clickAt(*list, list->get_allocated_width() / 2, 20);
  EXPECT_EQ(c.get<library::SongSelection>().selectedId(), std::optional<std::string>("r"));
  EXPECT_TRUE(bothAt("1 / 3")) << positions().first << " | " << positions().second;

  // On stage, a pedal mapped to "Next song" (a new mapping's action) steps the entries.
  core::runUntilComplete(c.get<settings::PersistedFlags>().flag(settings::flagkeys::kFootswitchEnabled).set(true));
  auto& footswitch = c.get<controls::FootswitchController>();
  core::runUntilComplete(footswitch.loaded());
  footswitch.setEnabled(true);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_F5, &keys, &n));
  controls::FootswitchMapping pedal;
  pedal.id = "fs_1";
  pedal.physicalKeyId = engine::physicalKeyForKeycode(static_cast<std::uint16_t>(keys[0].keycode));
  g_free(keys);
  pedal.trigger = controls::FootswitchTrigger::single;
  pedal.action = commands::CommandId::nextSong;
  footswitch.addMapping(pedal);
  pointer().clickAt(*list, list->get_allocated_width() / 2, 20);
  widgets::testing::RealKeyboard().press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(c.get<core::TheaterMode>().state());
  auto& clock = dynamic_cast<core::FakeClock&>(c.get<core::Clock>());
  const auto tapPedal = [&] {
    widgets::testing::RealKeyboard().press(GDK_KEY_F5);
    clock.advance(std::chrono::milliseconds(600));
    core::drainMainLoop();
  };
  for (const auto& [song, at] : {std::pair{"s", "2 / 3"}, std::pair{"m", "3 / 3"}, std::pair{"m", "3 / 3"}}) {
    tapPedal();
    EXPECT_TRUE(widgets::testing::waitFor([&] { return c.get<library::SongSelection>().selectedId() == std::optional<std::string>(song); }))
        << at;
    EXPECT_TRUE(bothAt(at)) << positions().first << " | " << positions().second;
    EXPECT_EQ(c.get<core::SelectedSetlistId>().state(), std::optional<std::string>("gig"));
  }
  settleDrawn();
  checkScreen("setlist-run-stage-last");
}

// The home screen and an open song in each language of a group: the first chosen in the settings
// before the window is built, the others switched to in the settings while it shows, as a user
// switches (the screens are built again in the new language). Every tab's controls lie inside
// their room and are drawn there, so no text of the language pushes a control out of view.
class LanguageDrawnWindowTest : public DrawnWindowTest {
 protected:
  LanguageDrawnWindowTest() { realPrinting = true; }
  virtual std::vector<std::string> languages() const = 0;
  void makeHomeScreen() override {
    core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, languages().front()));
    DrawnWindowTest::makeHomeScreen();
  }
  void checkEveryLanguage() {
    auto& c = core::Container::global();
    for (const std::string& language : languages()) {
      SCOPED_TRACE(language);
      core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, language));
      ASSERT_TRUE(widgets::testing::waitFor(
          [&] { return l10n::appLocalizationsProvider().state()->localeName() == language; }));
      theme(settings::ThemeMode::light);
      resize(1200, 780);
      clickEachMainTab("home-" + language);
      // The set lists' empty page speaks the new language too (it kept the first one).
      auto* setlistPane = find<editor::SetlistDetailPane>(window());
      ASSERT_NE(setlistPane, nullptr);
      auto* setlistEmpty = find<widgets::EmptyStatePlaceholder>(*setlistPane);
      ASSERT_NE(setlistEmpty, nullptr);
      EXPECT_EQ(widgets::accessibleName(*setlistEmpty),
                std::string(l10n::SetlistPanelMessages(*l10n::appLocalizationsProvider().state()).noSetlistSelected()));
      openSongByClick();
      checkScreen("song-" + language);
      checkTheSettingsPanelAndThePrintDialog(language);
      // The next language starts from an empty library with no song open, as this one did.
      c.get<library::SongSelection>().setSelectedSong(std::nullopt);
      core::runUntilComplete(c.get<database::LibraryDatabase>().run(
          [](database::Connection& db) { db.exec("DELETE FROM songs WHERE id = 's'"); }));
      auto* list = find<library::ui::SongListView>(window());
      ASSERT_NE(list, nullptr);
      ASSERT_TRUE(widgets::testing::waitFor([&] {
        return list->songs() && list->songs()->size() == 0 && !c.get<library::CurrentSong>().state().has_value();
      }));
    }
  }
  // The settings panel as Ctrl+comma opens it, each of its tabs, and the print dialog as File >
  // Print opens it for the open song.
  void checkTheSettingsPanelAndThePrintDialog(const std::string& language) {
    ASSERT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
    auto* panel = dynamic_cast<settings::SettingsPanel*>(&app->navigator().top()->widget());
    ASSERT_NE(panel, nullptr);
    for (const auto tab : panel->shownTabs()) {
      panel->selectTab(tab);
      checkScreen("settings-" + language + "-" + std::string(core::enumName(tab)), *panel);
    }
    app->navigator().pop();
    settleDrawn();
    core::Container::global().get<commands::CommandRegistry>().perform(commands::CommandId::print);
    printing::SongPrintDialog* dialog = nullptr;
    ASSERT_TRUE(widgets::testing::waitFor([&] {
      for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (auto* d = dynamic_cast<printing::SongPrintDialog*>(w); d && d->get_mapped()) dialog = d;
      return dialog != nullptr;
    }, 10000));
    checkScreen("print-" + language, *dialog);
    app->navigator().pop();
    settleDrawn();
  }
};
// Italian and Dutch; Finnish for the Nordic languages (their longest compounds), Polish for the
// Slavic languages in Latin script and Russian for those in Cyrillic.
class ItalianDutchNordicSlavicDrawnWindowTest : public LanguageDrawnWindowTest {
  std::vector<std::string> languages() const override { return {"it", "nl", "fi", "pl", "ru"}; }
};
// Hindi draws in Devanagari, Japanese, Korean and Chinese in CJK faces, Turkish in Latin letters
// with longer words: texts of other widths than those of the Latin languages above.
class OtherScriptsDrawnWindowTest : public LanguageDrawnWindowTest {
  std::vector<std::string> languages() const override { return {"hi", "ja", "ko", "zh", "tr"}; }
};
// The other languages of the catalog, each in its own words.
class GermanFrenchIberianDrawnWindowTest : public LanguageDrawnWindowTest {
  std::vector<std::string> languages() const override { return {"de", "fr", "es", "es_419", "pt", "pt_BR"}; }
};
class ScandinavianCzechUkrainianIndonesianDrawnWindowTest : public LanguageDrawnWindowTest {
  std::vector<std::string> languages() const override { return {"sv", "da", "nb", "cs", "uk", "id"}; }
};

TEST_F(ItalianDutchNordicSlavicDrawnWindowTest, TheHomeScreenAndTheSongScreenFitTheirTexts) { checkEveryLanguage(); }
TEST_F(OtherScriptsDrawnWindowTest, TheHomeScreenAndTheSongScreenFitTheirTexts) { checkEveryLanguage(); }
TEST_F(GermanFrenchIberianDrawnWindowTest, TheHomeScreenAndTheSongScreenFitTheirTexts) { checkEveryLanguage(); }
TEST_F(ScandinavianCzechUkrainianIndonesianDrawnWindowTest, TheHomeScreenAndTheSongScreenFitTheirTexts) { checkEveryLanguage(); }

// Every built-in theme paints the whole window: with a song open and without one.
TEST_F(DrawnWindowTest, EveryThemePaintsTheWholeWindow) {
  resize(1200, 780);
  auto blackBase = [&](const std::string& name) {
    settleDrawn();
    const auto shot = widgets::testing::WindowPixels::captureDrawn(window(), 12);
    widgets::testing::saveScreen(shot, name);
    return shot.largestRegionOf({0, 0, 0}).pixels;
  };
  for (const auto& t : settings::lightThemeList()) {
    theme(settings::ThemeMode::light, t.id);
    EXPECT_LE(blackBase("theme-" + t.id), 12) << t.id;
  }
  addSong();
  core::Container::global().get<library::SongSelection>().selectSong("s");
  ASSERT_TRUE(widgets::testing::waitFor(
      [&] { return core::Container::global().get<library::CurrentSong>().state().has_value(); }));
  for (const auto& t : settings::darkThemeList()) {
    theme(settings::ThemeMode::dark, "tamberloLight", t.id);
    EXPECT_LE(blackBase("theme-" + t.id + "-song"), 12) << t.id;
  }
}

// --- Guided tours, tips and the getting-started checklist on the real window --------------------

class OnboardingWindowTest : public DrawnWindowTest {
 protected:
  // The tours, tips and checklist as the composition root connects them.
  void makeHomeScreen() override {
    // The demo songs come from a web site on loopback.
    site.answers[help::kDemoManifestPath] = {200, R"({"songs": [{"file": "shenandoah.cho"}]})"};
    site.answers[std::string(help::kDemoSongsPath) + "shenandoah.cho"] = {200, "{title: Shenandoah}\n[D]Oh Shenandoah\n"};
    core::Container::global().override(std::make_shared<help::DemoSongsNotifier>(site.base));
    help::connectOnboarding(core::Container::global());
    core::runUntilComplete(core::runUntilComplete(core::PreferenceStore::obtain())->remove("tips_seen"));
    DrawnWindowTest::makeHomeScreen();
    // The first frame is out: the chain after it starts.
    auto frames = std::move(engine().postFrame);
    for (auto& f : frames) f();
  }
  help::HelpHost site;
  help::TourController& tours() { return core::Container::global().get<help::TourController>(); }
  // A screen with the tour's backdrop or a tip over it: written and checked for black and
  // misplaced controls (the controls under the backdrop are covered on purpose).
  void checkCoveredScreen(const std::string& name) {
    settleDrawn();
    const auto shot = widgets::testing::WindowPixels::captureDrawn(window(), 12);
    widgets::testing::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 12) << name;
    EXPECT_THAT(widgets::testing::misplacedControls(window()), ::testing::IsEmpty()) << name;
  }
  help::TourOverlayHost* overlayHost() { return find<help::TourOverlayHost>(window()); }
  // The first-run tour, started on its own, paused; the tips not in `unseen` marked seen.
  void pauseTheFirstTour(std::vector<std::string> unseen) {
    ASSERT_TRUE(waitForStep(0));
    tours().pauseNow();
    ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
    std::vector<std::string> seen;
    for (const char* tip : {"theater", "editorToggle", "chordsTab", "setlists"})
      if (std::find(unseen.begin(), unseen.end(), tip) == unseen.end()) seen.push_back(tip);
    core::runUntilComplete(core::runUntilComplete(core::PreferenceStore::obtain())->setStringList("tips_seen", seen));
  }
  bool waitForStep(int step, bool busy = false) {
    return widgets::testing::waitFor([&] {
      core::Container::global().get<core::FakeClock>().advance(std::chrono::milliseconds(32));
      return tours().state().step == step && tours().state().busy == busy && tours().state().tour.has_value();
    });
  }
};

TEST_F(OnboardingWindowTest, TheFirstRunTourPointsAtTheRealControlsAndSwallowsClicks) {
  resize(1200, 780);
  // A new installation: the beginner tour starts by itself after the first frame.
  ASSERT_TRUE(waitForStep(0)) << "no tour started";
  auto* host = overlayHost();
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->get_visible());
  auto& card = host->overlay().card();
  EXPECT_EQ(card.title().get_text(), "Welcome to Tamberlo Korvel");
  EXPECT_FALSE(card.backButton().get_visible());
  checkCoveredScreen("tour-welcome");

  // Next, by a real click on the card: the tab bar's step, its spotlight on the drawn tab bar.
  pointer().click(card.nextButton());
  ASSERT_TRUE(waitForStep(1));
  settleDrawn();
  auto& bar = app->root().layout().sidebar().tabBar();
  const auto barRect = widgets::testing::rectInWindow(bar);
  ASSERT_TRUE(host->overlay().holeShown().has_value());
  const auto hole = *host->overlay().holeShown();
  EXPECT_NEAR(hole.x, barRect.x, 2);
  EXPECT_NEAR(hole.y, barRect.y, 2);
  EXPECT_NEAR(hole.width, barRect.width, 2);
  EXPECT_TRUE(card.backButton().get_visible());
  checkCoveredScreen("tour-step-tab-bar");
  // The card sits below the tab bar, inside the window.
  const auto cardRect = widgets::testing::rectInWindow(card);
  EXPECT_GE(cardRect.y, barRect.y + barRect.height);
  EXPECT_LE(cardRect.x + cardRect.width, window().get_allocated_width());

  // Theater mode hides the tour until it ends.
  auto& theater = core::Container::global().get<core::TheaterMode>();
  theater.set(true);
  EXPECT_FALSE(host->get_visible());
  theater.set(false);
  EXPECT_TRUE(host->get_visible());
  settleDrawn();
  // A real click on the chords tab inside the spotlight does not reach it: the overlay takes it.
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(1)));
  EXPECT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, settings::TabType::songs);
  widgets::testing::expectEveryControlNamed(*host);

  // Stop: the overlay goes, the tour is stored as paused at its step, and clicks reach the window.
  pointer().click(card.stopButton());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  EXPECT_FALSE(host->get_visible());
  // The tour leaves first and writes its step and status after (a loaded machine's write lands later).
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return store->read<std::string>("tour_beginner_status") == "paused"; }));
  EXPECT_EQ(store->read<std::string>("tour_beginner_status"), "paused");
  EXPECT_EQ(store->read<std::int64_t>("tour_beginner_step"), 1);
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(1)));
  EXPECT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, settings::TabType::chords);
}

// The tips invite into the stage but never show on it: a tip shown beside a song goes when
// Ctrl+T opens theater mode, and one comes back when Escape leaves it.
TEST_F(OnboardingWindowTest, NoTipShowsOnStage) {
  resize(1200, 780);
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  // Only the theater switch's tip is left to show.
  core::runUntilComplete(core::runUntilComplete(core::PreferenceStore::obtain())
                             ->setStringList("tips_seen", {"editorToggle", "chordsTab", "setlists"}));
  openSongByClick();
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
  EXPECT_EQ(widgets::TipTarget::shownBubble()->message(), "Open theater mode for a clean, full-screen view on stage.");
  auto* sheet = find<song_view::SongSheetView>(window());
  ASSERT_NE(sheet, nullptr);
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  widgets::testing::RealKeyboard().press(GDK_KEY_t, GDK_CONTROL_MASK);
  ASSERT_TRUE(core::Container::global().get<core::TheaterMode>().state());
  EXPECT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() == nullptr; }));
  settleDrawn();
  EXPECT_EQ(widgets::TipTarget::shownBubble(), nullptr);
  checkCoveredScreen("theater-without-tip");
  pointer().clickAt(*sheet, sheet->get_allocated_width() / 2, 40);
  widgets::testing::RealKeyboard().press(GDK_KEY_Escape);
  ASSERT_FALSE(core::Container::global().get<core::TheaterMode>().state());
  EXPECT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
}

// The texts a window shows, as a reader meets them: each mapped widget's label, placeholder,
// tooltip and accessible name, with what the widget is, internal children (tab labels) included.
void shownTexts(GtkWidget* w, std::vector<std::pair<std::string, std::string>>& out) {
  if (!gtk_widget_get_mapped(w)) return;
  const std::string what = G_OBJECT_TYPE_NAME(w);
  auto add = [&](const char* text, const char* kind) {
    if (text && *text) out.emplace_back(text, what + " " + kind);
  };
  if (GTK_IS_LABEL(w)) add(gtk_label_get_text(GTK_LABEL(w)), "text");
  if (GTK_IS_ENTRY(w)) add(gtk_entry_get_placeholder_text(GTK_ENTRY(w)), "placeholder");
  gchar* tip = gtk_widget_get_tooltip_text(w);
  add(tip, "tooltip");
  g_free(tip);
  // An image's accessible name is GTK's own (the icon's description, in the process's language).
  if (!GTK_IS_IMAGE(w)) add(atk_object_get_name(gtk_widget_get_accessible(w)), "accessible name");
  if (GTK_IS_CONTAINER(w))
    gtk_container_forall(GTK_CONTAINER(w), [](GtkWidget* child, gpointer data) {
      shownTexts(child, *static_cast<std::vector<std::pair<std::string, std::string>>*>(data));
    }, &out);
}

// The shown texts still in English after a switch to `language`: each a text that every message
// of the English catalog holding it is written otherwise in the language.
std::vector<std::string> staleTexts(Gtk::Widget& root, const std::string& language) {
  // Area by area, each message's text (a plain text, or the "text" of one with arguments).
  const auto read = [](const std::string& code) {
    std::ifstream in(std::string(QZV_MESSAGES_DIR) + "/" + code + ".json");
    std::map<std::string, std::string> texts;
    const nlohmann::json catalog = nlohmann::json::parse(in);
    for (const auto& [area, messages] : catalog.items()) {
      if (!messages.is_object()) continue;
      for (const auto& [key, value] : messages.items()) {
        if (value.is_string()) texts[area + "." + key] = value.get<std::string>();
        else if (value.is_object() && value.contains("text") && value["text"].is_string())
          texts[area + "." + key] = value["text"].get<std::string>();
      }
    }
    return texts;
  };
  const auto english = read("en"), other = read(language);
  std::map<std::string, bool> translated;  // English text: every message of it is written otherwise
  for (const auto& [key, text] : english) {
    const auto it = other.find(key);
    const bool differs = it != other.end() && it->second != text;
    auto [at, fresh] = translated.emplace(text, differs);
    if (!fresh) at->second = at->second && differs;
  }
  std::vector<std::pair<std::string, std::string>> shown;
  shownTexts(GTK_WIDGET(root.gobj()), shown);
  std::vector<std::string> stale;
  for (const auto& [text, where] : shown) {
    // A command's tooltip is its label, then its keys in parentheses.
    const auto keys = text.ends_with(")") ? text.rfind(" (") : std::string::npos;
    for (const std::string& part : {text, keys == std::string::npos ? std::string() : text.substr(0, keys)}) {
      const auto it = translated.find(part);
      if (it != translated.end() && it->second) stale.push_back(where + ": \"" + text + "\"");
    }
  }
  std::sort(stale.begin(), stale.end());
  stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
  return stale;
}

// The language switched while the window shows: every text of every tab, and the open song's
// format sidebar, follows it, read back from the widgets and their accessible names.
TEST_F(OnboardingWindowTest, EveryShownTextFollowsALanguageSwitch) {
  resize(1280, 720);
  pauseTheFirstTour({});
  ASSERT_NE(find<help::GettingStartedCard>(window()), nullptr);
  // As the settings' language choice does: the preference, then the window closed back to.
  const auto switchTo = [&](std::optional<std::string> language) {
    ASSERT_TRUE(press(GDK_KEY_comma, GDK_CONTROL_MASK));
    ASSERT_EQ(app->navigator().depth(), 1u);
    core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, language));
    settleDrawn();
    widgets::testing::RealKeyboard().press(GDK_KEY_Escape);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return app->navigator().depth() == 0u; }));
    settleDrawn();
  };
  // Read in English, the window's texts are those the check tells apart.
  EXPECT_THAT(staleTexts(window(), "de"), ::testing::Contains(::testing::HasSubstr("\"Getting started\"")));
  // The empty library with its getting-started card.
  switchTo("de");
  EXPECT_THAT(staleTexts(window(), "de"), ::testing::IsEmpty()) << "the empty library";
  switchTo(std::nullopt);
  // A song open, its format sidebar built in English.
  openSongByClick();
  settleDrawn();
  switchTo("de");
  auto& bar = app->root().layout().sidebar().tabBar();
  const auto tabs = bar.tabs();
  for (std::size_t i = tabs.size(); i-- > 0;) {
    pointer().click(*bar.get_tab_label(*bar.get_nth_page(static_cast<int>(i))));
    settleDrawn();
    EXPECT_THAT(staleTexts(window(), "de"), ::testing::IsEmpty()) << core::enumName(tabs[i]);
  }
  checkScreen("language-switched-de");
}

// The chords section's tip stands over the section itself: no chord diagram of the chords tab
// lies under it.
TEST_F(OnboardingWindowTest, TheChordsTipCoversNoChordDiagram) {
  resize(1280, 720);
  pauseTheFirstTour({"chordsTab"});
  auto& bar = app->root().layout().sidebar().tabBar();
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(1)));
  // The tab's hover tooltip would lie over the shot.
  widgets::testing::RealPointer::park();
  ASSERT_EQ(core::Container::global().get<settings::MainTabHolder>().state().tab, settings::TabType::chords);
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
  auto* grid = find<chords::ChordsTabDiagramPanel>(window());
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    const auto tiles = grid->tiles();
    return !tiles.empty() && gtk_widget_is_drawable(GTK_WIDGET(static_cast<Gtk::Widget*>(tiles.front())->gobj()));
  }, 10000));
  settleDrawn();
  const auto bubble = widgets::testing::rectInWindow(*widgets::TipTarget::shownBubble());
  EXPECT_GT(bubble.width, 0);
  for (chords::VoicingTile* tile : grid->tiles()) {
    auto& w = static_cast<Gtk::Widget&>(*tile);
    if (!gtk_widget_is_drawable(GTK_WIDGET(w.gobj()))) continue;
    const auto r = widgets::testing::rectInWindow(w);
    EXPECT_TRUE(r.intersect(bubble).empty()) << "a diagram at " << r.x << "," << r.y << " " << r.width << "x" << r.height << " under the tip at "
                       << bubble.x << "," << bubble.y << " " << bubble.width << "x" << bubble.height;
  }
  checkCoveredScreen("tip-chords");
}

// At 1280x720 the getting-started card above the songs leaves the songs in view: with a song open
// (the format panel below the list) at least three rows show under it, or it steps aside; at
// 1600x1000 it shows above them whole.
TEST_F(OnboardingWindowTest, TheChecklistLeavesTheSongsInView) {
  resize(1280, 720);
  pauseTheFirstTour({});
  auto& c = core::Container::global();
  core::runUntilComplete(c.get<database::LibraryDatabase>().run([](database::Connection& db) {
    for (int i = 0; i < 20; ++i)
      db.execute("INSERT INTO songs (id, title, artist, chordpro_text) VALUES (?, ?, 'Band', '[G]Sun is [D]up')",
                 {database::SqlValue("s" + std::to_string(i)), database::SqlValue("Song " + std::to_string(100 + i))});
  }));
  auto* list = find<library::ui::SongListView>(window());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 20; }));
  auto& slot = app->root().layout().sidebar().checklistSlot();
  auto* card = dynamic_cast<help::GettingStartedCard*>(slot.checklist());
  ASSERT_TRUE(card && slot.holdsChecklist());
  settleDrawn();
  const auto rowsShown = [&] {
    const auto [first, last] = list->rowsInView();
    return static_cast<int>(last - first);
  };
  const auto cardShown = [&] { return gtk_widget_is_drawable(GTK_WIDGET(card->gobj())) != 0 && card->get_allocated_height() > 1; };
  EXPECT_TRUE(cardShown());
  EXPECT_GE(rowsShown(), kSongsKeptUnderChecklist);
  checkScreen("checklist-above-songs-1280x720");

  // A song opened by a click: the format panel takes the lower part of the sidebar.
  pointer().clickAt(*list, list->get_allocated_width() / 2, 20);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return c.get<library::CurrentSong>().state().has_value(); }));
  settleDrawn();
  EXPECT_GE(list->get_allocated_height(), kSongsKeptUnderChecklist * library::kSongRowExtent);
  EXPECT_GE(rowsShown(), kSongsKeptUnderChecklist);
  if (cardShown()) EXPECT_LE(widgets::testing::rectInWindow(*card).y + card->get_allocated_height(), widgets::testing::rectInWindow(*list).y);
  checkScreen("checklist-song-open-1280x720");
  // At every height the card shows (all but a sliver of it) or steps aside: never a strip of it cut
  // off above the songs (at 1200x780, the program's first window, one item showed under its title).
  for (const auto& [w, h] : {std::pair{1200, 780}, std::pair{1280, 760}, std::pair{1280, 800}, std::pair{1280, 720}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(size);
    resize(w, h);
    settleDrawn();
    auto* viewport = card->get_parent();
    auto* scroller = viewport ? viewport->get_parent() : nullptr;
    ASSERT_TRUE(scroller);
    if (cardShown() && scroller->get_child_visible()) {
      EXPECT_GE(scroller->get_allocated_height(), kChecklistShownWhole * card->get_allocated_height()) << "the card is cut";
      EXPECT_LE(widgets::testing::rectInWindow(*scroller).y + scroller->get_allocated_height(),
                widgets::testing::rectInWindow(*list).y);
    }
    EXPECT_GE(rowsShown(), kSongsKeptUnderChecklist);
    checkScreen("checklist-song-open-" + size);
  }

  // A search that finds nothing: the list's message page takes the checklist above its message,
  // and scrolls them in the list's room instead of drawing them over the format panel below.
  auto& field = app->root().layout().sidebar().filterBar().field();
  pointer().click(field);
  widgets::testing::RealKeyboard keys;
  keys.type("zzqx");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 0; }));
  settleDrawn();
  checkScreen("checklist-no-match-1280x720");
  pointer().click(field);  // back over the window (the shot parked the pointer)
  keys.press(GDK_KEY_a, GDK_CONTROL_MASK);
  keys.press(GDK_KEY_BackSpace);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 20; }));

  resize(1600, 1000);
  EXPECT_TRUE(cardShown()) << "the card steps aside in a window with room for it";
  EXPECT_GE(rowsShown(), kSongsKeptUnderChecklist);
  checkScreen("checklist-song-open-1600x1000");
}

// A tip shown next to its control follows it when the window is resized: the theater switch's tip
// (the switch sits in the bottom bar, which a taller window moves down) stands over the switch at
// each size.
TEST_F(OnboardingWindowTest, ATipFollowsItsControlWhenTheWindowIsResized) {
  resize(1280, 720);
  pauseTheFirstTour({"theater"});
  openSongByClick();
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
  auto* bar = find<song_view::StatusBar>(window());
  ASSERT_TRUE(bar && bar->strip());
  const auto over = [&](const std::string& name) {
    settleDrawn();
    auto* bubble = widgets::TipTarget::shownBubble();
    ASSERT_NE(bubble, nullptr) << name;
    EXPECT_EQ(bubble->message(), "Open theater mode for a clean, full-screen view on stage.");
    const auto tip = widgets::testing::rectInWindow(*bubble);
    const auto target = widgets::testing::rectInWindow(bar->strip()->theaterSwitch());
    const int centre = target.x + target.width / 2;
    EXPECT_TRUE(centre >= tip.x && centre <= tip.x + tip.width) << name << ": the tip is not over the switch";
    EXPECT_LE(tip.y + tip.height, target.y) << name;
    EXPECT_GE(tip.y + tip.height, target.y - 40) << name << ": the tip stands away from the switch";
    checkCoveredScreen(name);
  };
  over("tip-theater-switch-1280x720");
  resize(1600, 1000);
  over("tip-theater-switch-1600x1000");
  resize(1280, 720);
  over("tip-theater-switch-back-1280x720");
}

// A song opened by a click can be edited at once: its editor toggle is enabled (the song's id
// reaches the editor after its text), so the toggle's own tip shows beside it, and after "Got it"
// a click on the toggle opens the editor.
TEST_F(OnboardingWindowTest, ASongOpenedByAClickCanBeEditedAtOnceAndItsToggleTipShows) {
  resize(1280, 720);
  pauseTheFirstTour({"editorToggle"});
  openSongByClick();
  auto* screen = find<song_view::SongScreen>(window());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return screen->editToggle().get_sensitive(); }));
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
  auto* bubble = widgets::TipTarget::shownBubble();
  EXPECT_EQ(bubble->message(), "Tap to switch between reading and editing this song.");
  const auto tip = widgets::testing::rectInWindow(*bubble);
  const auto toggle = widgets::testing::rectInWindow(screen->editToggle());
  EXPECT_LE(tip.y + tip.height, toggle.y);
  checkCoveredScreen("tip-editor-toggle-1280x720");
  pointer().click(bubble->dismissButton());
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() == nullptr; }));
  pointer().click(screen->editToggle());
  EXPECT_TRUE(widgets::testing::waitFor([&] { return screen->editPane().get_mapped(); })) << "the click opened no editor";
}

TEST_F(OnboardingWindowTest, TheChecklistTheTipsAndTheMenuEntries) {
  resize(1200, 780);
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  // The getting-started card inside the empty library's card, above its buttons, all five items
  // open on an empty library.
  auto* placeholder = find<library::ui::EmptyLibraryPlaceholder>(window());
  ASSERT_NE(placeholder, nullptr);
  auto* card = find<help::GettingStartedCard>(*placeholder);
  ASSERT_NE(card, nullptr);
  EXPECT_LT(widgets::testing::rectInWindow(*card).y, widgets::testing::rectInWindow(placeholder->newSongButton()).y);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return gtk_widget_is_drawable(GTK_WIDGET(card->gobj())) != 0; }));
  for (auto m : core::enumMembers<help::GettingStartedMilestone>())
    EXPECT_EQ(widgets::accessibleName(card->itemButton(m)).find("(done)"), std::string::npos) << core::enumName(m);
  widgets::testing::expectEveryControlNamed(*card);
  checkScreen("checklist");

  // The first song ticks "add your first song" without a tap; opening it shows its first tip.
  openSongByClick();
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    return widgets::accessibleName(card->itemButton(help::GettingStartedMilestone::addSong)).find("(done)") !=
           std::string::npos;
  }));
  ASSERT_TRUE(widgets::testing::waitFor([] { return widgets::TipTarget::shownBubble() != nullptr; }));
  auto* bubble = widgets::TipTarget::shownBubble();
  const std::string first = bubble->message();
  checkCoveredScreen("tip");
  // "Got it" stores it as seen, and the song screen's other tip comes next, one at a time; the set
  // lists section shows its own tip when it opens.
  pointer().click(bubble->dismissButton());
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    auto* next = widgets::TipTarget::shownBubble();
    return next && next->message() != first;
  }));
  std::set<std::string> songScreenTips{first, widgets::TipTarget::shownBubble()->message()};
  EXPECT_EQ(songScreenTips, (std::set<std::string>{"Open theater mode for a clean, full-screen view on stage.",
                                                   "Tap to switch between reading and editing this song."}));
  pointer().click(widgets::TipTarget::shownBubble()->dismissButton());
  ASSERT_TRUE(widgets::testing::waitFor([&] { return widgets::TipTarget::shownBubble() == nullptr; }));
  auto& bar = app->root().layout().sidebar().tabBar();
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(2)));
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    auto* next = widgets::TipTarget::shownBubble();
    return next && next->message() != first;
  }));
  EXPECT_EQ(widgets::TipTarget::shownBubble()->message(),
            "Build a setlist for your next gig \u2014 drag songs in and reorder them.");
  checkCoveredScreen("tip-setlists");
  // Its section switched away: the bubble goes without being marked seen.
  pointer().click(*bar.get_tab_label(*bar.get_nth_page(0)));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return widgets::TipTarget::shownBubble() == nullptr; }));
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  EXPECT_EQ(store->read<std::vector<std::string>>("tips_seen")->size(), 2u);
  // A starting tour takes the tip down without marking it seen.
  tours().startNow(help::TourId::pro);
  ASSERT_TRUE(waitForStep(0));
  EXPECT_EQ(widgets::TipTarget::shownBubble(), nullptr);
  EXPECT_EQ(store->read<std::vector<std::string>>("tips_seen")->size(), 2u);
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));

  // The menu's tour and checklist entries are enabled and start what they name.
  auto& registry = core::Container::global().get<commands::CommandRegistry>();
  for (auto id : {commands::CommandId::beginnerTour, commands::CommandId::advancedTour, commands::CommandId::gettingStarted})
    EXPECT_TRUE(registry.available(id)) << commands::commandName(id);
  registry.perform(commands::CommandId::advancedTour);
  ASSERT_TRUE(waitForStep(0));
  EXPECT_EQ(tours().state().tour, help::TourId::pro);
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  card->closeButton().clicked();
  EXPECT_TRUE(widgets::testing::waitFor([&] { return !card->get_visible(); }));
  registry.perform(commands::CommandId::gettingStarted);
  EXPECT_TRUE(widgets::testing::waitFor([&] { return card->get_visible(); }));
}

// The accessible under `node` (itself included) named `name` and showing, or none.
AtkObject* showingAccessibleNamed(AtkObject* node, const std::string& name, int depth = 0) {
  const char* own = atk_object_get_name(node);
  if (own && name == own) {
    AtkStateSet* states = atk_object_ref_state_set(node);
    const bool showing = states && atk_state_set_contains_state(states, ATK_STATE_SHOWING);
    if (states) g_object_unref(states);
    if (showing) return node;
  }
  const int n = depth < 80 ? atk_object_get_n_accessible_children(node) : 0;
  for (int i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    if (!child) continue;
    AtkObject* found = showingAccessibleNamed(child, name, depth + 1);
    g_object_unref(child);  // the widget keeps its accessible
    if (found) return found;
  }
  return nullptr;
}

// At 1280x720 the empty library's card, with the getting-started checklist above its buttons, shows
// its Import button whole without scrolling, drawn where it is laid out.
TEST_F(OnboardingWindowTest, AtTheSmallestWindowTheEmptyLibrarysImportButtonShowsWithoutScrolling) {
  resize(1280, 720);
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
    theme(mode);
    auto* placeholder = find<library::ui::EmptyLibraryPlaceholder>(window());
    ASSERT_NE(placeholder, nullptr);
    ASSERT_NE(find<help::GettingStartedCard>(*placeholder), nullptr);
    settleDrawn();
    settleDrawn();
    Gtk::Button& import = placeholder->importButton();
    ASSERT_TRUE(import.get_mapped());
    EXPECT_DOUBLE_EQ(placeholder->get_vadjustment()->get_value(), 0.0);
    const auto room = widgets::testing::rectInWindow(*placeholder);
    const auto button = widgets::testing::rectInWindow(import);
    EXPECT_TRUE(room.contains(button)) << "the button at " << button.y << "+" << button.height << " in "
                                       << room.y << "+" << room.height;
    const std::string name = std::string("empty-library-") + std::string(core::enumName(mode)) + "-1280x720";
    widgets::testing::RealPointer::park();
    settleDrawn();
    const auto shot = widgets::testing::WindowPixels::capture(window());
    widgets::testing::saveScreen(shot, name);
    EXPECT_GT(shot.pixelsApartFrom(button, shot.dominantColour(room)), button.width * button.height / 4) << name;
  }
}

TEST_F(OnboardingWindowTest, TheOneChecklistMovesBetweenTheEmptyLibraryCardAndTheSlotAboveTheSongs) {
  resize(1200, 780);
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  auto& slot = app->root().layout().sidebar().checklistSlot();
  auto* card = dynamic_cast<help::GettingStartedCard*>(slot.checklist());
  ASSERT_NE(card, nullptr);
  auto& flag = core::Container::global().get<library::ui::EmptyLibraryDemoSongs>().checklistInMainArea;
  auto* placeholder = find<library::ui::EmptyLibraryPlaceholder>(window());
  ASSERT_NE(placeholder, nullptr);
  const std::string item = widgets::accessibleName(card->itemButton(help::GettingStartedMilestone::openHelp));
  ASSERT_FALSE(item.empty());
  // Where the checklist is drawn and found: its item among the accessibles under `place` only,
  // at the card's place on screen, and the card's pixels differ from its background there.
  const auto drawnIn = [&](Gtk::Widget& place, Gtk::Widget* elsewhere, const std::string& what) {
    settleDrawn();
    ASSERT_TRUE(gtk_widget_is_drawable(GTK_WIDGET(card->gobj()))) << what;
    const auto rect = widgets::testing::rectInWindow(*card);
    EXPECT_TRUE(widgets::testing::rectInWindow(place).contains(rect, 1)) << what;
    AtkObject* node = showingAccessibleNamed(place.get_accessible()->gobj(), item);
    ASSERT_NE(node, nullptr) << what << ": no checklist item in its accessibility tree";
    if (elsewhere) EXPECT_EQ(showingAccessibleNamed(elsewhere->get_accessible()->gobj(), item), nullptr) << what;
    gint x = 0, y = 0, w = 0, h = 0;
    atk_component_get_extents(ATK_COMPONENT(node), &x, &y, &w, &h, ATK_XY_WINDOW);
    const auto button = widgets::testing::rectInWindow(card->itemButton(help::GettingStartedMilestone::openHelp));
    EXPECT_NEAR(y, button.y, 2) << what;
    EXPECT_TRUE(rect.contains({x, y, w, h}, 2)) << what;
    const auto shot = widgets::testing::WindowPixels::capture(window());
    EXPECT_GT(shot.pixelsApartFrom(rect, shot.dominantColour(rect)), 200) << what << ": the card is not drawn";
  };

  // An empty library: the empty-library card holds the checklist above its buttons, the slot none.
  EXPECT_TRUE(flag.state());
  EXPECT_FALSE(slot.holdsChecklist());
  drawnIn(*placeholder, nullptr, "empty library");
  EXPECT_LT(widgets::testing::rectInWindow(*card).y, widgets::testing::rectInWindow(placeholder->newSongButton()).y);
  checkScreen("checklist-in-empty-library");

  // A first song: the card shows the list, the flag turns false and the same checklist moves into
  // the slot, above the songs list.
  addSong();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !flag.state() && slot.holdsChecklist(); }));
  auto* list = find<library::ui::SongListView>(window());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(widgets::testing::waitFor([&] { return list->songs() && list->songs()->size() == 1; }));
  EXPECT_EQ(dynamic_cast<help::GettingStartedCard*>(slot.checklist()), card);
  EXPECT_FALSE(gtk_widget_is_drawable(GTK_WIDGET(placeholder->gobj())) != 0);
  drawnIn(slot, list, "a song in the library");
  const auto cardRect = widgets::testing::rectInWindow(*card);
  const auto slotRect = widgets::testing::rectInWindow(slot);
  EXPECT_LE(cardRect.y + cardRect.height, widgets::testing::rectInWindow(*list).y);
  EXPECT_LE(cardRect.height, slotRect.height / 2 + 1);
  checkScreen("checklist-above-songs");
  // Closed, it takes no room there: the songs pane starts at the slot's top; shown again, it is back.
  card->closeButton().clicked();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !card->get_visible(); }));
  settleDrawn();
  EXPECT_EQ(widgets::testing::rectInWindow(*find<library::ui::SongListPane>(slot)).y, slotRect.y);
  core::Container::global().get<help::GettingStartedNotifier>().showAgain();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return card->get_visible(); }));
  drawnIn(slot, list, "shown again");

  // A search that finds nothing: the list's empty state holds the checklist above its message.
  auto& search = core::Container::global().get<library::LibraryFilters>().filters(library::SongListScope::library).searchText;
  search.set("no song is called this");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return flag.state() && !slot.holdsChecklist(); }));
  auto* pane = find<library::ui::SongListPane>(slot);
  ASSERT_NE(pane, nullptr);
  drawnIn(*pane, nullptr, "a search without songs");
  checkScreen("checklist-in-empty-search");
  search.set("");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !flag.state() && slot.holdsChecklist(); }));

  // The library empty again: back into the card; the slot's pane takes the whole height.
  core::runUntilComplete(core::Container::global().get<database::LibraryDatabase>().run(
      [](database::Connection& db) { db.exec("UPDATE songs SET deleted_at = '2026-01-01T00:00:00Z'"); }));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return flag.state() && !slot.holdsChecklist(); }));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return gtk_widget_is_drawable(GTK_WIDGET(placeholder->gobj())) != 0; }));
  drawnIn(*placeholder, list, "the library emptied");
}

TEST_F(OnboardingWindowTest, TheToursPanelOffersEachTourByItsStatus) {
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  help::openToursPanel(core::Container::global());
  help::ToursPanel* panel = nullptr;
  ASSERT_TRUE(widgets::testing::waitFor([&] {
    for (auto* w : Gtk::Window::list_toplevels())
      if (!panel) panel = find<help::ToursPanel>(*w);
    return panel && !panel->buttons().get_children().empty();
  }));
  std::vector<std::string> names;
  for (auto* child : panel->buttons().get_children())
    if (auto* fc = dynamic_cast<Gtk::FlowBoxChild*>(child)) names.push_back(fc->get_child()->get_name());
  // The beginner tour is paused: continue and restart; the advanced one never ran: start.
  EXPECT_THAT(names, ::testing::ElementsAre("beginnerTourResume", "beginnerTourRestart", "proTourStart", "demoSongs",
                                            "checklistShow", "checklistReset"));
  widgets::testing::expectEveryControlNamed(*panel);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*panel->get_toplevel()), "tours-panel");
  // Continue closes the panel, then resumes at the stored step.
  dynamic_cast<Gtk::Button*>(dynamic_cast<Gtk::FlowBoxChild*>(panel->buttons().get_children().front())->get_child())
      ->clicked();
  ASSERT_TRUE(waitForStep(0));
  EXPECT_EQ(tours().state().tour, help::TourId::beginner);
  EXPECT_EQ(widgets::Navigator::root()->depth(), 0u) << "the panel closed first";
}

// The demo songs from the empty library's card, against a web site on loopback: a second request
// while the download runs makes no failure message; the songs arrive, the first opens, the
// checklist ticks its item, and the message says how many were added.
TEST_F(OnboardingWindowTest, TheEmptyLibraryCardDownloadsTheDemoSongsOnce) {
  resize(1200, 780);
  ASSERT_TRUE(waitForStep(0));
  tours().pauseNow();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !tours().running(); }));
  auto& layer = app->overlayLayer();
  auto* placeholder = find<library::ui::EmptyLibraryPlaceholder>(window());
  ASSERT_NE(placeholder, nullptr);
  std::vector<Gtk::Widget*> demoButtons;
  for (auto* w : widgets::testing::widgetsNamed(*placeholder, "Download free demo songs"))
    if (dynamic_cast<Gtk::Button*>(w)) demoButtons.push_back(w);
  ASSERT_EQ(demoButtons.size(), 1u);
  checkScreen("empty-library-demo-button");
  auto& demos = core::Container::global().get<help::DemoSongsNotifier>();
  dynamic_cast<Gtk::Button&>(*demoButtons.front()).clicked();
  EXPECT_TRUE(demos.downloading());
  EXPECT_FALSE(dynamic_cast<Gtk::Button&>(*demoButtons.front()).get_sensitive()) << "disabled while it runs";
  std::optional<std::optional<help::DemoImportResult>> second;
  core::spawn([](Gtk::Widget& context, std::optional<std::optional<help::DemoImportResult>>& out) -> core::Task<void> {
    out = co_await help::importDemoSongs(core::Container::global(), context);
  }(*app, second));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second) << "the second request returns at once";
  EXPECT_FALSE(layer.snackBarShown()) << "and shows no failure";
  ASSERT_TRUE(widgets::testing::waitFor([&] { return demos.state() == help::DemoDownloadState::finished; }, 10000));
  ASSERT_TRUE(widgets::testing::waitFor([&] { return layer.snackBarShown(); }));
  EXPECT_EQ(layer.snackBarText(), "Added 1 demo songs to your library.");
  EXPECT_EQ(songCount(), 1);
  EXPECT_EQ(site.requests[help::kDemoManifestPath], 1);
  EXPECT_TRUE(core::Container::global().get<library::SongSelection>().selectedId().has_value());
  EXPECT_TRUE(core::Container::global().get<help::GettingStartedNotifier>().state().done.count(
      help::GettingStartedMilestone::downloadDemos));
}

// The maker's notices and the update check as the home screen shows them: a critical notice's
// dialog once, the banner, a blocked service's strip, the bell with its marker, the sheet, the
// update banner, and the problem report in both layouts and offline.
class NoticesScreenTest : public DrawnWindowTest {
 protected:
  void makeHomeScreen() override {
    auto source = std::make_shared<NoticesSource>();
    source->runningVersion = []() -> core::Task<std::optional<std::string>> { co_return "1.4.0"; };
    source->fetch = [this]() -> core::Task<std::optional<NoticesSnapshot>> {
      NoticesSnapshot s = answer;
      s.fetchedAt = database::DateTime::now().toUtc();
      co_return s;
    };
    core::Container::global().override(source);
    auto connectivity = std::make_shared<ConnectivitySource>();
    connectivity->online = [this] { return online; };
    connectivity->watch = [this](std::function<void(bool)> changed) -> std::function<void()> {
      onlineChanged = std::move(changed);
      return [this] { onlineChanged = nullptr; };
    };
    core::Container::global().override(connectivity);
    const auto row = [](std::string id, std::string severity, std::string title, bool dismissible) {
      return AppNotice::fromJson(core::Json::object(
          {{"id", id}, {"severity", severity}, {"title_translations", core::Json::object({{"en", title}})},
           {"body_translations",
            core::Json::object({{"en", "The **sync service** moves on Saturday. [Read more](https://example.org/x)"}})},
           {"cta_url", "https://example.org/more"}, {"valid_from", "2023-01-01T00:00:00Z"},
           {"dismissible", dismissible}}));
    };
    answer.notices = {row("c1", "critical", "Update needed for sync", false),
                      row("w1", "warning", "Maintenance on Saturday from 10:00 to 12:00 UTC", true),
                      row("i1", "info", "New chord diagrams are available", true)};
    ServiceGate live;
    live.service = GatedService::liveSession;
    live.minSupportedVersion = "2.0.0";
    putGate(answer.gates, live);
    DrawnWindowTest::makeHomeScreen();
  }
  template <class D>
  D* topDialog() {
    auto* route = widgets::Navigator::root() ? widgets::Navigator::root()->top() : nullptr;
    return route ? dynamic_cast<D*>(&route->widget()) : nullptr;
  }
  void shoot(Gtk::Window& w, const std::string& name) {
    EXPECT_TRUE(widgets::testing::waitFor([&] { return w.get_mapped() && w.get_allocated_height() > 1; })) << name;
    settleDrawn();
    settleDrawn();
    const auto shot = widgets::testing::WindowPixels::captureDrawn(w, 12);
    widgets::testing::saveScreen(shot, name);
    EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 12) << name << ": not wholly drawn";
  }
  NoticesSnapshot answer;
  bool online = true;
  std::function<void(bool)> onlineChanged;
};

TEST_F(NoticesScreenTest, NoticesBannerRowsBellSheetDialogAndTheUpdateBanner) {
  resize(1200, 780);
  auto& notices = core::Container::global().get<RemoteNoticesNotifier>();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return notices.state().notices.size() == 3; }));
  // The critical notice comes up once, as a dialog that ignores presses outside (not dismissible).
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog<NoticeDialog>() != nullptr; }));
  auto* dialog = topDialog<NoticeDialog>();
  EXPECT_FALSE(dialog->closesOnOutsidePress());
  EXPECT_EQ(dialog->title().get_text(), "Update needed for sync");
  widgets::testing::expectEveryControlNamed(*dialog);
  shoot(*dialog, "notice-dialog");
  dialog->dismissButton().clicked();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog<NoticeDialog>() == nullptr; }));
  EXPECT_TRUE(notices.state().dismissals.at("c1").modalShown);
  EXPECT_FALSE(notices.state().dismissals.at("c1").dismissed);  // closing does not dismiss
  // The window is drawn again where the dialog was (the server's expose comes when it comes).
  for (int i = 0; i < 20; ++i) {
    settleDrawn();
    if (widgets::testing::WindowPixels::capture(window()).largestRegionOf({0, 0, 0}).pixels <= 12) break;
  }

  // The banner shows the critical notice, the blocked live sessions have their strip, the bell its marker.
  auto* banner = find<NoticeBanner>(window());
  auto* rows = find<BlockedServiceRows>(window());
  auto* bell = find<NoticesButton>(window());
  ASSERT_TRUE(banner && rows && bell);
  EXPECT_TRUE(banner->get_visible());
  EXPECT_EQ(banner->shownId(), "c1");
  EXPECT_FALSE(banner->closeButton().get_visible());
  EXPECT_EQ(rows->rowTexts(), std::vector<std::string>{"Live sessions are disabled — please update the app."});
  EXPECT_TRUE(bell->get_visible() && bell->markerShown());
  checkScreen("notices-home");
  widgets::testing::expectEveryControlNamed(*app);

  // The bell opens the sheet and marks every visible notice seen.
  pointer().click(bell->bell());
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog<NoticesSheet>() != nullptr; }));
  auto* sheet = topDialog<NoticesSheet>();
  ASSERT_EQ(sheet->cards().size(), 3u);
  EXPECT_EQ(sheet->cards()[0]->title().get_text(), "Update needed for sync");  // critical first
  ASSERT_TRUE(widgets::testing::waitFor([&] { return !bell->markerShown(); }));
  widgets::testing::expectEveryControlNamed(*sheet);
  shoot(*sheet, "notices-sheet");
  // Dismissing the warning hides its card at once.
  ASSERT_NE(sheet->cards()[1]->dismissButton(), nullptr);
  sheet->cards()[1]->dismissButton()->clicked();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return sheet->cards().size() == 2; }));
  widgets::Navigator::root()->pop();
  core::drainMainLoop();

  // A newer version found: the update banner, until it is closed for that version.
  auto& updates = core::Container::global().get<UpdateStatusNotifier>();
  UpdateStatus found;
  found.latestVersion = "1.5.0";
  found.downloadUrl = "https://example.org/tamberlo-1.5.0+12.tar.gz";
  found.lastCheckTime = database::DateTime::now();
  updates.set(found);
  auto* slot = find<UpdateBannerSlot>(window());
  ASSERT_TRUE(slot && slot->banner());
  EXPECT_EQ(slot->banner()->text().get_text(), "Version 1.5.0 of Tamberlo Korvel is available.");
  checkScreen("update-banner");
  widgets::testing::expectEveryControlNamed(*app);
  slot->banner()->closeButton().clicked();
  core::drainMainLoop();
  EXPECT_EQ(slot->banner(), nullptr);

  // In theater mode: no banner, no strips, the bell disabled, and no dialog.
  core::Container::global().get<core::TheaterMode>().set(true);
  EXPECT_FALSE(banner->get_visible());
  EXPECT_FALSE(rows->get_visible());
  EXPECT_FALSE(bell->bell().enabled());
  core::Container::global().get<core::TheaterMode>().set(false);
}

TEST_F(NoticesScreenTest, TheProblemReportOpensAsADialogOrAPageAndOfflineOffersMail) {
  auto& notices = core::Container::global().get<RemoteNoticesNotifier>();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return notices.state().notices.size() == 3; }));
  // The critical notice's dialog first.
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog<NoticeDialog>() != nullptr; }));
  topDialog<NoticeDialog>()->dismissButton().clicked();
  ASSERT_TRUE(widgets::testing::waitFor([&] { return topDialog<NoticeDialog>() == nullptr; }));
  for (const auto& [width, height, page] : {std::tuple{1200, 780, false}, std::tuple{1000, 599, true}}) {
    resize(width, height);
    core::Lifetime owner;
    owner.spawn(openProblemReport(app->root()));
    ASSERT_TRUE(widgets::testing::waitFor([&] { return find<ProblemReportForm>(window()) || topDialog<Gtk::Dialog>(); }));
    ProblemReportForm* form = nullptr;
    Gtk::Window* shown = &window();
    if (page) {
      form = find<ProblemReportForm>(window());
    } else {
      auto* d = topDialog<Gtk::Dialog>();
      ASSERT_NE(d, nullptr);
      form = find<ProblemReportForm>(*d);
      shown = d;
    }
    ASSERT_NE(form, nullptr) << width << "x" << height;
    EXPECT_EQ(find<ProblemReportForm>(window()) != nullptr, page);
    EXPECT_EQ(form->sendButton().get_label(), "Send");
    widgets::testing::expectEveryControlNamed(*shown);
    shoot(*shown, std::string("problem-report-") + (page ? "page" : "dialog"));
    // Offline: the send button becomes the mail button at once.
    onlineChanged(false);
    core::drainMainLoop();
    ASSERT_TRUE(widgets::testing::waitFor([&] { return !form->online(); }));
    EXPECT_EQ(form->sendButton().get_label(), "Open email…");
    shoot(*shown, std::string("problem-report-offline-") + (page ? "page" : "dialog"));
    onlineChanged(true);
    widgets::Navigator::root()->pop();
    core::drainMainLoop();
  }
}

// The form's attachments: picked files are added in order up to five (the rest of a choice is
// dropped without a note), refused files are named in one notice with their reasons, and the
// address for replies is stored trimmed, or removed when the field is empty.
TEST_F(ScreensTest, TheProblemReportTakesUpToFiveFilesAndNamesWhatItRefused) {
  const auto dir =
      dynamic_cast<core::TempHome&>(core::Container::global().get<core::PathProvider>()).root() / "picked";
  std::filesystem::create_directories(dir);
  const auto file = [&](const std::string& name, std::uintmax_t size) {
    { std::ofstream(dir / name, std::ios::binary) << 'x'; }
    std::filesystem::resize_file(dir / name, size);
    return (dir / name).string();
  };
  Gtk::Window window;
  window.set_default_size(560, 760);
  auto* form = Gtk::make_managed<ProblemReportForm>("other", [] {});
  window.add(*form);
  window.show_all();
  widgets::testing::settle(20);
  core::Lifetime owner;
  const auto add = [&](std::vector<std::string> paths) {
    bool done = false;
    owner.spawn([](ProblemReportForm* f, std::vector<std::string> p, bool* d) -> core::Task<void> {
      co_await f->addAttachments(std::move(p));
      *d = true;
    }(form, std::move(paths), &done));
    ASSERT_TRUE(widgets::testing::waitFor([&] { return done; }));
  };
  // The refused ones in one notice, in the order too large, unreadable, unsupported; the others added.
  add({file("exact.png", 10'485'760), file("big.jpg", 10'485'761), (dir / "gone.png").string(), file("notes.txt", 5),
       file("scan.PDF", 2048)});
  ASSERT_EQ(form->attachments().size(), 2u);
  EXPECT_EQ(form->attachments()[0].fileName, "exact.png");
  EXPECT_EQ(form->attachments()[1].contentType, "application/pdf");
  std::vector<std::string> texts;
  const std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (!w.get_visible()) return;
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) texts.push_back(label->get_text());
    if (auto* container = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : container->get_children()) collect(*child);
  };
  collect(*form);
  EXPECT_THAT(texts, ::testing::Contains(
                         "3 files were skipped: larger than 10.0 MB each · couldn't be read — if it's in iCloud Drive, "
                         "open it once to download it, then try again · not a supported type (PNG, JPEG, GIF, WebP, "
                         "HEIC or PDF)"));
  EXPECT_THAT(texts, ::testing::Contains("exact.png · 10.0 MB"));
  for (int i = 0; i < 20; ++i) {
    widgets::testing::settle(2);
    g_usleep(10000);
  }
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "problem-report-refused-files");
  // With 3 attached, a choice of 4 adds the first 2 and drops the rest without a note.
  add({file("a.png", 10)});
  add({file("b.png", 10), file("c.png", 10), file("d.png", 10), file("e.png", 10)});
  ASSERT_EQ(form->attachments().size(), 5u);
  EXPECT_EQ(form->attachments()[4].fileName, "c.png");
  EXPECT_FALSE(form->addAttachmentButton().get_sensitive());
  widgets::testing::expectEveryControlNamed(window);
  for (int i = 0; i < 20; ++i) {
    widgets::testing::settle(2);
    g_usleep(10000);
  }
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "problem-report-attachments");

  auto prefs = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(saveReporterEmail("  me@example.org  "));
  EXPECT_EQ(prefs->read<std::string>("support_reporter_email"), "me@example.org");
  core::runUntilComplete(saveReporterEmail("   "));
  EXPECT_FALSE(prefs->read<std::string>("support_reporter_email").has_value());
}

// A send the backend does not take: the button shows the sending state and a second press does
// nothing meanwhile; afterwards the form is as it was, with the failure's notice.
TEST_F(ScreensTest, AReportTheBackendDoesNotTakeKeepsTheFormAndASecondPressWaits) {
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{"http://127.0.0.1:9", "key"};  // nothing listens there
  core::Container::global().override(setup);
  Gtk::Window window;
  auto* form = Gtk::make_managed<ProblemReportForm>("crash", [] {});
  window.add(*form);
  window.show_all();
  widgets::testing::settle(20);
  form->commentField().get_buffer()->set_text("It stopped");
  core::Lifetime owner;
  bool first = false, second = false;
  const auto send = [&](bool* done) {
    owner.spawn([](ProblemReportForm* f, bool* d) -> core::Task<void> {
      co_await f->submit();
      *d = true;
    }(form, done));
  };
  send(&first);
  EXPECT_EQ(form->sendButton().get_label(), "Sending…");
  EXPECT_FALSE(form->sendButton().get_sensitive());
  EXPECT_FALSE(form->copyButton().get_sensitive());
  send(&second);
  EXPECT_TRUE(second);  // ignored while the first runs
  ASSERT_TRUE(widgets::testing::waitFor([&] { return first; }, 30000));
  EXPECT_FALSE(form->submitted());
  EXPECT_TRUE(form->sendButton().get_sensitive());
  EXPECT_EQ(form->sendButton().get_label(), "Send");
  EXPECT_EQ(form->statusText(), "Report upload failed. You can use the email fallback instead.");
  EXPECT_EQ(form->commentField().get_buffer()->get_text(), "It stopped");
}

// Offline, the problem report goes to the desktop's mail handler, or, without one, to the
// clipboard; the account page's update prompt hands its link to the desktop. The test runs itself
// again in a network namespace that holds only loopback, where the desktop's network monitor
// reports no network: once without a mail handler and once with a recording handler for mailto
// and https links.
class OfflineDesktopTest : public ScreensTest {
 protected:
  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // The clipboard as another program reads it (this process serves it meanwhile).
  static std::string clipboardByXclip() {
    gchar* argv[] = {const_cast<gchar*>("xclip"), const_cast<gchar*>("-selection"), const_cast<gchar*>("clipboard"),
                     const_cast<gchar*>("-o"), nullptr};
    GPid pid = 0;
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid, nullptr, &out, nullptr, nullptr))
      return {};
    bool ended = false;
    g_child_watch_add(pid, [](GPid p, gint, gpointer done) { *static_cast<bool*>(done) = true; g_spawn_close_pid(p); },
                      &ended);
    std::string text;
    g_unix_set_fd_nonblocking(out, true, nullptr);
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
      char buf[4096];
      for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
      if (ended) break;
      g_main_context_iteration(nullptr, false);
      g_usleep(2000);
    }
    for (char buf[4096]; ::read(out, buf, sizeof buf) > 0;) {
    }
    ::close(out);
    return text;
  }
};

TEST_F(OfflineDesktopTest, TheReportGoesToTheMailHandlerOrTheClipboardAndTheUpdateLinkToTheBrowser) {
  const char* mode = g_getenv("QZV_OFFLINE_CHILD");
  if (!mode) {
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xclip";
    for (const bool handler : {false, true}) {
      const auto dir = std::filesystem::temp_directory_path() / ("qzv-offline-" + std::to_string(::getpid()));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir / "data/applications");
      std::filesystem::create_directories(dir / "config");
      std::filesystem::create_directories(dir / "share");
      const auto log = dir / "handed.txt";
      if (handler) {
        std::ofstream(dir / "record.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
        std::filesystem::permissions(dir / "record.sh", std::filesystem::perms::owner_all);
        std::ofstream(dir / "data/applications/qzv-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (dir / "record.sh").string()
            << " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/https;\n";
        std::ofstream(dir / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/mailto=qzv-recorder.desktop\n"
               "x-scheme-handler/https=qzv-recorder.desktop\n";
      }
      const std::string command =
          "env QZV_OFFLINE_CHILD=" + std::string(handler ? "handler" : "none") + " XDG_DATA_HOME=" +
          (dir / "data").string() + " XDG_CONFIG_HOME=" + (dir / "config").string() + " XDG_DATA_DIRS=" +
          (dir / "share").string() + ":/usr/share NO_AT_BRIDGE=1 unshare -rn " +
          std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=OfflineDesktopTest.* 2>&1";
      const std::string out = run(command);
      EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << (handler ? "handler" : "none") << "\n" << out;
      if (handler) {
        std::stringstream handed;
        handed << std::ifstream(log).rdbuf();
        std::string mail, web;
        std::getline(handed, mail);
        std::getline(handed, web);
        EXPECT_TRUE(mail.starts_with("mailto:" + std::string(diagnostics::supportEmailAddress()) +
                                     "?subject=Bug%20report%20-%20Tamberlo%20Korvel%20(") &&
                    mail.find(")&body=") != std::string::npos)
            << mail;
        EXPECT_NE(mail.find("&body=%3D%3D%3D%20Tamberlo%20Korvel"), std::string::npos) << mail;
        EXPECT_TRUE(web.starts_with("https://") && web.ends_with("/download")) << web;
      }
      std::filesystem::remove_all(dir);
    }
    return;
  }
  const bool handler = std::string_view(mode) == "handler";
  Gtk::Window window;
  window.set_default_size(560, 700);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  bool closed = false;
  auto* form = Gtk::make_managed<ProblemReportForm>("sync", [&] { closed = true; });
  auto* prompt = Gtk::make_managed<UpdatePrompt>(core::Container::global());
  column.pack_start(*prompt, false, false);
  column.pack_start(*form, true, true);
  window.add(column);
  window.show_all();
  widgets::testing::settle(20);
  // The desktop's own monitor: no network here.
  EXPECT_FALSE(form->online());
  EXPECT_EQ(form->sendButton().get_label(), "Open email…");
  form->commentField().get_buffer()->set_text("  The set list stopped syncing  ");
  core::Lifetime owner;
  bool sent = false;
  owner.spawn([](ProblemReportForm* f, bool* done) -> core::Task<void> {
    co_await f->sendByMail();
    *done = true;
  }(form, &sent), "send by mail", "support");
  ASSERT_TRUE(widgets::testing::waitFor([&] { return sent; }, 10000));
  if (handler) {
    // The handler took the link: the form closes.
    EXPECT_TRUE(closed);
    // A column the server has but no pulled row filled is no newer version's data: no prompt.
    EXPECT_FALSE(prompt->get_visible());
    cloud::UnknownColumnRegistry::instance().reportUnknownPulledColumn(
        "songs", core::Json::object({{"tempo_hint", nullptr}}), {"tempo_hint"});
    widgets::testing::settle(20);
    EXPECT_FALSE(prompt->get_visible());
    // A newer version's data was met: the prompt shows and its button opens the download page.
    cloud::UnknownColumnRegistry::instance().reportUnknownPulledColumn(
        "songs", core::Json::object({{"tempo_map", "x"}}), {"tempo_map"});
    ASSERT_TRUE(widgets::testing::waitFor([&] { return prompt->get_visible(); }));
    widgets::testing::expectEveryControlNamed(*prompt);
    ASSERT_TRUE(widgets::testing::waitFor([&] { return prompt->updateButton().get_allocated_height() > 1; }));
    for (int i = 0; i < 20; ++i) {
      widgets::testing::settle(2);
      g_usleep(10000);
    }
    widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "account-update-prompt");
    prompt->updateButton().clicked();
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
      core::drainMainLoop();
      g_usleep(20000);
    }
    return;
  }
  // No mail program: the report is on the clipboard, the form stays and names the support address.
  EXPECT_FALSE(closed);
  EXPECT_NE(form->statusText().find(std::string(diagnostics::supportEmailAddress())), std::string::npos);
  const std::string clip = clipboardByXclip();
  EXPECT_TRUE(clip.starts_with("=== Tamberlo Korvel — diagnostic report ===")) << clip.substr(0, 200);
  EXPECT_NE(clip.find("Category: sync\nComment:\nThe set list stopped syncing\n"), std::string::npos);
  EXPECT_NE(clip.find("--- Sync ---\nSupabase configured: true\n"), std::string::npos);
  EXPECT_NE(clip.find("Pending outbox: 0\n"), std::string::npos);
  EXPECT_NE(clip.find("Unreadable server rows: none\n"), std::string::npos);
  EXPECT_NE(clip.find("Song styles and display options: all at defaults.\n"), std::string::npos);
  EXPECT_NE(clip.find("Fonts in use: Source Code Pro (bundled, regular+bold+italic+boldItalic)\n"), std::string::npos);
  EXPECT_NE(clip.find(" dpr=1.00\n"), std::string::npos);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(window), "problem-report-mail-fallback");
}

}  // namespace
}  // namespace qzv::shell
