// The colour-theme editor's buttons on a display: names, the colours they start from, and a press
// that picks, clears or cancels through the full colour picker.
#include "settings/ui/theme_color_buttons.h"

#include <gtest/gtest.h>

#include "core/task.h"
#include "settings/preferences_notifier.h"
#include "settings/ui/settings_display_fixture.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/color_picker.h"
#include "widgets/ui/navigator.h"

namespace qzv::settings {
namespace {

class ThemeColorButtonsTest : public SettingsDisplayFixture {
 protected:
  // Presses a swatch and answers the picker that opens with `response` (after `color` when given).
  void pressAndAnswer(ThemeColorButtons& view, int slot, bool dark, int response,
                      std::optional<core::Argb> color = std::nullopt) {
    view.button(slot, dark).clicked();
    settle();
    ASSERT_EQ(navigator->depth(), 1u);
    auto* picker = dynamic_cast<widgets::ColorPickerDialog*>(&navigator->top()->widget());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->current(), view.button(slot, dark).color());
    if (color) picker->setPickerColor(*color);
    picker->response(response);
    settle();
    EXPECT_EQ(navigator->depth(), 0u);
    finishWrites();
  }
};

TEST_F(ThemeColorButtonsTest, SwatchesPickClearAndCancelThroughTheFullPicker) {
  PreferencesNotifier prefs;
  ThemeColorEditor editor(prefs);
  core::runUntilComplete(editor.loaded());
  auto view = std::make_unique<ThemeColorButtons>(editor);
  base->pack_start(*view, Gtk::PACK_SHRINK);
  view->show_all();
  settle();
  widgets::testing::expectEveryControlNamed(*view);
  EXPECT_EQ(view->button(4, true).color(), 0xB3FFFFFFu);
  EXPECT_EQ(view->button(1, false).color(), lightColorThemes(std::nullopt).accent);
  EXPECT_FALSE(view->button(1, true).isSet());

  pressAndAnswer(*view, 1, true, Gtk::RESPONSE_OK, 0xFF204080);
  EXPECT_EQ(editor.state().dark[0], 0xFF204080u);
  EXPECT_TRUE(view->button(1, true).isSet());
  EXPECT_EQ(view->button(1, true).color(), 0xFF204080u);
  EXPECT_FALSE(view->button(1, false).isSet());

  pressAndAnswer(*view, 1, true, Gtk::RESPONSE_CANCEL);
  EXPECT_EQ(editor.state().dark[0], 0xFF204080u);

  // The picker's no-colour answer (fully transparent) clears the colour.
  pressAndAnswer(*view, 1, true, widgets::ColorPickerDialog::kNoColor);
  EXPECT_FALSE(editor.state().dark[0]);
  EXPECT_FALSE(view->button(1, true).isSet());
  EXPECT_EQ(view->button(1, true).color(), darkColorThemes(std::nullopt).accent);
}

}  // namespace
}  // namespace qzv::settings
