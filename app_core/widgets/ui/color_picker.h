// The colour pickers: the full `ColorPickerDialog` (colour area, hex field, red, green and blue
// sliders, the theme's colours and the saved palette) and the quick colour dialog; both draw
// their own colour area (a saturation and value square over a hue slider) with Cairo.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/task.h"
#include "settings/theme_data.h"
#include "widgets/ui/frames.h"

namespace qzv::widgets {

struct Hsv {
  double h = 0, s = 0, v = 0;  // hue in degrees, saturation and value 0..1
};
Hsv hsvOf(core::Argb c);
core::Argb argbOfHsv(const Hsv& hsv);

// The saturation-and-value square (height = width × `squareRatio`) over a hue slider.
class ColorArea : public Gtk::DrawingArea {
 public:
  ColorArea(int width, double squareRatio, const std::string& accessibleName);
  void setColor(core::Argb c);
  core::Argb color() const { return argbOfHsv(hsv_); }
  sigc::signal<void(core::Argb)>& signalChanged() { return changed_; }
  // A press or drag at a point of the area.
  void pickAt(double x, double y);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* e) override;
  bool on_motion_notify_event(GdkEventMotion* e) override;

 private:
  int width_;
  int squareHeight_;
  Hsv hsv_;
  bool inHue_ = false;
  sigc::signal<void(core::Argb)> changed_;
};

// The seven theme colours offered: primary, primary container, surface, on-surface, outline, then
// the chord diagrams' default root and bass colours when given (the picker gives them).
std::vector<core::Argb> themeSwatchColors(const settings::AppThemeData& theme,
                                          std::optional<core::Argb> chordRoot = std::nullopt,
                                          std::optional<core::Argb> chordBass = std::nullopt);

// Texts of the pickers (catalog messages).
struct ColorPickerTexts {
  std::string title;
  std::string colorArea;
  std::string themeColors;
  std::string savedColors;
  std::string addColor;
  std::string noSavedColors;
  std::string noColor;
  std::string cancel;
  std::string ok;
};

// The full picker, in the keyboard-fit frame: when less than 300 of height is left its outer
// insets become 40 at the sides and none above and below, and the actions' 24 at the sides and 4
// below.
class ColorPickerDialog : public KeyboardFitDialog {
 public:
  static constexpr int kNoColor = 3;
  ColorPickerDialog(core::Argb initial, ColorPickerTexts texts, const settings::AppThemeData& theme);
  ~ColorPickerDialog() override;

  core::Argb current() const { return current_; }
  std::string hexText() const { return hex_.get_text(); }
  // The two ways the colour changes: typed hex text (the field keeps what was typed), and every
  // other change (the field is rewritten).
  void applyHexInput(const std::string& text);
  void setPickerColor(core::Argb color, bool rewriteField = true);
  void setChannel(int channel, double value);
  // The long-press gestures of the saved colours, in their order (for the tests).
  const std::vector<Glib::RefPtr<Gtk::GestureLongPress>>& savedColorHolds() const { return longPresses_; }

 private:
  void refreshPalette(const std::vector<core::Argb>& colors);
  Gtk::Widget* swatch(core::Argb color, bool removable);
  core::Argb current_;
  ColorPickerTexts texts_;
  ColorArea area_;
  Gtk::Entry hex_;
  std::array<Gtk::Scale, 3> channels_;
  std::array<Gtk::Label, 3> channelValues_;
  Gtk::FlowBox themeSwatches_, saved_;
  Gtk::Label emptyHint_;
  bool updating_ = false;
  Gtk::ScrolledWindow scroll_;
  sigc::connection paletteWatch_;
  std::vector<Glib::RefPtr<Gtk::GestureLongPress>> longPresses_;  // of the saved swatches
};

// The full picker's texts, from the catalog of the context's tree.
ColorPickerTexts paletteColorPickerTexts(const Gtk::Widget& context);

// Opens the full picker over the context's navigator: the colour on OK, a fully transparent
// colour for the no-colour answer, none when cancelled.
core::Task<std::optional<core::Argb>> pickPaletteColor(Gtk::Widget& context, core::Argb initial,
                                                       ColorPickerTexts texts);
// The quick colour dialog: the colour area alone with cancel and OK.
core::Task<std::optional<core::Argb>> pickThemeColor(Gtk::Widget& context, core::Argb initial, ColorPickerTexts texts);

}  // namespace qzv::widgets
