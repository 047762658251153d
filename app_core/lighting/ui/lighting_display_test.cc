// The lighting page on a display: rows added through the sidebar open their editors, a scene
// previewed from its editor reaches a UDP listener on loopback, the stalled warnings, the output
// panel's fields and the cue picker; every control named.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "database/test_library.h"
#include "lighting/testing/artnet_peers.h"
#include "lighting/ui/dmx_cue_picker.h"
#include "lighting/ui/dmx_page.h"
#include "settings/persisted_flag.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/label_buttons.h"
#include "widgets/ui/display_test_support.h"
#include "tests/support/widget_tree.h"

namespace qzv::lighting {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

// Fixture of these tests: a temporary library and the services of the global container, with the
// output aimed at a UDP listener owned by the test. Order matters on both sides: the overrides are
// in place before a test builds widgets on the services, and the widgets are gone before the
// engine and the database close.
class LightingDisplayTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    // Sets up gtkmm's wrapper types without a Gtk::Main object. gtk_init_check then reports a
    // missing display by returning false, where gtk_init would end the process, so the test can be
    // skipped.
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Comes after the display check, so a skipped test leaves db_ empty; TearDown, which gtest
    // runs even after a skip, tells by that whether there is anything to shut down.
    TempLibraryTest::SetUp();
    auto& c = core::Container::global();
    c.override<database::LibraryDatabase>(db_);
    // Loopback only: the output never goes to the default broadcast in tests.
    c.get<settings::ArtNetOutputSettingsHolder>().setValue({"127.0.0.1", listener.port(), true, 0});
    // The provider is built from the container's own flag, settings, library and stall state, so
    // the widgets and the engine watch the same objects. What differs here is the connectivity
    // probe: a new fake for each call of the factory.
    c.override(std::make_shared<DmxEngineProvider>(
        c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled),
        c.get<settings::ArtNetOutputSettingsHolder>(), c.get<DmxLibrary>(), c.get<DmxOutputStalled>(),
        [] { return std::make_shared<testing::FakeConnectivityProbe>(); }, c.get<core::Clock>()));
  }
  void TearDown() override {
    // Destroying the window also deletes the managed widgets inside it, and with them their
    // watches, while the services they refer to still exist.
    window.reset();
    settle();
    if (!db_) return;
    auto& c = core::Container::global();
    core::runUntilComplete(c.get<DmxEngineProvider>().shutDown());
    auto& library = c.get<DmxLibrary>();
    // Lets the first load of the three lists finish before the database goes away. The result is
    // deliberately unchecked: a test may have closed the database itself, and the teardown has to
    // go on then too.
    waitFor([&] { return library.fixtures().state() && library.scenes().state() && library.chases().state(); });
    settle();
    TempLibraryTest::TearDown();
  }
  // Puts the content in an offscreen window, which then owns it if it is managed. The requested
  // 1200 by 900 gives the page its wide layout, and settling lets the allocation happen before a
  // test looks at sizes or visibility.
  void show(Gtk::Widget& content) {
    window = std::make_unique<Gtk::OffscreenWindow>();
    window->set_size_request(1200, 900);
    window->add(content);
    window->show_all();
    settle();
  }
  // Stores the feature flag and then waits for the provider to act on it. A test which expects
  // live output controls calls this before it builds the page; without it there is no engine.
  void enableLighting() {
    auto& c = core::Container::global();
    core::runUntilComplete(c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled).set(true));
    core::runUntilComplete(c.get<DmxEngineProvider>().settled());
  }

  // Constructed with the fixture, so its port is already known when SetUp writes the output
  // settings. Being declared before the window, it also outlives it.
  testing::UdpListener listener;
  std::unique_ptr<Gtk::OffscreenWindow> window;
};

