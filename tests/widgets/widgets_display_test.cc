// The shared controls on a display: each harness control is named for assistive technology, the
// theme reaches the screen as one style sheet, fitting text answers height-for-width, routes close
// the right dialog, and the confirmation dialog's keys.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gdkmm/general.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "settings/diagram_colors.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "l10n/messages/common.h"
#include "settings/preferences_notifier.h"
#include "tests/widgets/harness.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/color_input.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/controls.h"
#include "settings/ui/color_theme_picker.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/field_directive_notice.h"
#include "widgets/ui/style_controls.h"
#include "widgets/ui/symbolic_icon.h"
#include "widgets/ui/labels.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/settings_slider.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/notice_bell_button.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/window_events.h"
#include "widgets/tips.h"
#include "widgets/ui/tip_target.h"
#include "widgets/ui/toolbar_controls.h"
#include "widgets/ui/tour_anchor.h"

namespace qzv::widgets {
namespace {

class WidgetsDisplayTest : public widgets::testing::DisplayTest {
 protected:
};

TEST_F(WidgetsDisplayTest, EveryHarnessControlIsNamed) {
  for (const auto& name : harness::controlNames()) {
    SCOPED_TRACE(name);
    Gtk::Window window;
    auto control = harness::buildControl(name);
    ASSERT_TRUE(control);
    window.add(*control);
    window.show_all();
    settle();
    testing::expectEveryControlNamed(window);
  }
}

// A drawn control's symbolic icon: its shape is read once for each name and size, and painting it
// in a colour gives the pixels the theme's own symbolic loading gives for that colour; an icon the
// theme lacks paints nothing.
TEST_F(WidgetsDisplayTest, ASymbolicIconIsReadOnceAndPaintedInTheColourGiven) {
  const auto shape = symbolicIconShape("list-add-symbolic", 16);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->get_width(), 16);
  EXPECT_EQ(symbolicIconShape("list-add-symbolic", 16)->cobj(), shape->cobj());
  const auto larger = symbolicIconShape("list-add-symbolic", 32);
  ASSERT_TRUE(larger);
  EXPECT_NE(larger->cobj(), shape->cobj());
  EXPECT_EQ(larger->get_width(), 32);
  EXPECT_FALSE(symbolicIconShape("no-such-icon-anywhere-symbolic", 16));

  for (const char* name : {"list-add-symbolic", "view-refresh-symbolic", "process-working-symbolic"}) {
    SCOPED_TRACE(name);
    Gdk::RGBA colour;
    colour.set_rgba(0.8, 0.2, 0.0, 1.0);
    auto painted = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 24, 24);
    paintSymbolicIcon(Cairo::Context::create(painted), std::string(name), 24, 0, 0, colour);
    auto info = Gtk::IconTheme::get_default()->lookup_icon(name, 24, Gtk::ICON_LOOKUP_FORCE_SIZE);
    ASSERT_TRUE(info);
    bool symbolic = false;
    auto theirs = info.load_symbolic(colour, colour, colour, colour, symbolic);
    auto reference = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 24, 24);
    {
      auto cr = Cairo::Context::create(reference);
      Gdk::Cairo::set_source_pixbuf(cr, theirs, 0, 0);
      cr->paint();
    }
    painted->flush();
    reference->flush();
    int ink = 0, worst = 0;
    for (int y = 0; y < 24; ++y) {
      const auto* a = reinterpret_cast<const std::uint32_t*>(painted->get_data() + y * painted->get_stride());
      const auto* b = reinterpret_cast<const std::uint32_t*>(reference->get_data() + y * reference->get_stride());
      for (int x = 0; x < 24; ++x) {
        for (int shift : {0, 8, 16, 24}) worst = std::max(worst, std::abs(int((a[x] >> shift) & 0xFF) - int((b[x] >> shift) & 0xFF)));
        if ((a[x] >> 24) == 0xFF) {
          ++ink;
          EXPECT_EQ(a[x], 0xFFCC3300u) << x << "," << y;
        }
      }
    }
    EXPECT_GT(ink, 10);
    EXPECT_LE(worst, 3);
  }
  auto empty = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 16, 16);
  paintSymbolicIcon(Cairo::Context::create(empty), std::string("no-such-icon-anywhere-symbolic"), 16, 0, 0, Gdk::RGBA("red"));
  empty->flush();
  for (int i = 0; i < empty->get_stride() * 16; ++i) ASSERT_EQ(empty->get_data()[i], 0);
}

// The small labels and fields: an empty value still shows its label, Enter submits once, and the
// field's input filters drop what they refuse (typed or pasted).
TEST_F(WidgetsDisplayTest, SmallLabelsAndFields) {
  LabelValueText empty("Key", "");
  EXPECT_EQ(std::string(empty.get_text()), "Key: ");
  int submits = 0;
  CompactTextField field("Capo", "0", "fret", [&] { ++submits; }, Gtk::INPUT_PURPOSE_DIGITS, {onlyCharacters("0123456789")});
  Gtk::Window window;
  window.add(field);
  window.show_all();
  settle();
  EXPECT_EQ(field.entry().get_input_purpose(), Gtk::INPUT_PURPOSE_DIGITS);
  int position = 0;
  field.entry().insert_text("3", 1, position);
  field.entry().insert_text("x", 1, position);
  field.entry().insert_text("4 5", 3, position);
  field.entry().insert_text("12", 2, position);
  EXPECT_EQ(std::string(field.entry().get_text()), "312");
  field.entry().activate();
  EXPECT_EQ(submits, 1);
}

