// The settings panel and its pages on a display: opening and closing, the tabs shown, rows that
// stack, the accordion, the features page, what each control writes, and that every control is
// named in the accessibility tree.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/worker.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "settings/chord_selection.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/features_page.h"
#include "settings/ui/general_settings_page.h"
#include "settings/ui/settings_display_fixture.h"
#include "settings/ui/settings_panel.h"
#include "settings/ui/settings_rows.h"
#include "styles/ui/display_layout_choice.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::settings {
namespace {

// Adds to the display fixture a way to open the panel as a user request and shortcuts to the
// preference services in the global container. The tests mostly change a value at one end, a
// widget or the notifier, let the main loop settle, and check the other end.
class SettingsDisplayTest : public SettingsDisplayFixture {
 protected:
  // Runs the asynchronous lookup to its end, so the store can be used inside plain expectations
  // and inside the conditions passed to settleUntil.
  static std::shared_ptr<core::PreferenceStore> store() { return core::runUntilComplete(core::PreferenceStore::obtain()); }
  static PreferencesNotifier& prefs() { return core::Container::global().get<PreferencesNotifier>(); }
  static PersistedFlag& flag(const char* key) { return core::Container::global().get<PersistedFlags>().flag(key); }

  // Spawns the request instead of waiting for it, because showSettingsDialog completes when the
  // panel closes and waiting here would not return. The result is null when no route is on top or
  // the top route is not a settings panel, so callers assert on it first.
  SettingsPanel* open(int tab, std::optional<int> section = std::nullopt) {
    closed = false;
    // The lambda captures nothing and takes its data as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would die with the lambda when open() returns.
    // The two references point at fixture members, so the request must finish before the test
    // object goes.
    auto task = [](Gtk::Widget& ctx, int tab, std::optional<int> section, bool& closed) -> core::Task<void> {
      co_await showSettingsDialog(core::Container::global(), ctx, tab, section);
      closed = true;
    };
    core::spawn(task(*base, tab, section, closed), "settings", "test");
    settle();
    return navigator->top() ? dynamic_cast<SettingsPanel*>(&navigator->top()->widget()) : nullptr;
  }

  bool closed = false;  // the request completed
};

TEST_F(SettingsDisplayTest, ThePanelOpensOnAClampedTabAndEscapeClosesIt) {
  // With five tabs the valid indexes are 0 to 4, so 9 is clamped to 4.
  SettingsPanel* panel = open(9);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->get_name(), kSettingsPanelAnchor);
  // Past the last tab: the about tab.
  EXPECT_EQ(panel->shownTabs(), (std::vector<SettingsTab>{SettingsTab::general, SettingsTab::sync, SettingsTab::features,
                                                          SettingsTab::maintenance, SettingsTab::about}));
  EXPECT_EQ(panel->currentTab(), SettingsTab::about);
  widgets::testing::expectEveryControlNamed(*panel);

  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own. Without
  // g_object_ref the free below would take away a reference that the panel still counts on.
  e->key.window = static_cast<GdkWindow*>(g_object_ref(panel->get_window()->gobj()));
  e->key.keyval = GDK_KEY_Escape;
  e->key.send_event = TRUE;
  // An event made by hand carries no input device, and GTK warns when it asks a key event for one,
  // so the seat's keyboard is filled in.
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(panel->gobj()), e);
  gdk_event_free(e);
  // The loop has to run before the checks: `closed` is set by the spawned coroutine, which resumes
  // after the panel's route has gone.
  settle();
  EXPECT_EQ(navigator->depth(), 0u);
  EXPECT_TRUE(closed);

  // The request -2 is clamped to 0, the general tab.
  EXPECT_EQ(shownSettingsTab(-2, {SettingsTab::general, SettingsTab::features}), SettingsTab::general);
  // Request 1 is the sync tab, which is not in this list. The search goes backwards, so it gives
  // general and not the features tab that follows.
  EXPECT_EQ(shownSettingsTab(1, {SettingsTab::general, SettingsTab::features}), SettingsTab::general);
}