TEST_F(LightingDisplayTest, RowsAddedInTheSidebarOpenTheirEditorsAndAPreviewReachesTheRig) {
  enableLighting();
  auto services = DmxPageServices::of(core::Container::global());
  auto* page = Gtk::make_managed<Gtk::Box>();
  auto* sidebar = Gtk::make_managed<DmxSidebar>(services);
  auto* area = Gtk::make_managed<DmxEditorArea>(services);
  page->pack_start(*sidebar, false, false);
  page->pack_start(*area, true, true);
  show(*page);
  EXPECT_EQ(area->placeholderText(), "Add a fixture, scene, or chase from the sidebar to start editing.");
  EXPECT_TRUE(sidebar->outputPanel().testButton().get_sensitive());

  // The row is written to the database first and its editor opens when the new selection arrives,
  // so the result of a click on an add button is waited for, not read at once.
  sidebar->addButton(DmxSelectionKind::fixture).clicked();
  ASSERT_TRUE(waitFor([&] { return area->fixtureEditor() != nullptr; }));
  EXPECT_EQ(sidebar->rows(DmxSelectionKind::fixture).size(), 1u);
  // A new fixture starts at channel 1 and has three channels, so its last one is 1 + 3 - 1 = 3.
  EXPECT_EQ(sidebar->rows(DmxSelectionKind::fixture)[0].subtitle, "U1 \u00b7 Ch 1\u20133");
  EXPECT_EQ(area->fixtureEditor()->roleBoxes().size(), 3u);
  widgets::testing::expectEveryControlNamed(*page);

  sidebar->addButton(DmxSelectionKind::scene).clicked();
  ASSERT_TRUE(waitFor([&] { return area->sceneEditor() != nullptr; }));
  auto* scene = area->sceneEditor();
  // The scene's sliders come from the fixtures' channels: one fixture of three channels gives
  // three sliders.
  ASSERT_TRUE(waitFor([&] { return scene->sliders().size() == 3; }));
  // The level's write and the scene's new list can come back while the slider's signal still
  // runs: the slider moved stays until the signal is done (the guard fails on GTK's notice of a
  // freed adjustment otherwise).
  auto& scenes = services.library.scenes();
  // Publishes a copy of the scene list, equal in content but a new object, from inside the
  // slider's own signal. The false connects the handler ahead of the default one instead of after
  // it, so the emission still has work to do on the slider when the list changes.
  scene->sliders()[0]->signal_value_changed().connect(
      [&scenes] { scenes.set(std::make_shared<const std::vector<DmxScene>>(*scenes.state())); }, false);
  scene->sliders()[0]->set_value(200);
  // One value for three sliders: a scene stores the channels that were moved, and the two
  // untouched ones stay absent instead of being written as 0. The library's copy is checked first,
  // then the editor's record, which follows it.
  ASSERT_TRUE(waitFor([&] {
    auto s = dmxSceneById(services.library, scene->record().id);
    return s && s->values.size() == 1;
  }));
  ASSERT_TRUE(waitFor([&] { return scene->record().values.size() == 1; }));
  widgets::testing::expectEveryControlNamed(*page);
  // The editors' toolbars hold the labelled toolbar buttons.
  ASSERT_NE(dynamic_cast<widgets::LabelledToolbarButton*>(&scene->previewButton()), nullptr);
  EXPECT_EQ(widgets::accessibleName(scene->previewButton()), "Preview");
  scene->previewButton().clicked();
  bool lit = false;
  // Reads whatever datagrams are waiting until one carries the level, so earlier frames with other
  // values do no harm. The size is tested first, which keeps the indexing within short packets.
  waitFor([&] {
    while (listener.pending() && !lit) {
      const auto d = listener.receive();
      // An Art-Net DMX packet is an 18-byte header and up to 512 levels, 530 bytes when full. Byte
      // 14 is the low byte of the universe, counted from 0 on the wire, so the fixture's U1 is
      // sent as 0; byte 18 is channel 1, the slider set to 200.
      lit = d.size() == 530 && d[14] == 0 && d[18] == 200;
    }
    return lit;
  });
  EXPECT_TRUE(lit);

  sidebar->addButton(DmxSelectionKind::chase).clicked();
  ASSERT_TRUE(waitFor([&] { return area->chaseEditor() != nullptr; }));
  auto* chase = area->chaseEditor();
  EXPECT_TRUE(chase->addStepButton().get_sensitive());
  for (Gtk::Button* b : {&chase->runButton(), &chase->stopButton(), &chase->addStepButton()})
    EXPECT_NE(dynamic_cast<widgets::LabelledToolbarButton*>(b), nullptr);
  EXPECT_FALSE(chase->runButton().get_sensitive());  // no step yet
  chase->addStepButton().clicked();
  // The run button depends on the stored steps, so it is read after the new step has come back as
  // a row.
  ASSERT_TRUE(waitFor([&] { return chase->stepRows().size() == 1; }));
  EXPECT_TRUE(chase->runButton().get_sensitive());
  EXPECT_EQ(sidebar->rows(DmxSelectionKind::chase)[0].subtitle, "1 step \u00b7 500 ms");
  widgets::testing::expectEveryControlNamed(*page);

  // Deleting the open row shows the welcome text again.
  sidebar->rows(DmxSelectionKind::chase)[0].remove->clicked();
  ASSERT_TRUE(waitFor([&] { return !area->placeholderText().empty(); }));
  // The editor and the list follow the deletion separately, so each has a wait of its own. The
  // rows are fetched anew instead of kept, since the list is rebuilt.
  EXPECT_TRUE(waitFor([&] { return sidebar->rows(DmxSelectionKind::chase).empty(); }));
}