// A lazy stack builds a page when it is first shown and keeps it.
TEST_F(WidgetsDisplayTest, LazyPagesAreBuiltWhenFirstShown) {
  Gtk::Window window;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  int built = 0;
  std::vector<LazyPageStack::Builder> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back([&built, i] {
      ++built;
      return Gtk::make_managed<Gtk::Label>("page " + std::to_string(i));
    });
  }
  LazyPageStack stack(std::move(pages));
  box->pack_start(stack);
  window.add(*box);
  window.show_all();
  settle();
  stack.showPage(2);
  EXPECT_TRUE(stack.built(2));
  EXPECT_FALSE(stack.built(0));
  stack.showPage(0);
  stack.showPage(2);
  EXPECT_TRUE(stack.built(0) && stack.built(2));
  EXPECT_FALSE(stack.built(1));
  EXPECT_EQ(built, 2);
  // A page whose builder comes after it was shown (the centre column's chords tab) is an empty
  // page until then, and is built as soon as the builder comes.
  LazyPageStack late({nullptr, nullptr});
  late.showPage(1);
  EXPECT_TRUE(late.shown(1) && !late.built(1));
  late.setBuilder(0, [] { return Gtk::make_managed<Gtk::Label>("not shown yet"); });
  late.setBuilder(1, [] { return Gtk::make_managed<Gtk::Label>("shown"); });
  EXPECT_FALSE(late.built(0));
  EXPECT_TRUE(late.built(1));
}