TEST(SettingsPanelSize, GrowsWithTheWindowAndNeverBelowItsOwn) {
  // Each side is worked out separately as the window less 2 x 48, then held to its limits. For 800
  // x 600 that is 704 x 504. For 1200 x 500 it is 1104 x 404, which becomes 880 x 480: the width
  // meets its maximum while the height falls back to its minimum. The height has no maximum of its
  // own, as 1080 - 96 = 984 shows.
  const struct {
    int windowWidth, windowHeight, width, height;
  } cases[] = {
      {1920, 1080, 880, 984},  // maximised: 48 free on every side, at most 880 wide
      {800, 600, 704, 504},
      {640, 480, 640, 480},   // a small window: the panel's own size, its pages scroll
      {300, 200, 640, 480},
      {1200, 500, 880, 480},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settingsPanelSize(c.windowWidth, c.windowHeight), std::pair(c.width, c.height)) << c.windowWidth;
}

TEST_F(SettingsDisplayTest, TheInitialSectionOpensOnTheGeneralTabOnly) {
  // Section 2 is the theater section, counted in the order of GeneralSection.
  SettingsPanel* panel = open(0, 2);
  ASSERT_NE(panel, nullptr);
  auto* page = dynamic_cast<GeneralSettingsPage*>(panel->notebook()->get_nth_page(0));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->openSection(), 2);
  EXPECT_TRUE(page->section(GeneralSection::theater)->get_expanded());
  widgets::testing::expectEveryControlNamed(*page);
  panel->selectTab(SettingsTab::features);
  EXPECT_EQ(panel->currentTab(), SettingsTab::features);
  // A change of language builds the content again, on the same tab and with the same section open.
  const int builds = panel->builds();
  // The language is changed through the notifier and not through the page, so this shows that the
  // panel itself follows the preference.
  core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, "de"));
  settle();
  // Exactly one more build: a second rebuild for the same change would fail here too.
  EXPECT_EQ(panel->builds(), builds + 1);
  EXPECT_EQ(panel->currentTab(), SettingsTab::features);
  // The page is fetched from the notebook again because `page` belongs to the earlier build and
  // must not be used after a rebuild.
  EXPECT_EQ(dynamic_cast<GeneralSettingsPage*>(panel->notebook()->get_nth_page(0))->openSection(), 2);
  // A language chosen in the page's own drop-down: the page is built again once GTK has finished
  // the drop-down's change, never with the drop-down freed inside it (the guard of the display tests
  // fails on GTK telling of the new choice on a freed drop-down).
  auto* language = dynamic_cast<Gtk::ComboBox*>(
      dynamic_cast<GeneralSettingsPage*>(panel->notebook()->get_nth_page(0))->control("language"));
  ASSERT_NE(language, nullptr);
  // Picks a row other than the current one, since setting the active row again reports no change.
  // Row 1 goes to 2 and any other row goes to 1, which also keeps clear of row 0, the choice that
  // removes the stored locale.
  language->set_active(language->get_active_row_number() == 1 ? 2 : 1);
  settle();
  EXPECT_EQ(panel->builds(), builds + 2);
  EXPECT_NE(prefs().state().localeCode, std::optional<std::string>("de"));
  // Closes the panel so that the request spawned by open() ends while the fixture members it
  // refers to still exist.
  navigator->pop();
  settle();
}

TEST_F(SettingsDisplayTest, TheTitleBarNamesTheSignedInAccountAndCarriesTheStatusIndicator) {
  int built = 0;
  // The factory refers to the local `built`, so it is taken out of the shared parts again as soon
  // as the title bar has been constructed. The count of 1 then shows that the constructor asks for
  // the indicator once.
  parts->indicator = [&built] {
    ++built;
    return Gtk::make_managed<Gtk::Label>("status");
  };
  SettingsTitleBar bar(core::Container::global(), [] {});
  parts->indicator = nullptr;
  EXPECT_EQ(built, 1);
  EXPECT_EQ(bar.accountLine(), "not signed in");
  // The blanks around the address are trimmed and the online state is added. No settle() is needed
  // before the check, because the title bar updates its line within the provider's set().
  cloud::currentUserProvider().set(cloud::AuthUser{"u1", "  ann@example.org "});
  EXPECT_EQ(bar.accountLine(), "ann@example.org – online");
  cloud::currentUserProvider().set(std::nullopt);
  EXPECT_EQ(bar.accountLine(), "not signed in");
  widgets::testing::expectEveryControlNamed(bar);
}