using qzv::testing::findWidget;

// Gives a fixture, a scene and a chase the same id, so that code comparing ids without the kind
// would mark the wrong row or keep the wrong editor. The feature flag is left alone: editing works
// without an engine.
TEST_F(LightingDisplayTest, TheEditorPaneFollowsTheSelectionAndTheFixtureEditorWarns) {
  auto services = DmxPageServices::of(core::Container::global());
  auto& dao = services.library.dao();
  DmxFixturesCompanion f;
  f.id = std::string("same");
  f.name = std::string("Wash");
  f.universe = std::int64_t{1};
  // With four channels from 510 the fixture would take 510 to 513, one past the last channel of
  // the universe, 512.
  f.baseAddress = std::int64_t{510};
  f.channelCount = std::int64_t{4};
  f.channelMapJson = std::string("[]");
  core::runUntilComplete(dao.insertFixtureRow(f));
  DmxScenesCompanion sc;
  sc.id = std::string("same");
  sc.name = std::string("Warm");
  sc.valuesJson = std::string("{}");
  core::runUntilComplete(dao.insertSceneRow(sc));
  DmxChasesCompanion ch;
  ch.id = std::string("same");
  ch.name = std::string("Sweep");
  ch.stepTimeMs = std::int64_t{500};
  ch.stepsJson = std::string("[]");
  core::runUntilComplete(dao.insertChaseRow(ch));

  auto* page = Gtk::make_managed<Gtk::Box>();
  auto* sidebar = Gtk::make_managed<DmxSidebar>(services);
  auto* pane = Gtk::make_managed<LightingEditorPane>(services);
  page->pack_start(*sidebar, false, false);
  page->pack_start(*pane, true, true);
  show(*page);
  ASSERT_TRUE(waitFor([&] { return sidebar->rows(DmxSelectionKind::chase).size() == 1; }));
  EXPECT_EQ(pane->placeholderText(), "Add a fixture, scene, or chase from the sidebar to start editing.");
  EXPECT_NE(findWidget<LightBulbIcon>(*pane), nullptr);

  // A fixture running past the end of its universe: the warning with its icon and the way out.
  sidebar->rows(DmxSelectionKind::fixture)[0].select->clicked();
  ASSERT_TRUE(waitFor([&] { return pane->fixtureEditor() != nullptr; }));
  settle();
  EXPECT_TRUE(sidebar->rows(DmxSelectionKind::fixture)[0].selected);
  EXPECT_FALSE(sidebar->rows(DmxSelectionKind::scene)[0].selected);  // same id, other kind
  auto* fixture = pane->fixtureEditor();
  EXPECT_TRUE(fixture->overflowWarning().get_visible());
  EXPECT_TRUE(fixture->overflowWarning().icon().get_visible());
  EXPECT_EQ(fixture->overflowWarning().text(), "Channels overflow universe (max 512).");
  // The two warnings are independent: a single fixture has nothing to overlap with, however far it
  // overflows.
  EXPECT_FALSE(fixture->overlapWarning().get_visible());
  EXPECT_TRUE(fixture->nextFreeButton().get_visible());

  // The scene with the same id inherits its fade: the field is empty, disabled and hinted. An
  // editor replaced is deleted, with its watches of the library.
  const auto fixtureGone = widgets::testing::destroyedFlag(*fixture);
  // The flag is taken before this call because the fixture pointer dangles after it. The pane
  // switches within the call itself, so the checks that follow need no wait.
  selectDmxItem(services.selection, DmxSelectionKind::scene, "same");
  ASSERT_NE(pane->sceneEditor(), nullptr);
  EXPECT_EQ(pane->fixtureEditor(), nullptr);
  EXPECT_TRUE(*fixtureGone);
  settle();
  auto* scene = pane->sceneEditor();
  EXPECT_TRUE(scene->fadeHint().get_visible());
  EXPECT_FALSE(scene->fadeField().get_sensitive());
  // The hint's text is chosen at its allocation: wait for the one the laid-out page gives it.
  const auto hintFits = [&] {
    // Which wording fits depends on the display's font, so either is accepted.
    const std::string hint = scene->fadeHint().choice().text;
    return hint == "default" || hint == "def.";
  };
  EXPECT_TRUE(waitFor(hintFits)) << scene->fadeHint().choice().text;
  scene->inheritBox().set_active(false);
  // Unticking the box gives the scene a fade of its own, 500 ms, in a field that is empty while
  // the fade is inherited. The hint goes away with the inheritance.
  ASSERT_TRUE(waitFor([&] { return scene->record().fadeInMs == std::optional<std::int64_t>(500); }));
  EXPECT_FALSE(scene->fadeHint().get_visible());

  // Switching from the scene to the chase with the same id shows the chase editor; clearing the
  // selection gives the welcome view back.
  const auto sceneGone = widgets::testing::destroyedFlag(*scene);
  selectDmxItem(services.selection, DmxSelectionKind::chase, "same");
  ASSERT_NE(pane->chaseEditor(), nullptr);
  EXPECT_EQ(pane->sceneEditor(), nullptr);
  EXPECT_TRUE(*sceneGone);
  const auto chaseGone = widgets::testing::destroyedFlag(*pane->chaseEditor());
  clearDmxSelectionIf(services.selection, DmxSelectionKind::chase, "same");
  EXPECT_EQ(pane->chaseEditor(), nullptr);
  EXPECT_TRUE(*chaseGone);
  EXPECT_FALSE(pane->placeholderText().empty());
  widgets::testing::expectEveryControlNamed(*page);
}