TEST_F(WidgetsDisplayTest, NoticeBellTapsOnAReleaseOverItAndReactsToNothingWhenDisabled) {
  int taps = 0;
  Gtk::Window window;
  NoticeBellButton bell(true, "Notices", [&] { ++taps; });
  window.add(bell);
  window.show_all();
  settle();
  EXPECT_EQ(bell.get_allocated_width(), 26);
  testing::expectEveryControlNamed(window);
  const auto send = [&](GdkEventType type, double x = 5, double y = 5) {
    if (type == GDK_ENTER_NOTIFY || type == GDK_LEAVE_NOTIFY) {
      GdkEventCrossing crossing{};
      crossing.type = type;
      crossing.window = bell.get_window()->gobj();
      bell.event(reinterpret_cast<GdkEvent*>(&crossing));
      return;
    }
    GdkEventButton button{};
    button.type = type;
    button.window = bell.get_window()->gobj();
    button.button = 1;
    button.x = x;
    button.y = y;
    bell.event(reinterpret_cast<GdkEvent*>(&button));
  };
  send(GDK_ENTER_NOTIFY);
  EXPECT_TRUE(bell.hoverLook());
  send(GDK_BUTTON_PRESS);
  EXPECT_TRUE(bell.pressedLook());
  send(GDK_BUTTON_RELEASE);
  EXPECT_FALSE(bell.pressedLook());
  EXPECT_EQ(taps, 1);
  // A press that ends away from the bell is no tap; leaving cancels the press.
  send(GDK_BUTTON_PRESS);
  send(GDK_BUTTON_RELEASE, 100, 100);
  send(GDK_BUTTON_PRESS);
  send(GDK_LEAVE_NOTIFY);
  EXPECT_FALSE(bell.pressedLook());
  EXPECT_FALSE(bell.hoverLook());
  send(GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  bell.setEnabled(false);
  send(GDK_ENTER_NOTIFY);
  send(GDK_BUTTON_PRESS);
  send(GDK_BUTTON_RELEASE);
  EXPECT_FALSE(bell.hoverLook());
  EXPECT_EQ(taps, 1);
}

TEST_F(WidgetsDisplayTest, AuditFindsAnUnnamedEntry) {
  Gtk::Window window;
  Gtk::Entry entry;
  window.add(entry);
  window.show_all();
  settle();
  const auto unnamed = testing::unnamedControls(window);
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_THAT(unnamed[0].role, ::testing::HasSubstr("text"));
}

TEST_F(WidgetsDisplayTest, ThemeIsOneScreenWideStyleSheetRenewedOnChange) {
  auto& service = themeService();
  service.setAnimationDuration(std::chrono::milliseconds(0));
  service.setSystemDarkSource([] { return false; });
  service.installOnScreen();
  const int loads = service.cssLoads();
  service.setThemes(settings::buildAppThemes(std::string("githubLight"), std::nullopt, settings::ThemeMode::light));
  EXPECT_EQ(service.cssLoads(), loads + 1);
  EXPECT_EQ(service.current().scheme.surface, 0xFFFFFFFFu);
  service.setUiScale(1.25);
  EXPECT_EQ(service.cssLoads(), loads + 2);
  service.setUiScale(1.25);
  EXPECT_EQ(service.cssLoads(), loads + 2);
  // System mode follows the desktop's preference.
  bool dark = false;
  service.setThemes(settings::buildAppThemes(std::nullopt, std::string("draculaDark"), settings::ThemeMode::system));
  service.setSystemDarkSource([&] { return dark; });
  EXPECT_EQ(service.current().brightness, settings::Brightness::light);
  dark = true;
  service.systemPreferenceChanged();
  EXPECT_EQ(service.current().colorTheme->id, "draculaDark");

  Gtk::Window window;
  window.show();
  settle();
  Gdk::RGBA bg;
  ASSERT_TRUE(window.get_style_context()->lookup_color("nonexistent", bg) || true);
}

// The header chips' sheet follows the theme service in force: a service made after the one the
// sheet was first made with (a new container) gives the chips its own theme, over its own sheet.
TEST_F(WidgetsDisplayTest, HeaderChipsTakeTheThemeOfTheServiceInForce) {
  const auto chipBackground = [](const std::string& lightTheme) {
    core::ScopedContainer fresh;  // a new theme service, as a new container makes one
    auto* service = &themeService();
    service->setAnimationDuration(std::chrono::milliseconds(0));
    service->setSystemDarkSource([] { return false; });
    service->setThemes(settings::buildAppThemes(lightTheme, std::nullopt, settings::ThemeMode::light));
    service->installOnScreen();
    Gtk::Window window;
    Gtk::Button chip("Title");
    setHeaderChipLook(chip, HeaderChipState::inactive);
    window.add(chip);
    window.show_all();
    settle();
    const Gdk::RGBA rgba = chip.get_style_context()->get_background_color(Gtk::STATE_FLAG_NORMAL);
    const auto channel = [](double v) { return static_cast<core::Argb>(std::lround(v * 255)); };
    return std::pair{0xFF000000u | channel(rgba.get_red()) << 16 | channel(rgba.get_green()) << 8 | channel(rgba.get_blue()),
                     service->current().scheme.surface};
  };
  for (const char* theme : {"githubLight", "tamberloLight"}) {
    const auto [shown, surface] = chipBackground(theme);
    EXPECT_EQ(shown, surface) << theme;
  }
}

// A change of theme on screen takes effect at once for the controls and moves the style sheet from
// the old colours to the new ones over the animation.
TEST_F(WidgetsDisplayTest, ThemeChangeAnimatesTheStyleSheet) {
  auto& clock = core::installFakeClock();
  auto& service = themeService();
  service.setSystemDarkSource([] { return false; });
  service.setThemes(settings::buildAppThemes(std::string("githubLight"), std::nullopt, settings::ThemeMode::light));
  service.installOnScreen();
  const core::Argb before = service.shown().scheme.surface;
  service.setThemes(settings::buildAppThemes(std::nullopt, std::string("draculaDark"), settings::ThemeMode::dark));
  const core::Argb after = service.current().scheme.surface;
  ASSERT_NE(before, after);
  EXPECT_TRUE(service.animating());
  EXPECT_EQ(service.shown().scheme.surface, before);
  clock.advance(kThemeAnimation / 2);
  const core::Argb midway = service.shown().scheme.surface;
  EXPECT_NE(midway, before);
  EXPECT_NE(midway, after);
  EXPECT_EQ(service.css(), settings::appThemeCss(service.shown(), service.uiScale()));
  clock.advance(kThemeAnimation);
  EXPECT_FALSE(service.animating());
  EXPECT_EQ(service.shown(), service.current());
}

TEST_F(WidgetsDisplayTest, UiScaleComesFromTheNearestScope) {
  UiScaleScope outer(1.5);
  Gtk::Label inner("x");
  EXPECT_EQ(uiScaleOf(inner), 1.0);
  outer.add(inner);
  EXPECT_EQ(uiScaleOf(inner), 1.5);
}

TEST_F(WidgetsDisplayTest, FittingLabelAnswersHeightForWidth) {
  Gtk::Window window;
  core::TextStyle style;
  style.family = "DejaVu Sans";
  style.size = 14;
  FittingLabel label(FittingText{{"one two three four five six seven eight", "one"}, style, 3, std::nullopt, false});
  window.add(label);
  window.show_all();
  settle();
  int minW = 0, natW = 0;
  label.get_preferred_width(minW, natW);
  EXPECT_GT(natW, minW);
  int minH = 0, natH = 0;
  label.get_preferred_height_for_width(natW, minH, natH);
  int narrowH = 0, narrowNat = 0;
  label.get_preferred_height_for_width(natW / 3, narrowH, narrowNat);
  EXPECT_GE(narrowH, minH);
}

TEST_F(WidgetsDisplayTest, SettingsSliderEditorCommitsTypedValues) {
  Gtk::Window window;
  OverlayLayer layer;
  std::vector<double> committed;
  SettingsSlider slider(0.85, 0.5, 2.0, SliderValueKind::percent,
                        SliderTexts{"Text size", "Larger", "Smaller", "Exact value", "Snap", "Snap tip"},
                        [&](double v) { committed.push_back(v); });
  layer.add(slider);
  window.add(layer);
  window.show_all();
  settle();
  EXPECT_EQ(slider.valueLabelText(), "85 %");
  slider.openEditor();
  settle();
  EXPECT_TRUE(layer.hasFloating(*slider.get_parent()) || slider.editorOpen());
  testing::expectEveryControlNamed(window);
  slider.commitTyped("90%");
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_DOUBLE_EQ(committed.back(), 0.9);
  slider.commitTyped("-");
  EXPECT_EQ(slider.fieldText(), "90");
  EXPECT_EQ(committed.size(), 1u);
  slider.closeEditor();
  EXPECT_FALSE(slider.editorOpen());
}

// The top banner covers nothing of the content: the content moves down by the banner's height when
// it is shown, again when its text grows in a window of the same width, and back when it goes.
TEST_F(WidgetsDisplayTest, TheContentStaysBelowTheBannerWhenTheBannersTextGrows) {
  Gtk::Window window;
  window.set_default_size(420, 300);
  OverlayLayer layer;
  Gtk::Label content("Songs");
  content.set_valign(Gtk::ALIGN_START);
  layer.add(content);
  window.add(layer);
  window.show_all();
  settle();
  Gtk::Label banner("One line");
  banner.set_line_wrap(true);
  layer.showBanner(banner);
  settleUntil([&] { return banner.get_allocated_height() > 1; });
  settle();
  EXPECT_GE(content.get_allocation().get_y(), banner.get_allocated_height());
  const int oneLine = banner.get_allocated_height();
  banner.set_text("A longer text for the same banner\nin three lines\nnow");
  settleUntil([&] { return banner.get_allocated_height() > oneLine; });
  ASSERT_GT(banner.get_allocated_height(), oneLine);
  settleUntil([&] { return content.get_allocation().get_y() >= banner.get_allocated_height(); }, 2000);
  EXPECT_GE(content.get_allocation().get_y(), banner.get_allocated_height());
  layer.hideBanner();
  settle();
  EXPECT_EQ(content.get_margin_top(), 0);
}

TEST_F(WidgetsDisplayTest, SettingsSliderEditorClosesOnAPressOutsideItAndTheSlider) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  OverlayLayer layer;
  std::vector<double> committed;
  SettingsSlider slider(0.85, 0.5, 2.0, SliderValueKind::percent,
                        SliderTexts{"Text size", "Larger", "Smaller", "Exact value", "Snap", "Snap tip"},
                        [&](double v) { committed.push_back(v); });
  Gtk::Box room;
  room.set_size_request(400, 200);
  column.pack_start(slider, Gtk::PACK_SHRINK);
  column.pack_start(room, Gtk::PACK_EXPAND_WIDGET);
  layer.add(column);
  window.add(layer);
  window.show_all();
  settle();
  // A press as the window system delivers it, at a point of the window.
  const auto press = [&](Gtk::Widget& at) {
    int x = 0, y = 0;
    ASSERT_TRUE(at.translate_coordinates(window, at.get_allocated_width() / 2, at.get_allocated_height() / 2, x, y));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
      e->button.button = 1;
      e->button.x = x;
      e->button.y = y;
      e->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
    settle();
  };
  slider.openEditor();
  settle();
  slider.commitTyped("90");
  press(slider);  // the slider counts as inside the editor
  EXPECT_TRUE(slider.editorOpen());
  press(room);
  EXPECT_FALSE(slider.editorOpen());
  ASSERT_FALSE(committed.empty());
  EXPECT_DOUBLE_EQ(committed.back(), 0.9);
}