TEST_F(SettingsDisplayTest, TheCustomTuningEditorOpensForFrettedInstrumentsOnly) {
  auto& chords = core::Container::global().get<ChordSelectionNotifier>();
  bool done = false;
  // Takes its data as parameters for the same reason as the task in open(). `done` turns true when
  // the editor's task completes, whether or not an editor was shown.
  auto run = [](Gtk::Widget& context, bool& done) -> core::Task<void> {
    co_await openCustomTuningEditor(core::Container::global(), context);
    done = true;
  };
  // The instrument is chosen before the request is spawned, as it decides whether an editor opens.
  // For the piano the task completes with no route pushed.
  core::runUntilComplete(chords.setInstrument(chordpro::ChordInstrument::piano));
  core::spawn(run(*base, done), "tuning editor", "test");
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(navigator->depth(), 0u);

  done = false;
  core::runUntilComplete(chords.setInstrument(chordpro::ChordInstrument::ukulele));
  core::spawn(run(*base, done), "tuning editor", "test");
  settle();
  // Still false while the editor is open: the caller waits for the editor to close, which the
  // pop() below brings about.
  EXPECT_FALSE(done);
  ASSERT_EQ(navigator->depth(), 1u);
  widgets::testing::expectEveryControlNamed(navigator->top()->widget());
  navigator->pop();
  settle();
  EXPECT_TRUE(done);
}

TEST_F(SettingsDisplayTest, RowsStackBelowTheLabelColumnAndTheScaledMinimum) {
  // A row is side by side when its width is at least 180 + minimum x scale; the label column of
  // 180 does not scale. At scale 1.5 and minimum 60 the limit is 180 + 90 = 270, so 270 fits and
  // 269 stacks. At scale 1.5 and minimum 140 the limit is 390, so 319 stacks, while at scale 1.0
  // it is 320 and a width of 320 fits.
  struct Case {
    double scale, minimum;
    int width;
    bool sideBySide;
  } cases[] = {{1.5, 60, 270, true}, {1.5, 60, 269, false}, {1.0, 60, 240, true},
               {1.0, 140, 320, true}, {1.5, 140, 319, false}};
  for (const auto& c : cases) {
    Gtk::Window w;
    // The row takes its scale from the scope around it, so it is put inside the scope before
    // anything is measured.
    auto* scope = Gtk::make_managed<widgets::UiScaleScope>(c.scale);
    auto* control = Gtk::make_managed<Gtk::Button>("Do");
    auto* rowPtr = Gtk::make_managed<SettingsRow>(SettingsRow::Texts{"Label", std::nullopt, "Help text"}, *control, c.minimum);
    SettingsRow& row = *rowPtr;
    scope->add(row);
    w.add(*scope);
    w.show_all();
    settle();
    int minH = 0, natH = 0;
    // The row is measured and allocated directly, so the width under test does not depend on the
    // size the window happens to get. GTK expects a widget to be asked for its size before it is
    // allocated one.
    row.get_preferred_height_for_width(c.width, minH, natH);
    Gtk::Allocation a(0, 0, c.width, natH);
    row.size_allocate(a);
    EXPECT_EQ(row.sideBySide(), c.sideBySide) << c.scale << " " << c.minimum << " " << c.width;
    if (c.sideBySide) {
      // The row was allocated at x 0, so the control's x is the width of the label column, the
      // same at both scales.
      EXPECT_EQ(control->get_allocation().get_x(), 180);
    } else {
      EXPECT_GT(control->get_allocation().get_y(), row.label().get_allocation().get_y());
    }
    // The accessible name comes from the row's label and replaces the button's own text, "Do".
    EXPECT_EQ(widgets::accessibleName(*control), "Label");
  }
}

TEST_F(SettingsDisplayTest, OneSectionIsOpenAtATime) {
  GeneralSettingsPage page(core::Container::global(), 1);
  EXPECT_TRUE(page.section(GeneralSection::editor)->get_expanded());
  // Expanding the theater section as the user does collapses the editor section.
  page.section(GeneralSection::theater)->set_expanded(true);
  EXPECT_EQ(page.openSection(), 2);
  EXPECT_FALSE(page.section(GeneralSection::editor)->get_expanded());
  // Collapsing the open section leaves none open; no other section takes its place.
  page.section(GeneralSection::theater)->set_expanded(false);
  EXPECT_EQ(page.openSection(), kNoOpenSection);
  // A section that the page does not have is reported as a null pointer, so callers must check
  // before using it.
  EXPECT_EQ(page.section(GeneralSection::fonts), nullptr);
  // The chord diagrams section sits at its index, between import and export and song display.
  ASSERT_NE(page.section(GeneralSection::chordDiagrams), nullptr);
  page.section(GeneralSection::chordDiagrams)->set_expanded(true);
  EXPECT_EQ(page.openSection(), 4);
  widgets::testing::expectEveryControlNamed(page);
}