TEST_F(LightingDisplayTest, AFailedCreateShowsAFailureNotice) {
  auto services = DmxPageServices::of(core::Container::global());
  // The sidebar's failure message appears on the overlay layer around it, so this test wraps the
  // sidebar in one.
  auto* layer = Gtk::make_managed<widgets::OverlayLayer>();
  auto* sidebar = Gtk::make_managed<DmxSidebar>(services);
  layer->add(*sidebar);
  show(*layer);
  // Waits for the first load, so that what fails after the close is the create and not the reading
  // of the list.
  ASSERT_TRUE(waitFor([&] { return services.library.fixtures().state() != nullptr; }));
  core::runUntilComplete(db_->close());  // every write fails from here on
  sidebar->addButton(DmxSelectionKind::fixture).clicked();
  ASSERT_TRUE(waitFor([&] { return layer->snackBarShown(); }));
  EXPECT_EQ(layer->snackBarText(), "The change could not be saved. Please try again.");
  // A create that fails must leave the selection empty; otherwise the pane would try to open a row
  // that does not exist.
  EXPECT_EQ(services.selection.state(), std::nullopt);
}

TEST_F(LightingDisplayTest, TheStalledBannerClosesUntilTheNextStallAndTheNoticeIgnoresClosing) {
  auto& c = core::Container::global();
  auto& stalled = c.get<DmxOutputStalled>();
  auto& settingsHolder = c.get<settings::ArtNetOutputSettingsHolder>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // Both forms get the same settings, stall and dismissal objects, so the closing below reaches
  // the notice too and the difference seen comes from the form alone.
  auto* banner = Gtk::make_managed<DmxOutputStalledWarning>(settingsHolder, stalled, c.get<DmxStallBannerDismissed>(),
                                                             DmxOutputStalledWarning::Form::banner);
  auto* notice = Gtk::make_managed<DmxOutputStalledWarning>(settingsHolder, stalled, c.get<DmxStallBannerDismissed>(),
                                                             DmxOutputStalledWarning::Form::notice);
  box->pack_start(*banner, false, false);
  box->pack_start(*notice, false, false);
  show(*box);
  // The window has just called show_all on the tree, so this also checks that a warning stays
  // hidden through that while nothing is stalled.
  EXPECT_FALSE(banner->get_visible());
  stalled.set(true);
  EXPECT_TRUE(banner->get_visible());
  EXPECT_TRUE(notice->get_visible());
  widgets::testing::expectEveryControlNamed(*box);
  banner->closeButton().clicked();
  EXPECT_FALSE(banner->get_visible());
  EXPECT_TRUE(notice->get_visible());
  // The two changes follow each other without a turn of the main loop, so the dismissal has to be
  // dropped within the first call. If it were reset later, the second stall would find the banner
  // still closed.
  stalled.set(false);
  stalled.set(true);
  EXPECT_TRUE(banner->get_visible());  // a new stall shows it again
  banner->turnOffButton().clicked();
  ASSERT_TRUE(waitFor([&] { return !settingsHolder.state().outputEnabled; }));
  // The stall is still set here: switching the output off is enough to hide both forms.
  EXPECT_FALSE(banner->get_visible());
  EXPECT_FALSE(notice->get_visible());
}