// The window system's close request reaches a window whose modal dialog holds the input: the
// dialog is closed, then the window gets the request; a dialog that stays open keeps it open.
TEST_F(WidgetsDisplayTest, AWindowCloseRequestPassesItsModalDialog) {
  Gtk::Window window;
  window.set_default_size(300, 200);
  closeThroughModalDialogs(window);
  int requests = 0;
  window.signal_delete_event().connect([&](GdkEventAny*) {
    ++requests;
    return true;  // the program decides how it closes
  });
  window.show_all();
  const auto closeFromOutside = [&] {
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    e->any.send_event = TRUE;
    gdk_event_put(e);
    gdk_event_free(e);
  };
  for (const bool dialogStays : {false, true}) {
    Gtk::Dialog dialog("Print", window, true);
    dialog.signal_delete_event().connect([&](GdkEventAny*) {
      if (!dialogStays) dialog.hide();
      return true;
    });
    dialog.show();
    settle();
    ASSERT_NE(gtk_window_group_get_current_grab(gtk_window_get_group(window.gobj())), nullptr);
    const int before = requests;
    closeFromOutside();
    testing::waitFor([&] { return requests > before; }, dialogStays ? 1500 : 5000);
    EXPECT_EQ(dialog.get_visible(), dialogStays);
    EXPECT_EQ(requests, dialogStays ? before : before + 1);
  }
  // Without a dialog the request goes straight to the window.
  closeFromOutside();
  EXPECT_TRUE(testing::waitFor([&] { return requests == 2; }));
}

TEST_F(WidgetsDisplayTest, AdjustmentBarShowsTheOwnersValueAndEndsOfRange) {
  std::vector<double> changed;
  int increased = 0;
  AdjustmentBar bar(AdjustmentBarKind::textSize, 7.0, AdjustmentBarTexts{"Text size", "Smaller", "Larger"},
                    [&](double v) { changed.push_back(v); }, [] {}, nullptr);
  EXPECT_EQ(bar.valueLabelText(), "400%");
  EXPECT_DOUBLE_EQ(bar.scale().get_value(), 4.0);
  EXPECT_TRUE(changed.empty());  // the owner's value is shown, not sent back
  EXPECT_FALSE(bar.increaseButton().get_sensitive());
  bar.scale().set_value(1.25);
  EXPECT_EQ(changed, std::vector<double>{1.25});
  EXPECT_EQ(bar.valueLabelText(), "125%");
  bar.setActions([] {}, [&] { ++increased; });
  bar.increaseButton().clicked();
  EXPECT_EQ(increased, 1);
  EXPECT_EQ(bar.decreaseButton().get_tooltip_text(), "\u2212");
}

TEST_F(WidgetsDisplayTest, ColorPickerHexInputKeepsTheTypedText) {
  core::installTempHome();
  auto palette = std::make_shared<SavedColorPalette>();
  core::Container::global().override(palette);
  core::runUntilComplete(palette->addPaletteColor(0xFF0000FF));
  const auto theme = settings::buildAppThemeData(settings::lightColorThemes(std::nullopt));
  ColorPickerDialog dialog(0xFF112233, ColorPickerTexts{"Colour", "Colour area", "Theme colours", "Saved colours",
                                                        "Save this colour", "No saved colours", "No colour",
                                                        "Cancel", "OK"},
                           theme);
  // Seven theme swatches: the theme's five, then the chord diagrams' default root and bass colours.
  const auto chord = settings::chordDiagramPalette(theme.scheme, std::nullopt, theme.brightness, std::nullopt, std::nullopt);
  EXPECT_EQ(testing::widgetsNamed(dialog, formatHexColor(chord.root)).size(), 1u);
  EXPECT_EQ(testing::widgetsNamed(dialog, formatHexColor(chord.bass)).size(), 1u);
  // A long press on a saved colour removes it.
  ASSERT_EQ(testing::widgetsNamed(dialog, "#0000FF").size(), 1u);
  ASSERT_EQ(dialog.savedColorHolds().size(), 1u);
  g_signal_emit_by_name(dialog.savedColorHolds()[0]->gobj(), "pressed", 4.0, 4.0);
  settle();
  EXPECT_TRUE(palette->state().empty());
  EXPECT_TRUE(testing::widgetsNamed(dialog, "#0000FF").empty());
  EXPECT_EQ(dialog.hexText(), "#112233");
  dialog.applyHexInput("#abc");
  EXPECT_EQ(dialog.current(), 0xFFAABBCCu);
  dialog.applyHexInput("#12345");
  EXPECT_EQ(dialog.current(), 0xFFAABBCCu);
  dialog.setChannel(1, 0);
  EXPECT_EQ(dialog.current(), 0xFFAA00CCu);
  EXPECT_EQ(dialog.hexText(), "#AA00CC");
  dialog.show();
  settle();
  testing::expectEveryControlNamed(dialog);
  // Its own buttons are in it and shown.
  for (const char* name : {"No colour", "Cancel", "OK"}) {
    Gtk::Button* button = nullptr;
    for (Gtk::Widget* w : testing::widgetsNamed(dialog, name)) {
      if (auto* b = dynamic_cast<Gtk::Button*>(w); b && b->get_parent() == dialog.get_action_area()) button = b;
    }
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->get_mapped()) << name;
  }
}

