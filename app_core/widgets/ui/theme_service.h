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

#include <functional>
#include <memory>

#include "settings/theme_data.h"
#include "widgets/text_measure.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

class ThemeService {
 public:
  ThemeService();
  ~ThemeService();
  static std::shared_ptr<ThemeService> create(core::Container& container);

  const settings::AppThemeData& current() const { return current_; }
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

 private:
  void refresh();
  settings::AppThemes themes_;
  settings::AppThemeData current_;
  double uiScale_ = 1.0;
  std::function<bool()> systemDark_;
  std::string css_;
  int cssLoads_ = 0;
  bool installed_ = false;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  sigc::signal<void()> changed_;
  std::vector<sigc::connection> connections_;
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

// The factor of the nearest UI-scale scope above the widget; exactly 1.0 when there is none.
double uiScaleOf(const Gtk::Widget& widget);

// The text context of a widget: its Pango context and text direction.
TextContext textContextOf(Gtk::Widget& widget);

}  // namespace qzv::widgets