TEST_F(SettingsDisplayTest, TheFeaturesPageShowsTheIndentedRowWhileWorkflowStatusIsOn) {
  // Waits until the stored value has been read, so that the page starts from a settled flag.
  core::runUntilComplete(flag(flagkeys::kWorkflowStatusEnabled).loaded());
  FeaturesPage page{core::Container::global()};
  // Declared after the page and therefore destroyed before it, so the window lets go of its child
  // while the page still exists.
  Gtk::Window w;
  w.add(page);
  w.show_all();
  settle();
  ASSERT_EQ(page.featureRows().size(), 12u);
  // The row stays hidden even after show_all() on the window, so its visibility is ruled by the
  // flag and not by the general showing of the page.
  EXPECT_FALSE(page.workflowAfterTitleRow().get_visible());
  page.featureRows()[11]->toggle().set_active(true);  // the workflow status
  settle();
  // Both the flag in memory and the stored key are checked: the flag is what other widgets watch,
  // the store is what lasts.
  EXPECT_TRUE(flag(flagkeys::kWorkflowStatusEnabled).value());
  EXPECT_EQ(store()->read<bool>(flagkeys::kWorkflowStatusEnabled), true);
  EXPECT_TRUE(page.workflowAfterTitleRow().get_visible());
  EXPECT_EQ(page.workflowAfterTitleRow().get_margin_start(), 20);
  page.workflowAfterTitleRow().toggle().set_active(true);
  settle();
  EXPECT_EQ(store()->read<bool>("workflow_status_after_title"), true);
  // Off hides the row and keeps what it stored.
  page.featureRows()[11]->toggle().set_active(false);
  settle();
  EXPECT_FALSE(page.workflowAfterTitleRow().get_visible());
  EXPECT_EQ(store()->read<bool>("workflow_status_after_title"), true);
  widgets::testing::expectEveryControlNamed(page);
}

TEST_F(SettingsDisplayTest, EachControlWritesItsKey) {
  GeneralSettingsPage page(core::Container::global());
  Gtk::Window w;
  w.add(page);
  w.show_all();
  settle();
  struct SwitchCase {
    const char* control;
    const char* key;
    bool value;
  } switches[] = {
      {"showMainMenu", "show_main_menu_linux_windows", false},
      {"keepAwake", "theater_keep_awake", false},
      {"loopSetlist", "loop_setlist", false},
      {"showVerseLabel", "show_verse_label", true},
      {"sourceDrivenSpacing", "source_driven_spacing", false},
      {"exportArchivedSongs", "export_archived_songs", true},
      {"filtersPerTab", flagkeys::kSeparateFiltersPerTab, true},
      {"keyAtEnd", flagkeys::kKeyPlacementTrailing, true},
  };
  // GTK reports a switch's change when its value really changes, so a case needs a value that
  // differs from the one the switch starts with; otherwise nothing would be written.
  for (const auto& c : switches) {
    auto* toggle = dynamic_cast<Gtk::Switch*>(page.control(c.control));
    ASSERT_NE(toggle, nullptr) << c.control;
    toggle->set_active(c.value);
    settle();
    EXPECT_EQ(store()->read<bool>(c.key), c.value) << c.key;
  }
  // `index` is the row chosen in the drop-down and `value` what that row stores. The value type is
  // a variant because the keys differ: row 3 of uiScale stores the number 1.3, row 2 of themeMode
  // the text "dark".
  struct DropdownCase {
    const char* control;
    int index;
    const char* key;
    core::PreferenceValue value;
  } dropdowns[] = {
      {"themeMode", 2, "theme_mode", std::string("dark")},
      {"uiScale", 3, "ui_scale", 1.3},
      {"autosaveMode", 0, "autosave_mode", std::string("immediate")},
      {"advanceMode", 3, "theater_advance_mode", std::string("manualHalfPageTurn")},
      {"chordNotation", 1, "chord_notation", std::string("german")},
      {"recordingFormat", 2, "recording_audio_format", std::string("flac")},
  };
  for (const auto& c : dropdowns) {
    auto* dropdown = dynamic_cast<SettingsDropdown*>(page.control(c.control));
    ASSERT_NE(dropdown, nullptr) << c.control;
    dropdown->set_active(c.index);
    settle();
    EXPECT_EQ(store()->get(c.key), c.value) << c.key;
  }
  // The reset forgets the remembered import choices.
  const char* importKeys[] = {"song_import_preferences_v1", "song_import_skip_plan_dialog_v1"};
  // Both keys are planted first, so that their absence after the click proves a removal. The reset
  // looks at no value here, just the presence of the keys is tested.
  for (const char* key : importKeys) core::runUntilComplete(store()->setBool(key, true));
  auto* reset = dynamic_cast<Gtk::Button*>(page.control("resetImportChoices"));
  ASSERT_NE(reset, nullptr);
  reset->clicked();
  settleUntil([&] { return !store()->containsKey(importKeys[0]) && !store()->containsKey(importKeys[1]); });
  for (const char* key : importKeys) EXPECT_FALSE(store()->containsKey(key)) << key;
  widgets::testing::expectEveryControlNamed(page);
}