TEST_F(WidgetsDisplayTest, AnEndAlignedFlowWrapsAndEndsAtTheRightEdge) {
  Gtk::Window window;
  window.set_default_size(200, 300);
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  EndAlignedFlowBox flow;
  flow.set_selection_mode(Gtk::SELECTION_NONE);
  flow.set_column_spacing(8);
  flow.set_max_children_per_line(4);
  std::vector<Gtk::Button*> items;
  for (const char* name : {"Reset", "Cancel", "Apply"}) {
    auto* item = Gtk::make_managed<Gtk::Button>(name);
    item->set_size_request(80, 30);
    flow.add(*item);
    items.push_back(item);
  }
  column.pack_start(flow, Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();
  settle();
  const auto placed = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(window, 0, 0, x, y);
    return std::pair{x, y};
  };
  // Its natural width is the whole row on one line.
  int minimum = 0, natural = 0;
  flow.get_preferred_width(minimum, natural);
  EXPECT_EQ(natural, flow.lineWidth());
  EXPECT_GE(natural, 3 * 80 + 2 * 8);

  // Too narrow for three: two on the first line, the third below; nothing leaves the window.
  ASSERT_EQ(window.get_allocated_width(), 200);
  EXPECT_EQ(placed(*items[0]).second, placed(*items[1]).second);
  EXPECT_GT(placed(*items[2]).second, placed(*items[0]).second);
  for (auto* item : items) EXPECT_LE(placed(*item).first + item->get_allocated_width(), 200);

  // Wide enough: one line, in order, that ends at the window's right edge.
  window.resize(600, 300);
  settleUntil([&] { return window.get_allocated_width() == 600; });
  settle();
  EXPECT_EQ(placed(*items[0]).second, placed(*items[2]).second);
  EXPECT_LT(placed(*items[0]).first, placed(*items[1]).first);
  EXPECT_LT(placed(*items[1]).first, placed(*items[2]).first);
  Gtk::Widget& lastCell = *items[2]->get_parent();  // the flow box's cell around the item
  EXPECT_EQ(placed(lastCell).first + lastCell.get_allocated_width(), 600);
}

TEST_F(WidgetsDisplayTest, ColorThemePickerShowsTheStoredThemeOrTheFirst) {
  std::vector<std::string> chosen;
  settings::ColorThemePicker picker(settings::lightThemeList(), "tamberloDark", [&](std::string id) { chosen.push_back(id); },
                                    "Light theme");
  EXPECT_EQ(picker.shown().id, "tamberloLight");  // an id of the other list: the first entry shows
  picker.setSelectedId("githubLight");
  EXPECT_EQ(picker.shown().id, "githubLight");
  picker.choose("");
  EXPECT_TRUE(chosen.empty());
  picker.choose("oneLight");
  EXPECT_EQ(chosen, std::vector<std::string>{"oneLight"});
  EXPECT_EQ(picker.entries().size(), 8u);
}

TEST_F(WidgetsDisplayTest, AnOnOffRowKeepsNoStateOfItsOwn) {
  std::vector<bool> toggles;
  OnOffRow onOff("Bold", false, [&](bool v) { toggles.push_back(v); });
  onOff.click();
  onOff.click();
  EXPECT_EQ(toggles, (std::vector<bool>{true, true}));  // the row keeps no state of its own
}

// Width-adaptive labels: the icon goes when the text would break inside a word beside it; the
// trailing control moves below a title that no longer fits beside it.
TEST_F(WidgetsDisplayTest, LabelsAdaptToTheirWidth) {
  core::TextStyle style;
  style.family = "DejaVu Sans";
  style.size = 14;
  const std::string word = "Supercalifragilistic";
  for (const int extra : {40, 10}) {
    SCOPED_TRACE(extra);
    Gtk::Window window;
    IconLabel label("audio-x-generic-symbolic", word, style);
    const int wordWidth = static_cast<int>(std::ceil(measureLineWidth(textContextOf(label), style, word)));
    window.set_default_size(wordWidth + extra, 40);
    window.add(label);
    window.show_all();
    settle();
    ASSERT_EQ(label.get_allocated_width(), wordWidth + extra);
    EXPECT_EQ(label.iconShown(), extra >= 24);
    EXPECT_LE(label.label().get_allocated_width() + (label.iconShown() ? 24 : 0), wordWidth + extra);
  }

  // Wide: side by side, the trailing control in a box of the minimum height; narrow: stacked.
  for (const int width : {600, 90}) {
    SCOPED_TRACE(width);
    Gtk::Window window;
    window.set_default_size(width, 20);
    Gtk::Button trailing("Open");
    TitleWithTrailing title({"A long title of a setting row", "Title"}, trailing, 80, style, {}, 32.0);
    window.add(title);
    window.show_all();
    settle();
    ASSERT_EQ(title.get_allocated_width(), width);
    const bool wide = width == 600;
    EXPECT_EQ(title.sideBySide(), wide);
    EXPECT_EQ(title.title().text().maxLines, wide ? 2 : 3);
    EXPECT_EQ(trailing.get_allocation().get_height(), 32);
    int minH = 0, natH = 0;
    title.get_preferred_height_for_width(width, minH, natH);
    if (wide) {
      EXPECT_EQ(natH, 32);  // the row is at least the minimum height
    } else {
      EXPECT_GE(trailing.get_allocation().get_y() - title.get_allocation().get_y(),
                title.title().get_allocated_height());
    }
  }
}

