// Panels and labels as they are drawn, read from the pixels of their window: the status bar's
// play button and transposition steps, the settings' labels and section headers and the format
// sidebar's section titles meet WCAG AA against what is drawn behind them in all sixteen themes
// (switched while they are shown); the format sidebar's closed sections leave no gap and its
// playback page draws its panel; the chords tab shows its side column with the training buttons;
// the progression builder opens at its size with its option chips side by side. Each test writes
// PNGs of what it looked at into the build tree's screens/ folder.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/window.h>

#include "audio/ui/playback_timing_panel.h"
#include "chords/ui/chord_library_screen.h"
#include "chords/ui/chords_tab.h"
#include "chords/ui/training/progression_builder_dialog.h"
#include "chords/ui/training/side_panels.h"
#include "core/container.h"
#include "drawn_pixels.h"
#include "library_display_test.h"
#include "settings/color_theme.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_data.h"
#include "settings/ui/settings_rows.h"
#include "song_view/ui/format_sidebar/format_sidebar.h"
#include "song_view/ui/format_sidebar/format_sidebar_section.h"
#include "song_view/ui/status_bar.h"
#include "song_view/ui/theater_controls.h"
#include "settings/navigation_state.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/setting_fields.h"
#include "widgets/ui/theme_service.h"
#include "tests/support/widget_tree.h"

namespace qzv::song_view {
namespace {

using qzv::testing::findWidget;

// The first label under `root` whose text starts with `text`.
Gtk::Label* labelStartingWith(Gtk::Widget& root, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text().raw().rfind(text, 0) == 0) return label;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Label* hit = labelStartingWith(*child, text)) return hit;
    }
  }
  return nullptr;
}

// Where `widget` lies in its window.
Gdk::Rectangle placeInWindow(Gtk::Widget& widget) {
  int x = 0, y = 0;
  widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
  return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

class DrawnPanelsDisplayTest : public testing::LibraryDisplayTest {
 protected:
  void SetUp() override {
    LibraryDisplayTest::SetUp();
    if (IsSkipped()) return;
    core::runUntilComplete(db_->run([](database::Connection& c) {
      c.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('a', 'Morning Song', 'Band', '[G]Sun is [D]up');");
    }));
    auto& theme = widgets::themeService();
    theme.setAnimationDuration(std::chrono::milliseconds(0));
    theme.installOnScreen();
  }
  void TearDown() override {
    useTheme(settings::lightThemeList().front().id, false);
    LibraryDisplayTest::TearDown();
  }
  static void useTheme(const std::string& id, bool dark) {
    widgets::themeService().setThemes(settings::buildAppThemes(dark ? std::nullopt : std::optional<std::string>(id),
                                                               dark ? std::optional<std::string>(id) : std::nullopt,
                                                               dark ? settings::ThemeMode::dark : settings::ThemeMode::light));
  }
  Gtk::Window& window(int width, int height) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(width, height);
    return *window_;
  }
};