TEST_F(LightingDisplayTest, TheOutputPanelClampsTrimsAndIgnoresWhatItCannotRead) {
  auto services = DmxPageServices::of(core::Container::global());
  auto* panel = Gtk::make_managed<ArtNetOutputPanel>(services);
  show(*panel);
  EXPECT_FALSE(panel->testButton().get_sensitive());  // no engine while the feature is off
  EXPECT_FALSE(panel->blackoutButton().get_sensitive());
  EXPECT_TRUE(panel->outputSwitch().get_sensitive());
  widgets::testing::expectEveryControlNamed(*panel);
  auto& s = services.settings;
  // One below the lowest port is raised to 1, and the field is rewritten to show what was stored.
  // Likewise 65536 becomes 65535 further down.
  panel->portField().set_text("0");
  settle();
  EXPECT_EQ(s.state().port, 1);
  EXPECT_EQ(panel->portField().get_text(), "1");
  panel->portField().set_text("65536");
  settle();
  EXPECT_EQ(s.state().port, 65535);
  panel->fadeField().set_text("-5");
  settle();
  EXPECT_EQ(s.state().defaultFadeMs, 0);
  panel->fadeField().set_text("100000");
  settle();
  EXPECT_EQ(s.state().defaultFadeMs, 60000);
  // An empty field is not read as 0: the stored fade stays at the 60000 left by the step before.
  panel->fadeField().set_text("");
  settle();
  EXPECT_EQ(s.state().defaultFadeMs, 60000);
  panel->addressField().set_text("  10.0.0.5 ");
  settle();
  EXPECT_EQ(s.state().destinationIp, "10.0.0.5");
  EXPECT_EQ(panel->addressField().get_text(), "10.0.0.5");
  panel->outputSwitch().set_active(false);
  settle();
  EXPECT_FALSE(s.state().outputEnabled);
  // The window is wide here, so address and port stand side by side and the address keeps its full
  // font size of 12.
  EXPECT_FALSE(panel->targetStacked());
  EXPECT_EQ(panel->addressFontSize(), 12);

  // A narrow sidebar stacks the address over the port.
  Gtk::OffscreenWindow narrow;
  // A second panel on the same settings, in a window requested at 150 wide with its height left to
  // the content. The window is a local, so both are gone before TearDown closes the services.
  auto* small = Gtk::make_managed<ArtNetOutputPanel>(services);
  narrow.set_size_request(150, -1);
  narrow.add(*small);
  narrow.show_all();
  // The stacking follows from the width the panel is allocated, which is not known until the main
  // loop has laid it out.
  EXPECT_TRUE(waitFor([&] { return small->targetStacked(); }));
}

TEST_F(LightingDisplayTest, TheCuePickerMarksTheCurrentCueOfItsOwnKindAndReturnsThePick) {
  auto& library = core::Container::global().get<DmxLibrary>();
  DmxScenesCompanion sc;
  sc.id = std::string("same");
  sc.name = std::string("Warm");
  sc.valuesJson = std::string("{}");
  core::runUntilComplete(library.dao().insertSceneRow(sc));
  DmxChasesCompanion ch;
  ch.id = std::string("same");
  ch.name = std::string("Sweep");
  ch.stepTimeMs = std::int64_t{500};
  ch.stepsJson = std::string("[]");
  core::runUntilComplete(library.dao().insertChaseRow(ch));
  // The picker is built from the library's loaded lists, so the inserted chase has to have arrived
  // there first.
  ASSERT_TRUE(waitFor([&] { return library.chases().state() && library.chases().state()->size() == 1; }));

  DmxCuePicker picker(library, DmxCueRef{DmxCueKind::chase, "same"});
  settle();
  const auto& rows = picker.rows();
  // Three rows: one for no cue, then the scene, then the chase. The scene and the chase share an
  // id, so marking the current one takes the kind as well.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].selected);  // none
  EXPECT_FALSE(rows[1].selected);  // the scene with the same id
  EXPECT_TRUE(rows[2].selected);
  widgets::testing::expectEveryControlNamed(*picker.get_content_area());
  rows[1].button->clicked();
  EXPECT_EQ(picker.picked(), (DmxCuePick{false, DmxCueRef{DmxCueKind::scene, "same"}}));

  // A cue whose scene is gone marks nothing, not even the row for no cue, so a dangling reference
  // does not look like a deliberate empty choice.
  DmxCuePicker dangling(library, DmxCueRef{DmxCueKind::scene, "deleted"});
  settle();
  for (const auto& row : dangling.rows()) EXPECT_FALSE(row.selected) << row.label;
  dangling.rows()[0].button->clicked();
  // Choosing no cue is a pick in its own right: true with an empty cue, against false with a
  // reference for a scene or chase.
  EXPECT_EQ(dangling.picked(), (DmxCuePick{true, std::nullopt}));
}

}  // namespace
}  // namespace qzv::lighting