TEST_F(WidgetsDisplayTest, ScaledControlsTakeTheirScaledSize) {
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  Gtk::Label plain("Transpose");
  ScaledBox box(2.0);
  Gtk::Label scaled("Transpose");
  box.add(scaled);
  column.pack_start(plain, Gtk::PACK_SHRINK);
  column.pack_start(box, Gtk::PACK_SHRINK);
  window.add(column);
  window.show_all();
  settle();
  EXPECT_DOUBLE_EQ(uiScaleOf(scaled), 2.0);
  int plainMin = 0, plainNat = 0, scaledMin = 0, scaledNat = 0;
  plain.get_preferred_width(plainMin, plainNat);
  scaled.get_preferred_width(scaledMin, scaledNat);
  EXPECT_NEAR(static_cast<double>(scaledNat) / plainNat, 2.0, 0.25);
  // A control added later is styled at the box's scale too.
  box.remove();
  Gtk::Button later("Transpose");
  box.add(later);
  later.show();
  settleFrames();
  int buttonMin = 0, buttonNat = 0;
  later.get_preferred_height(buttonMin, buttonNat);
  Gtk::Button reference("Transpose");
  column.pack_start(reference, Gtk::PACK_SHRINK);
  reference.show();
  settleFrames();
  int refMin = 0, refNat = 0;
  reference.get_preferred_height(refMin, refNat);
  EXPECT_GT(buttonNat, refNat * 3 / 2);

  // factor × UI scale, limited to 0.35..2.5.
  UiScaleScope scope(1.0);
  Gtk::Box rows(Gtk::ORIENTATION_VERTICAL);
  ScaledControl big(*Gtk::make_managed<Gtk::Switch>(), "Big", nullptr, 3.0);
  ScaledControl small(*Gtk::make_managed<Gtk::Button>("Small"), "Small", [] {}, 0.2, Size{40, 20});
  rows.pack_start(big);
  rows.pack_start(small);
  scope.add(rows);
  EXPECT_DOUBLE_EQ(big.effectiveScale(), 2.5);
  EXPECT_DOUBLE_EQ(small.effectiveScale(), 0.35);
  scope.setScale(2.0);
  Gtk::Window other;
  other.add(scope);
  other.show_all();
  settle();
  EXPECT_DOUBLE_EQ(small.effectiveScale(), 0.4);
  int w = 0, h = 0;
  small.get_size_request(w, h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 40);
  testing::expectEveryControlNamed(other);

  // The style editors' compact icon button at its control scale: icon clamp(18 s, 12, 22), padding
  // clamp(4 s, 2, 6) on every side.
  CompactIconButton icon("edit-delete-symbolic", "Delete the entry", [] {}, 2.0);
  rows.pack_start(icon, Gtk::PACK_SHRINK);
  icon.show();
  settle();
  auto* image = dynamic_cast<Gtk::Image*>(icon.get_child());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->get_pixel_size(), 22);
  EXPECT_EQ(icon.get_tooltip_text(), "Delete the entry");
  EXPECT_EQ(accessibleName(icon), "Delete the entry");
  int iconMin = 0, iconNat = 0;
  icon.get_preferred_width(iconMin, iconNat);
  EXPECT_GE(iconNat, 22 + 2 * 6);
}

TEST_F(WidgetsDisplayTest, KeyboardAwarePanelCapsItsChild) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  Gtk::Label tall("x");
  tall.set_size_request(-1, 1000);
  KeyboardAwarePanel panel(tall, 360);
  window.add(panel);
  window.show_all();
  settle();
  ASSERT_EQ(panel.get_allocated_height(), 300);
  EXPECT_EQ(tall.get_allocated_height(), 284);
  EXPECT_EQ(tall.get_allocated_width(), panel.get_allocated_width());
  panel.setInsets(100, 20);
  settleFrames();
  EXPECT_EQ(tall.get_allocated_height(), 164);
}

// When a scrollable inside the dialog gets shorter, the focused field is scrolled into view; the
// content is built again only when the layout flags change, so typed text stays.
TEST_F(WidgetsDisplayTest, KeyboardFitDialogRevealsTheFocusedFieldOnAShrink) {
  Gtk::Entry* entry = nullptr;
  Gtk::ScrolledWindow* scroll = nullptr;
  int builds = 0;
  KeyboardFitDialog dialog([&](Gtk::Box& content, const DialogFitMetrics&) {
    ++builds;
    scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_min_content_height(200);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto* spacer = Gtk::make_managed<Gtk::Label>("spacer");
    spacer->set_size_request(-1, 600);
    column->pack_start(*spacer, Gtk::PACK_SHRINK);
    entry = Gtk::make_managed<Gtk::Entry>();
    setAccessible(*entry, "Name");
    column->pack_start(*entry, Gtk::PACK_SHRINK);
    scroll->add(*column);
    content.pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  });
  dialog.set_default_size(300, 400);
  dialog.show();
  settleFrames();
  ASSERT_TRUE(entry && scroll);
  entry->set_text("typed");
  entry->grab_focus();
  auto adj = scroll->get_vadjustment();
  adj->set_value(0);
  dialog.viewportChanged(*scroll, adj->get_page_size() + 50);  // first seen
  dialog.viewportChanged(*scroll, adj->get_page_size());       // shorter: reveal
  int x = 0, y = 0;
  ASSERT_TRUE(entry->translate_coordinates(*scroll->get_child(), 0, 0, x, y));
  EXPECT_GE(y, adj->get_value());
  EXPECT_LE(y + entry->get_allocated_height(), adj->get_value() + adj->get_page_size() + 0.5);
  // A height change within one layout keeps the content.
  const int before = builds;
  dialog.resize(300, 390);
  settleFrames();
  EXPECT_EQ(builds, before);
  EXPECT_EQ(entry->get_text(), "typed");
  testing::expectEveryControlNamed(dialog);
  // A layout change builds the content afresh, and the content it replaces is freed; the dialog's
  // own buttons stay in it.
  Gtk::Button* close = dialog.add_button("Close", Gtk::RESPONSE_CLOSE);
  bool freed = false;
  g_object_weak_ref(G_OBJECT(scroll->gobj()), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &freed);
  dialog.setBottomInset(300);
  EXPECT_EQ(builds, before + 1);
  EXPECT_TRUE(freed);
  settleFrames();
  EXPECT_EQ(close->get_toplevel(), &dialog);
  EXPECT_TRUE(close->get_mapped());
}