// Text at 4.5:1, icons and the transposition's step signs (graphics) at 3:1, from the drawn
// pixels; the window is built once in the first theme and follows every change of theme. (The
// transposition's reset shows 0 disabled: an inactive control has no contrast to meet.)
TEST_F(DrawnPanelsDisplayTest, TextAndIconsMeetAaAgainstWhatIsDrawnInEveryTheme) {
  core::Container::global().get<settings::MainTabHolder>().selectTab(settings::TabType::songs);
  useTheme(settings::lightThemeList().front().id, false);
  auto& win = window(900, 520);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* bar = Gtk::make_managed<StatusBar>(core::Container::global());
  column->pack_start(*bar, Gtk::PACK_SHRINK);
  auto* header = Gtk::make_managed<settings::SettingsSectionHeader>(std::vector<std::string>{"General settings"});
  column->pack_start(*header, Gtk::PACK_SHRINK);
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  combo->append("Dark");
  combo->set_active(0);
  auto* row = Gtk::make_managed<settings::SettingsRow>(settings::SettingsRow::Texts{.label = "Theme"}, *combo);
  column->pack_start(*row, Gtk::PACK_SHRINK);
  auto* switchRow = Gtk::make_managed<settings::SwitchSettingRow>("Show main menu", "Shows the menu bar", true,
                                                                  [](bool) {});
  column->pack_start(*switchRow, Gtk::PACK_SHRINK);
  auto* sectionBody = Gtk::make_managed<Gtk::Label>("body");
  auto* section = Gtk::make_managed<widgets::SettingsSection>("document-edit-symbolic", "EDITING", *sectionBody, false,
                                                              [](bool) {});
  column->pack_start(*section, Gtk::PACK_SHRINK);
  auto* formatContent = Gtk::make_managed<Gtk::Label>("content");
  auto* formatSection = Gtk::make_managed<FormatSidebarSection>(core::Container::global().get<settings::PreferencesNotifier>(), "fonts", std::vector<std::string>{"Fonts"}, *formatContent);
  column->pack_start(*formatSection, Gtk::PACK_SHRINK);
  // Muted captions, body texts and a text button, on the page and on the two panels.
  auto styled = [](const char* text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->get_style_context()->add_class(cssClass);
    return label;
  };
  std::vector<std::pair<std::string, Gtk::Widget*>> themedTexts;
  for (const char* surface : {"", "qzv-panel", "qzv-panel-raised"}) {
    auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    if (*surface) strip->get_style_context()->add_class(surface);
    const std::string where = *surface ? surface : "page";
    for (const char* cssClass : {"qzv-muted", "dim-label", "qzv-body-text", "qzv-small-body"}) {
      Gtk::Label* label = styled("Muted caption 12", cssClass);
      strip->pack_start(*label, Gtk::PACK_SHRINK);
      themedTexts.emplace_back(where + " " + cssClass, label);
    }
    auto* button = Gtk::make_managed<Gtk::Button>("Text button");
    strip->pack_start(*button, Gtk::PACK_SHRINK);
    themedTexts.emplace_back(where + " text button", button->get_child());
    column->pack_start(*strip, Gtk::PACK_SHRINK);
  }
  win.add(*column);
  win.show_all();
  select("a");
  settle();
  ASSERT_NE(bar->strip(), nullptr);
  auto& strip = *bar->strip();
  ASSERT_TRUE(strip.playPauseButton().get_mapped());
  Gtk::Widget* playIcon = strip.playPauseButton().get_child();
  ASSERT_NE(playIcon, nullptr);
  auto& flat = strip.keyPicker().flatButton();
  auto& sharp = strip.keyPicker().sharpButton();
  // The texts themselves, not the icons beside them.
  ASSERT_NE(section->get_label_widget(), nullptr);
  Gtk::Widget* sectionTitle = findWidget<Gtk::Label>(*section->get_label_widget());
  ASSERT_NE(sectionTitle, nullptr);
  Gtk::Widget* formatTitle = findWidget<widgets::FittingLabel>(formatSection->header());
  ASSERT_NE(formatTitle, nullptr);
  // The section title is one line high: its letters are spaced by the style, not by a Pango
  // attribute (which makes a label ask for two lines).
  auto textHeight = [](Gtk::Widget& label, const std::string& markup) {
    auto layout = label.create_pango_layout("");
    layout->set_markup(markup);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return height;
  };
  EXPECT_LT(sectionTitle->get_allocated_height(),
            textHeight(*sectionTitle, "<span size=\"small\" weight=\"bold\">Ag\nAg</span>"));
  // The key stepper's signs are set a size above the bar's texts.
  auto inkHeight = [](const Gtk::Widget& label) {
    int width = 0, height = 0;
    const_cast<Gtk::Label&>(dynamic_cast<const Gtk::Label&>(label)).get_layout()->get_pixel_size(width, height);
    return height;
  };
  EXPECT_GE(inkHeight(*sharp.get_child()), inkHeight(strip.totalLabel()) * 7 / 5);

  struct Item {
    const char* name;
    Gtk::Widget* widget;
    double needed;
  };
  std::vector<Item> items = {{"play/pause icon", playIcon, 3.0},
                        {"flat", flat.get_child(), 4.5},
                        {"sharp", sharp.get_child(), 4.5},
                        {"transposition steps at 0", strip.keyPicker().offsetButton().get_child(), 4.5},
                        {"song length", const_cast<Gtk::Label*>(&strip.totalLabel()), 4.5},
                        {"settings section header", header, 4.5},
                        {"settings row label", &row->label(), 4.5},
                        {"switch row", switchRow, 4.5},
                        {"settings section title", sectionTitle, 4.5},
                        {"format section title", formatTitle, 4.5}};
  for (const auto& [name, widget] : themedTexts) items.push_back({name.c_str(), widget, 4.5});
  std::vector<std::pair<settings::ColorTheme, bool>> themes;
  for (const auto& t : settings::lightThemeList()) themes.emplace_back(t, false);
  for (const auto& t : settings::darkThemeList()) themes.emplace_back(t, true);
  ASSERT_EQ(themes.size(), 16u);
  bool savedLight = false, savedDark = false;
  for (const auto& [theme, dark] : themes) {
    SCOPED_TRACE(theme.id);
    useTheme(theme.id, dark);
    settleFrames(120);
    for (const Item& item : items) {
      SCOPED_TRACE(item.name);
      ASSERT_TRUE(item.widget->get_mapped());
      const testing::DrawnContrast c = testing::drawnContrast(*item.widget);
      EXPECT_GE(c.ratio, item.needed) << std::hex << "ink " << c.ink << " on " << c.background;
    }
    if (!(dark ? savedDark : savedLight)) {
      testing::saveScreen(win, dark ? "drawn_contrast_dark" : "drawn_contrast_light");
      (dark ? savedDark : savedLight) = true;
    }
  }
}

