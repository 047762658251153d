// The theme in force for the whole screen: the theme data the mode selects (system mode follows
// the desktop's dark preference, read through an injectable source), the UI scale, and the one
// screen-wide style sheet generated from them, renewed when the theme triple or the UI scale
// changes. Controls read colours and styles through `themeOf` and the accessors of
// widgets/theme_colors.h, and sizes through `uiScaleOf`.
#pragma once

#include <gtkmm/bin.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/clock.h"
#include "core/connections.h"
#include "settings/theme_data.h"
#include "widgets/text_measure.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

// How long the style sheet animates from one theme to the next, linearly.
inline constexpr std::chrono::milliseconds kThemeAnimation{200};

class ThemeService {
 public:
  ThemeService();
  ~ThemeService();
  static std::shared_ptr<ThemeService> create(core::Container& container);

  // The theme data in force (a change of theme takes effect at once).
  const settings::AppThemeData& current() const { return current_; }
  // The theme data the style sheet shows now: between the previous and the new data for
  // `kThemeAnimation` after a change of theme on screen, else the data in force.
  const settings::AppThemeData& shown() const { return shown_; }
  bool animating() const { return animating_; }
  // How long a change of theme on screen animates (0: at once).
  void setAnimationDuration(std::chrono::milliseconds duration) { animationDuration_ = duration; }
  const settings::AppThemes& themes() const { return themes_; }
  double uiScale() const { return uiScale_; }
  const std::string& css() const { return css_; }
  // How many style sheets were generated and loaded so far.
  int cssLoads() const { return cssLoads_; }

  void setThemes(settings::AppThemes themes);
  void setUiScale(double scale);
  // Where system mode reads the desktop's dark preference; by default GtkSettings'
  // "gtk-application-prefer-dark-theme". Call `systemPreferenceChanged` when the source changes.
  void setSystemDarkSource(std::function<bool()> source);
  void systemPreferenceChanged();

  // Follows the preferences' theme triple (through the theme provider) and UI scale.
  void followPreferences(core::Container& container);
  // Installs the style sheet on the default screen (once; later changes reload it in place).
  void installOnScreen();

  sigc::signal<void()>& signalChanged() { return changed_; }

  // The style sheet of the theme in force at another UI scale, for the controls of a `ScaledBox`
  // (one per scale, made again after a change of theme).
  Glib::RefPtr<Gtk::CssProvider> scaledStyleSheet(double scale);

 private:
  void refresh();
  void animationFrame();
  bool loadStyleSheet();  // true when the sheet changed
  settings::AppThemes themes_;
  settings::AppThemeData current_;
  settings::AppThemeData shown_;
  settings::AppThemeData from_;
  bool animating_ = false;
  std::chrono::milliseconds animationDuration_ = kThemeAnimation;
  core::Clock::TimePoint animationStart_{};
  core::Timer animation_;
  double uiScale_ = 1.0;
  std::function<bool()> systemDark_;
  std::string css_;
  int cssLoads_ = 0;
  bool installed_ = false;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  std::map<long, Glib::RefPtr<Gtk::CssProvider>> scaledSheets_;
  sigc::signal<void()> changed_;
  core::Connections connections_;
};

ThemeService& themeService();
// The theme data in force for a widget.
const settings::AppThemeData& themeOf(const Gtk::Widget& widget);

// A scope that publishes a UI scale factor to everything below it.
class UiScaleScope : public Gtk::Bin {
 public:
  explicit UiScaleScope(double scale = 1.0);
  void setScale(double scale);
  double scale() const { return scale_; }
  sigc::signal<void(double)>& signalScaleChanged() { return scaleChanged_; }

 private:
  double scale_;
  sigc::signal<void(double)> scaleChanged_;
};

// The factor of the nearest UI-scale scope above the widget (exactly 1.0 when there is none), times
// the factors of the scaled boxes between them.
double uiScaleOf(const Gtk::Widget& widget);
// Marks a widget as a scaled box whose factor `uiScaleOf` multiplies in below it.
void setScaleFactorOf(Gtk::Widget& widget, const double* factor);

// The text context of a widget: its Pango context and text direction.
TextContext textContextOf(Gtk::Widget& widget);

}  // namespace qzv::widgets