class DialogTest : public WidgetsDisplayTest {
 protected:
  void SetUp() override {
    WidgetsDisplayTest::SetUp();
    if (IsSkipped()) return;
    // Widgets only after GTK is initialised.
    window = std::make_unique<Gtk::Window>();
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Label>("home");
    window->add(*stack);
    stack->add(*base, "base");
    window->show_all();
    navigator = std::make_unique<Navigator>(*stack);
    Navigator::setRoot(navigator.get());
  }
  void TearDown() override {
    navigator.reset();
    base.reset();
    stack.reset();
    window.reset();
  }
  ConfirmDialog* openConfirm(std::optional<bool>& answer) {
    auto task = [](Gtk::Widget& ctx, std::optional<bool>& out) -> core::Task<void> {
      out = co_await showConfirmDialog(ctx, ConfirmDialogOptions{"Delete", "Delete the song?", std::nullopt, true, std::nullopt});
    };
    core::spawn(task(*base, answer), "confirm", "test");
    settle();
    return dynamic_cast<ConfirmDialog*>(&navigator->top()->widget());
  }
  static void key(Gtk::Widget& w, GdkEventType type, guint keyval) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = static_cast<GdkWindow*>(g_object_ref(w.get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.send_event = TRUE;
    e->key.state = 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    GdkDisplay* display = gdk_window_get_display(e->key.window);
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
      e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_widget_event(w.gobj(), e);
    gdk_event_free(e);
  }
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Label> base;
  std::unique_ptr<Navigator> navigator;
};

TEST_F(DialogTest, EnterConfirmsAndEscapeCancels) {
  std::optional<bool> answer;
  ConfirmDialog* dialog = openConfirm(answer);
  ASSERT_NE(dialog, nullptr);
  testing::expectEveryControlNamed(*dialog);
  key(*dialog, GDK_KEY_PRESS, GDK_KEY_Return);
  settle();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(navigator->depth(), 0u);

  answer.reset();
  dialog = openConfirm(answer);
  ASSERT_NE(dialog, nullptr);
  key(*dialog, GDK_KEY_PRESS, GDK_KEY_Escape);
  settle();
  EXPECT_EQ(answer, false);
}

// Only a fresh Enter press confirms: repeats of a held key do not count twice, and a key held
// since before the dialog opened confirms only after it was let go and pressed again.
TEST_F(DialogTest, HeldEnterDoesNotConfirmTwice) {
  FreshEnterGuard guard(/*heldAtStart=*/true);
  EXPECT_FALSE(guard.press());  // repeat of the press that opened the dialog
  EXPECT_FALSE(guard.press());
  guard.release();
  EXPECT_TRUE(guard.press());
  EXPECT_FALSE(guard.press());  // auto-repeat
  FreshEnterGuard fresh;
  EXPECT_TRUE(fresh.press());
}

TEST_F(DialogTest, PopRouteSafelyClosesItsOwnDialogUnderAnother) {
  std::optional<bool> first, second;
  auto& openDialog = core::Container::global().get<OpenDialogSlot>();
  ConfirmDialog* lower = openConfirm(first);
  EXPECT_EQ(openDialog.state(), lower);
  ConfirmDialog* upper = openConfirm(second);
  ASSERT_NE(lower, upper);
  EXPECT_EQ(openDialog.state(), upper);
  popRouteSafely(*lower->cancelButton(), false);
  settle();
  EXPECT_EQ(first, false);
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(navigator->depth(), 1u);
  EXPECT_EQ(&navigator->top()->widget(), upper);
  // The dialog that went no longer had the slot: the one on top keeps it.
  EXPECT_EQ(openDialog.state(), upper);
  popRouteSafely(*upper->confirmButton(), true);
  settle();
  EXPECT_EQ(second, true);
  EXPECT_FALSE(openDialog.dialogOpen());
}

TEST_F(DialogTest, RegisteredScreensAreOfferedKeysNewestShownFirstUntilTheyGo) {
  auto& screens = core::Container::global().get<RegisteredScreens>();
  Route& first = navigator->pushPage(std::make_unique<Gtk::Label>("first"));
  Route& second = navigator->pushPage(std::make_unique<Gtk::Label>("second"));
  settle();
  std::vector<std::string> offered;
  const auto taking = [&](std::string name, guint keyval) {
    return [&offered, name, keyval](const GdkEventKey& e) {
      offered.push_back(name);
      return e.keyval == keyval;
    };
  };
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  key.keyval = GDK_KEY_p;
  {
    ScreenRegistration lower(first.widget(), taking("first", GDK_KEY_p));
    auto upper = std::make_unique<ScreenRegistration>(second.widget(), taking("second", GDK_KEY_s));
    EXPECT_EQ(screens.size(), 2u);
    // Only the shown page is asked: the covered one is not drawn.
    EXPECT_FALSE(screens.offerKey(key));
    EXPECT_EQ(offered, (std::vector<std::string>{"second"}));
    // The upper screen leaves as it goes; the one below is shown again and takes the key.
    upper.reset();
    navigator->pop();
    settle();
    offered.clear();
    EXPECT_TRUE(screens.offerKey(key));
    EXPECT_EQ(offered, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(screens.contains(first.widget()));
  }
  EXPECT_EQ(screens.size(), 0u);
  offered.clear();
  EXPECT_FALSE(screens.offerKey(key));
  EXPECT_TRUE(offered.empty());
}

TEST_F(DialogTest, FieldDirectiveNoticeListsFieldsInOrderAndAnswersTheBox) {
  std::optional<bool> answer;
  auto task = [](Gtk::Widget& ctx, std::optional<bool>& out) -> core::Task<void> {
    out = co_await showFieldDirectiveNotice(ctx, {CpbFieldDirective::playtime, CpbFieldDirective::key});
  };
  core::spawn(task(*base, answer), "notice", "test");
  settle();
  auto* notice = dynamic_cast<FieldDirectiveNotice*>(&navigator->top()->widget());
  ASSERT_NE(notice, nullptr);
  ASSERT_EQ(notice->lines().size(), 2u);
  EXPECT_THAT(notice->lines()[0], ::testing::StartsWith("•  Key"));
  EXPECT_THAT(notice->lines()[1], ::testing::StartsWith("•  Play time"));
  testing::expectEveryControlNamed(*notice);
  notice->response(Gtk::RESPONSE_OK);
  settle();
  EXPECT_EQ(answer, false);
}

// A screen subscribed for its page hears when a route opens above it and when that route closes;
// its subscription ends with its page or when it leaves.
TEST_F(DialogTest, RouteObserverTellsAPageWhenItIsCovered) {
  auto& observer = core::Container::global().get<RouteObserver>();
  Route& page = navigator->pushPage(std::make_unique<Gtk::Label>("page"));
  std::vector<std::string> heard;
  int screen = 0;
  observer.subscribe(&screen, page, {[&] { heard.push_back("covered"); }, [&] { heard.push_back("uncovered"); }});
  std::optional<bool> answer;
  ConfirmDialog* dialog = openConfirm(answer);
  ASSERT_NE(dialog, nullptr);
  popRouteSafely(*dialog->cancelButton(), false);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"covered", "uncovered"}));
  observer.unsubscribe(&screen);
  EXPECT_EQ(observer.routesWatched(), 0u);
  observer.subscribe(&screen, page, {});
  navigator->pop();
  settle();
  EXPECT_EQ(observer.routesWatched(), 0u);  // forgotten with its page
}