// A closed section is its header alone; the playback page shows its panel once placed in it,
// as the program places it (after the sidebar has shown its own parts).
TEST_F(DrawnPanelsDisplayTest, TheFormatSidebarDrawsItsSectionsAndItsPlaybackPage) {
  core::runUntilComplete(core::Container::global().get<settings::PreferencesNotifier>().setFormatSections(std::nullopt, {}));
  auto& win = window(320, 760);
  auto* sidebar = Gtk::make_managed<FormatSidebar>(core::Container::global());
  win.add(*sidebar);
  win.show_all();
  sidebar->playbackSlot().pack_start(*Gtk::make_managed<audio::ui::PlaybackTimingPanel>(core::Container::global()), Gtk::PACK_SHRINK);
  select("a");
  settle();
  FormatSidebarSection* appearance = sidebar->section("appearance");
  FormatSidebarSection* visibility = sidebar->section("chord-diagrams");  // the next one
  ASSERT_NE(appearance, nullptr);
  ASSERT_NE(visibility, nullptr);
  // Closed: the next header follows right under this one (its header and its 6 px close it).
  const int headerHeight = appearance->header().get_allocated_height();
  EXPECT_LE(appearance->get_allocated_height(), headerHeight + 1);
  EXPECT_LE(placeInWindow(*visibility).get_y() - placeInWindow(*appearance).get_y(), headerHeight + 6 + 1);
  testing::saveScreen(win, "format_sidebar_closed");
  core::runUntilComplete(
      core::Container::global().get<settings::PreferencesNotifier>().setFormatSections(std::string("appearance"), {}));
  settleFrames(300);
  EXPECT_GT(appearance->get_allocated_height(), headerHeight + 40);
  testing::saveScreen(win, "format_sidebar_appearance");

  sidebar->tabs().set_current_page(1);
  settleFrames(500);
  auto* panel = findWidget<audio::ui::PlaybackTimingPanel>(sidebar->playbackSlot());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->get_mapped());
  EXPECT_GT(panel->get_allocated_height(), 100);
  EXPECT_GE(testing::drawnContrast(*panel).ratio, 4.5);  // its texts and fields are drawn
  testing::saveScreen(win, "format_sidebar_playback");
  core::runUntilComplete(core::Container::global().get<settings::PreferencesNotifier>().setFormatSections(std::nullopt, {}));
}

// The side column (chords of the key, substitutions, the two training buttons) beside the
// diagrams at the default window's centre width, and above them in a narrow one.
TEST_F(DrawnPanelsDisplayTest, TheChordsTabShowsItsSideColumn) {
  auto& win = window(940, 700);
  win.add(*chords::buildChordsTab(core::Container::global()));
  win.show_all();
  settleFrames(300);
  auto* side = findWidget<chords::ChordsTabSidePanel>(win);
  ASSERT_NE(side, nullptr);
  ASSERT_TRUE(side->get_mapped());
  const Gdk::Rectangle window(0, 0, win.get_allocated_width(), win.get_allocated_height());
  for (Gtk::Widget* button : {static_cast<Gtk::Widget*>(&side->builderButton()), static_cast<Gtk::Widget*>(&side->flashcardsButton())}) {
    ASSERT_TRUE(button->get_mapped());
    const Gdk::Rectangle place = placeInWindow(*button);
    EXPECT_GE(place.get_x(), 0);
    EXPECT_LE(place.get_x() + place.get_width(), window.get_width());
    EXPECT_LE(place.get_y() + place.get_height(), window.get_height());
    EXPECT_GE(testing::drawnContrast(*button, 2).ratio, 3.0);
  }
  EXPECT_TRUE(side->diatonic().get_mapped());
  testing::saveScreen(win, "chords_tab");
  // Narrow (under 580): the side column moves above the diagrams and shows there as well.
  auto* screen = findWidget<chords::ChordLibraryScreen>(win);
  ASSERT_NE(screen, nullptr);
  screen->layoutFor(500);
  EXPECT_FALSE(screen->layout().wide);
  EXPECT_TRUE(side->is_visible());
  EXPECT_TRUE(side->builderButton().is_visible());
}