TEST_F(SettingsDisplayTest, DependentRowsFollowTheirSwitches) {
  GeneralSettingsPage page(core::Container::global());
  Gtk::Window w;
  w.add(page);
  w.show_all();
  settle();
  // The delay row shows only while saving after a pause; the stored delay stays.
  core::runUntilComplete(prefs().set(&settings::AppPreferences::autoSaveSeconds, 5));
  Gtk::Widget* delay = page.control("autosaveDelay");
  ASSERT_NE(delay, nullptr);
  EXPECT_TRUE(delay->is_visible());
  // Set through the notifier, not through the page's drop-down, so the row has to be listening to
  // the preference.
  core::runUntilComplete(prefs().set(&settings::AppPreferences::autosaveMode, AutosaveMode::immediate));
  settle();
  EXPECT_FALSE(delay->is_visible());
  EXPECT_EQ(store()->read<std::int64_t>("auto_save_seconds"), 5);

  // The banjo's default tuning, and no tuning for the piano.
  auto* instrument = dynamic_cast<SettingsDropdown*>(page.control("newSongInstrument"));
  ASSERT_NE(instrument, nullptr);
  // The two keys are written one after the other, each to disk.
  auto tuningStored = [](const char* id) {
    // The id is captured by value because the returned condition outlives this call.
    return [id] { return store()->read<std::string>("default_song_tuning_id") == id; };
  };
  instrument->set_active(3);
  settleUntil(tuningStored("banjo_open_g"));
  EXPECT_EQ(store()->read<std::string>("default_song_tuning_id"), "banjo_open_g");
  auto* defaults = dynamic_cast<NewSongDefaultsEditor*>(page.control("newSongDefaults"));
  ASSERT_NE(defaults, nullptr);
  ASSERT_NE(defaults->tuningDropdown(), nullptr);
  // The flag is taken while the drop-down still exists. After the change to the piano the old
  // pointer must not be touched, and the flag alone tells that the widget was really destroyed and
  // not just hidden.
  const auto tuningGone = widgets::testing::destroyedFlag(*defaults->tuningDropdown());
  instrument->set_active(4);
  settleUntil(tuningStored("piano"));
  EXPECT_EQ(store()->read<std::string>("default_song_tuning_id"), "piano");
  EXPECT_EQ(defaults->tuningDropdown(), nullptr);
  EXPECT_TRUE(*tuningGone);

  // The sticky-note rows follow the feature.
  core::runUntilComplete(flag(flagkeys::kStickyNotesEnabled).set(false));
  settle();
  EXPECT_FALSE(page.control("stickyNotesRows")->get_visible());
  core::runUntilComplete(flag(flagkeys::kStickyNotesEnabled).set(true));
  settle();
  EXPECT_TRUE(page.control("stickyNotesRows")->get_visible());

  // The theater layout chooser (the display styles' own) without layouts shows only its note.
  parts->theaterLayoutChooser = [] { return Gtk::make_managed<styles::TheaterLayoutChooser>(core::Container::global()); };
  EXPECT_EQ(page.control("theaterLayoutChooser"), nullptr);
  // The chooser's factory was set after the page was built and still takes effect, since the page
  // asks for the chooser when this preference is turned on.
  core::runUntilComplete(prefs().set(&settings::AppPreferences::useTheaterLayout, true));
  settle();
  auto* chooser = dynamic_cast<styles::TheaterLayoutChooser*>(page.control("theaterLayoutChooser"));
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->dropdown(), nullptr);
  // Turned off, the chooser goes with its watch of the layouts.
  const auto chooserGone = widgets::testing::destroyedFlag(*chooser);
  core::runUntilComplete(prefs().set(&settings::AppPreferences::useTheaterLayout, false));
  settle();
  EXPECT_EQ(page.control("theaterLayoutChooser"), nullptr);
  EXPECT_TRUE(*chooserGone);
}