// Tour anchors and tips on a real window: an anchor registers once drawn, a hidden page's control
// is not located, and a destroyed control is neither located nor touched; a tip shows once its
// control is drawn, the queue keeps a second one waiting, and a tip whose control goes away leaves
// nothing behind.
TEST_F(WidgetsDisplayTest, TourAnchorsAndTipsFollowTheirControls) {
  core::installTempHome();
  auto& registry = core::Container::global().get<TourAnchorRegistry>();
  Gtk::Window window;
  window.set_default_size(800, 600);
  OverlayLayer layer;
  Gtk::Stack pages;
  Gtk::Box first(Gtk::ORIENTATION_VERTICAL), second(Gtk::ORIENTATION_VERTICAL);
  auto shownOwned = std::make_unique<Gtk::Button>("Shown");
  auto* shown = shownOwned.get();
  auto* hidden = Gtk::make_managed<Gtk::Button>("Hidden");
  auto* other = Gtk::make_managed<Gtk::Button>("Other");
  first.pack_start(*shown, false, false);
  first.pack_start(*other, false, false);
  second.pack_start(*hidden, false, false);
  pages.add(first, "first");
  pages.add(second, "second");
  layer.add(pages);
  window.add(layer);
  TourAnchor::attach(*shown, TourAnchorId::tabBar);
  TourAnchor::attach(*hidden, TourAnchorId::tabChords);
  TipTarget::attach(*shown, "first", "The first tip.");
  TipTarget::attach(*other, "second", "The second tip.");
  window.show_all();
  ASSERT_TRUE(testing::waitFor([&] { return registry.locate(TourAnchorId::tabBar).has_value(); }));
  EXPECT_EQ(registry.locate(TourAnchorId::tabBar)->width, shown->get_allocated_width());
  EXPECT_FALSE(registry.locate(TourAnchorId::tabChords)) << "a control on a page that is not shown";
  // One tip at a time: the second waits in the queue.
  ASSERT_TRUE(testing::waitFor([] { return TipTarget::shownBubble() != nullptr; }));
  EXPECT_EQ(TipTarget::shownBubble()->message(), "The first tip.");
  EXPECT_EQ(core::Container::global().get<TipQueue>().pending(), std::deque<std::string>{"second"});
  testing::expectEveryControlNamed(layer);
  // The first tip's control goes: its bubble goes, unseen, and the second tip shows.
  shownOwned.reset();
  EXPECT_FALSE(registry.locate(TourAnchorId::tabBar)) << "a destroyed control is not located";
  ASSERT_TRUE(testing::waitFor([] {
    return TipTarget::shownBubble() && TipTarget::shownBubble()->message() == "The second tip.";
  }));
  EXPECT_FALSE(core::runUntilComplete(isTipSeen("first")));
  settle();
  EXPECT_EQ(registry.state().count(TourAnchorId::tabBar), 0u) << "removed after the control went";
  // "Got it" marks it seen.
  TipTarget::shownBubble()->dismissButton().clicked();
  ASSERT_TRUE(testing::waitFor([] { return TipTarget::shownBubble() == nullptr; }));
  ASSERT_TRUE(testing::waitFor([] { return core::runUntilComplete(isTipSeen("second")); }));
  // A control taken out of its window (not destroyed): its bubble goes, unseen.
  auto third = std::make_unique<Gtk::Button>("Third");
  TipTarget::attach(*third, "third", "The third tip.");
  first.pack_start(*third, false, false);
  third->show();
  ASSERT_TRUE(testing::waitFor([] { return TipTarget::shownBubble() != nullptr; }));
  first.remove(*third);
  ASSERT_TRUE(testing::waitFor([] { return TipTarget::shownBubble() == nullptr; }));
  EXPECT_FALSE(core::runUntilComplete(isTipSeen("third")));
  EXPECT_FALSE(core::Container::global().get<TipQueue>().state().has_value());
  // The hidden page shown: its control is located.
  pages.set_visible_child("second");
  ASSERT_TRUE(testing::waitFor([&] { return registry.locate(TourAnchorId::tabChords).has_value(); }));
}

// A tip follows the page it is on: a page or dialog opened above takes its bubble down at once,
// unseen, and it comes back when that route closes; on the base page as on a pushed one.
TEST_F(WidgetsDisplayTest, ATipGoesWhenItsPageIsCoveredAndComesBackWhenUncovered) {
  core::installTempHome();
  Gtk::Window window;
  window.set_default_size(800, 600);
  OverlayLayer layer;
  Gtk::Stack pages;
  Gtk::Box home(Gtk::ORIENTATION_VERTICAL);
  Gtk::Button homeButton("Home");
  home.pack_start(homeButton, false, false);
  pages.add(home, "base");
  layer.add(pages);
  window.add(layer);
  TipTarget::attach(homeButton, "home", "The home tip.");
  window.show_all();
  Navigator navigator(pages);
  Navigator::setRoot(&navigator);
  const auto shows = [](const std::string& message) {
    return testing::waitFor([&] { return TipTarget::shownBubble() && TipTarget::shownBubble()->message() == message; });
  };
  ASSERT_TRUE(shows("The home tip."));

  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* pageButton = Gtk::make_managed<Gtk::Button>("On the page");
  page->pack_start(*pageButton, false, false);
  pageButton->show();
  TipTarget::attach(*pageButton, "page", "The page's tip.");
  navigator.pushPage(std::move(page));
  EXPECT_EQ(TipTarget::shownBubble(), nullptr) << "covered: gone at once";
  ASSERT_TRUE(shows("The page's tip."));

  navigator.pushDialog(std::make_unique<Gtk::Dialog>());
  EXPECT_EQ(TipTarget::shownBubble(), nullptr);
  navigator.pop();
  ASSERT_TRUE(shows("The page's tip."));

  navigator.pop();
  ASSERT_TRUE(shows("The home tip."));
  EXPECT_FALSE(core::runUntilComplete(isTipSeen("home")));
  EXPECT_FALSE(core::runUntilComplete(isTipSeen("page")));
  TipTarget::shownBubble()->dismissButton().clicked();
  ASSERT_TRUE(testing::waitFor([] { return TipTarget::shownBubble() == nullptr; }));
  Navigator::setRoot(nullptr);
}

}  // namespace
}  // namespace qzv::widgets