// The stage's zoom and margin pills are dark with white icons over the sheet, not the theme's
// buttons.
TEST_F(DrawnPanelsDisplayTest, TheTheaterPillsAreDarkWithWhiteIcons) {
  auto& win = window(560, 200);
  auto* pills = Gtk::make_managed<TheaterZoomAndMargin>(core::Container::global());
  pills->set_halign(Gtk::ALIGN_START);
  pills->set_valign(Gtk::ALIGN_END);
  win.add(*pills);
  win.show_all();
  settleFrames(20);
  for (DisplayValueStepper* stepper : {&pills->zoom(), &pills->margin()}) {
    ASSERT_TRUE(stepper->toggleButton().get_mapped());
    const testing::DrawnContrast c = testing::drawnContrast(stepper->toggleButton(), 2);
    EXPECT_LT(std::max({core::redOf(c.background), core::greenOf(c.background), core::blueOf(c.background)}), 0x70);
    EXPECT_GE(c.ratio, 4.5);
    EXPECT_GT(std::min({core::redOf(c.ink), core::greenOf(c.ink), core::blueOf(c.ink)}), 0xC0);
  }
  testing::saveScreen(win, "theater_pills");
  // Opened by a tap, a stepper is the kit's adjustment bar on the same dark pill: the margin at 0
  // has its minus disabled.
  auto& margin = pills->margin();
  margin.toggleButton().clicked();
  settleFrames(400);
  ASSERT_TRUE(margin.bar().get_mapped());
  EXPECT_FALSE(margin.toggleButton().get_mapped());
  EXPECT_FALSE(margin.decreaseButton().get_sensitive());
  EXPECT_TRUE(margin.increaseButton().get_sensitive());
  EXPECT_EQ(margin.bar().valueLabelText(), "0px");
  const testing::DrawnContrast plus = testing::drawnContrast(margin.increaseButton(), 2);
  EXPECT_LT(std::max({core::redOf(plus.background), core::greenOf(plus.background), core::blueOf(plus.background)}),
            0x70);
  EXPECT_GE(plus.ratio, 4.5);
  widgets::testing::expectEveryControlNamed(win);
  testing::saveScreen(win, "theater_pills_open");
  margin.pressedOutside();
  settleFrames(400);
  EXPECT_TRUE(margin.toggleButton().get_mapped());
}

// The builder asks for its size once its window holds it, and its chips share their lines.
TEST_F(DrawnPanelsDisplayTest, TheProgressionBuilderOpensAtItsSizeWithItsOptionsInView) {
  auto& win = window(100, 100);
  auto* view = Gtk::make_managed<chords::ProgressionBuilderView>(core::Container::global(), [] {});
  win.add(*view);
  win.show_all();
  settleFrames(200);
  const int screenWidth = win.get_screen()->get_width(), screenHeight = win.get_screen()->get_height();
  EXPECT_GE(win.get_allocated_width(), chords::progressionBuilderWidth(1, screenWidth));
  EXPECT_GE(win.get_allocated_height(), chords::progressionBuilderHeight(screenHeight));
  for (auto* row : {&view->options().genreChips(), &view->options().moodChips()}) {
    ASSERT_GE(row->chips().size(), 2u);
    EXPECT_EQ(placeInWindow(*row->chips()[0]).get_y(), placeInWindow(*row->chips()[1]).get_y());
  }
  EXPECT_TRUE(view->options().generateButton().get_mapped());
  testing::saveScreen(win, "progression_builder");
  // The empty progression's hint reads at AA (it was the on-surface colour at 60 %), here in the
  // two themes whose page leaves the least room.
  Gtk::Label* hint = labelStartingWith(*view, "Add chords to build");
  ASSERT_NE(hint, nullptr);
  for (const char* id : {"solarizedLight", "everforestLight"}) {
    SCOPED_TRACE(id);
    useTheme(id, false);
    view->options().chorusBox().set_active(!view->options().chorusBox().get_active());  // rebuilt in this theme
    view->options().chorusBox().set_active(!view->options().chorusBox().get_active());
    settleFrames(150);
    hint = labelStartingWith(*view, "Add chords to build");
    ASSERT_NE(hint, nullptr);
    EXPECT_GE(testing::drawnContrast(*hint).ratio, 4.5);
  }
}

}  // namespace
}  // namespace qzv::song_view