TEST_F(SettingsDisplayTest, LanguageChoicesWriteOrRemoveTheLocale) {
  core::runUntilComplete(prefs().set(&settings::AppPreferences::localeCode, "zh"));  // not offered
  GeneralSettingsPage page(core::Container::global());
  auto* language = dynamic_cast<SettingsDropdown*>(page.control("language"));
  ASSERT_NE(language, nullptr);
  // A stored code that the list does not offer shows as row 0, the entry without a language of its
  // own.
  EXPECT_EQ(language->get_active_row_number(), 0);
  language->set_active(1);
  settle();
  ASSERT_TRUE(store()->read<std::string>("locale"));
  // Row 0 removes the key and does not store an empty text, so "no choice" and "a chosen language"
  // stay distinct in the store.
  language->set_active(0);
  settle();
  EXPECT_FALSE(store()->containsKey("locale"));
}

TEST_F(SettingsDisplayTest, TheReceiveOnlyLockBlocksTheNotationOnly) {
  auto& engine = core::Container::global().get<cloud::SyncEngineState>();
  SyncState locked;
  locked.loaded = true;
  locked.direction = SyncDirection::receiveOnly;
  locked.receiveOnlyEffect = ReceiveOnlyEffect::active;
  GeneralSettingsPage page(core::Container::global());
  auto* guard = dynamic_cast<ReceiveOnlyGuard*>(page.control("chordNotationGuard"));
  ASSERT_NE(guard, nullptr);
  EXPECT_FALSE(guard->receiveOnly());
  // The guard follows the engine's state while the page is open; the page is not built again for
  // it.
  engine.state.set(locked);
  settle();
  EXPECT_TRUE(guard->receiveOnly());
  EXPECT_FALSE(page.control("chordNotation")->is_sensitive());
  // Only the notation is locked. The setlist loop beside it stays usable under the same state.
  EXPECT_TRUE(page.control("loopSetlist")->is_sensitive());
  // A press on the locked control opens the library's notice over it.
  GdkEventButton press{};
  // The signal is emitted straight at the guard, so the event needs just its type and button and
  // no window. `handled` receives the handler's result, and true stops the press from going
  // further.
  press.type = GDK_BUTTON_PRESS;
  press.button = 1;
  gboolean handled = FALSE;
  g_signal_emit_by_name(guard->gobj(), "button-press-event", &press, &handled);
  EXPECT_TRUE(handled);
  // Comparing the whole list shows that one notice was opened, with the guard as its context.
  EXPECT_EQ(parts->noticeContexts, std::vector<Gtk::Widget*>{guard});
  engine.state.set(SyncState{});
  settle();
  EXPECT_FALSE(guard->receiveOnly());
  EXPECT_TRUE(page.control("chordNotation")->is_sensitive());
}

// The help section's buttons open the help browser, the manual and the tours panel through the
// help's seam, once the section's route has gone (two frames later).
TEST_F(SettingsDisplayTest, TheHelpSectionOpensTheHelpsEntries) {
  // The page is managed, so the scroller it is added to takes ownership and the test does not
  // delete it.
  auto* page = Gtk::make_managed<GeneralSettingsPage>(core::Container::global(), static_cast<int>(GeneralSection::help));
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->add(*page);
  base->pack_start(*scroller, true, true);
  window->show_all();
  settle();
  const std::vector<std::pair<const char*, const char*>> buttons = {
      {"openHelpBrowser", "browser"}, {"openManualPdf", "manual"}, {"openToursPanel", "tours"}};
  // Grows by one entry per button and is compared with the full record, so an entry opened twice
  // or in the wrong order fails as well.
  std::vector<std::string> expected;
  for (const auto& [control, opened] : buttons) {
    SCOPED_TRACE(control);
    auto* button = dynamic_cast<Gtk::Button*>(page->control(control));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->get_visible());
    button->clicked();
    expected.emplace_back(opened);
    settleUntil([&] { return parts->helpOpened.size() == expected.size(); });
    EXPECT_EQ(parts->helpOpened, expected);
  }
}

}  // namespace
}  // namespace qzv::settings
