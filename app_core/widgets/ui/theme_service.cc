// The theme in force for the whole screen.
#include "widgets/ui/theme_service.h"

#include <gdkmm/screen.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <cmath>

#include "core/container.h"
#include "settings/app_theme_provider.h"
#include "settings/preferences_notifier.h"

namespace qzv::widgets {

namespace {
// Turns the theme triple, the dark preference and the UI scale into one style sheet, and lets
// widgets look up the theme and scale that apply to them. The setters and preference watchers all
// end in `refresh`, which picks the data in force, may start an animation, regenerates the sheet
// and signals listeners. The sheet is built from `shown_`, which trails `current_` while an
// animation runs. Until `installOnScreen` succeeds the sheet is kept only as text.
bool gtkPrefersDark() {
  auto settings = Gtk::Settings::get_default();
  return settings && settings->property_gtk_application_prefer_dark_theme().get_value();
}
}  // namespace

ThemeService::ThemeService()
    : themes_(settings::buildAppThemes(std::nullopt, std::nullopt, settings::ThemeMode::system)),
      systemDark_(gtkPrefersDark) {
  refresh();
}

ThemeService::~ThemeService() {
  if (installed_ && provider_) {
    if (auto screen = Gdk::Screen::get_default()) Gtk::StyleContext::remove_provider_for_screen(screen, provider_);
  }
}

std::shared_ptr<ThemeService> ThemeService::create(core::Container&) { return std::make_shared<ThemeService>(); }

void ThemeService::setThemes(settings::AppThemes themes) {
  if (themes == themes_) return;
  themes_ = std::move(themes);
  refresh();
}

// A scale that is not finite or not positive counts as 1.0, so the comparison and the generated
// sizes work on a usable number.
void ThemeService::setUiScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  if (scale == uiScale_) return;
  uiScale_ = scale;
  refresh();
}

void ThemeService::setSystemDarkSource(std::function<bool()> source) {
  systemDark_ = std::move(source);
  refresh();
}

void ThemeService::systemPreferenceChanged() { refresh(); }

void ThemeService::followPreferences(core::Container& container) {
  auto& provider = container.get<settings::AppThemeProvider>();
  auto& prefs = container.get<settings::PreferencesNotifier>();
  connections_.push_back(provider.watch([this](const settings::AppThemes& t) { setThemes(t); }));
  connections_.push_back(prefs.watch([this](const settings::AppPreferences& p) { setUiScale(p.uiScale); }));
  if (auto gtk = Gtk::Settings::get_default()) {
    connections_.push_back(
        gtk->property_gtk_application_prefer_dark_theme().signal_changed().connect([this] { refresh(); }));
  }
  // The present state is copied straight into the fields so that a single `refresh` covers both
  // theme and scale.
  themes_ = provider.state();
  uiScale_ = prefs.state().uiScale > 0 ? prefs.state().uiScale : 1.0;
  refresh();
}

void ThemeService::installOnScreen() {
  if (installed_) return;
  auto screen = Gdk::Screen::get_default();
  // Without a screen `installed_` stays false, so a later call can still install the sheet.
  if (!screen) return;
  if (!provider_) {
    provider_ = Gtk::CssProvider::create();
    provider_->load_from_data(css_);
    ++cssLoads_;
  }
  Gtk::StyleContext::add_provider_for_screen(screen, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed_ = true;
}

// Listeners are signalled last, when `current_` already holds the new data. A change of scale
// alone leaves the data equal but alters the sheet, so it signals too.
void ThemeService::refresh() {
  const bool dark = systemDark_ ? systemDark_() : false;
  settings::AppThemeData next = themes_.active(dark);
  const bool changed = !(next == current_);
  if (changed) {
    // These sheets were generated from the old `current_`.
    scaledSheets_.clear();
    // On screen, the style sheet moves from what it shows now to the new data.
    if (installed_ && animationDuration_.count() > 0) {
      // Starting from `shown_` rather than the old `current_` avoids a jump when the theme changes
      // again in mid-animation.
      from_ = shown_;
      animating_ = true;
      animationStart_ = core::clock().now();
      animation_.startPeriodic(std::chrono::milliseconds(16), [this] { animationFrame(); });
    }
  }
  current_ = std::move(next);
  if (!animating_) shown_ = current_;
  const bool reloaded = loadStyleSheet();
  if (changed || reloaded) changed_.emit();
}

// Progress comes from elapsed time, not a count of frames: 50 ms of 200 gives t = 0.25. The last
// frame copies `current_` exactly and stops the timer. Frames reload the sheet without signalling
// a change.
void ThemeService::animationFrame() {
  const double t = std::chrono::duration<double>(core::clock().now() - animationStart_) /
                   std::chrono::duration<double>(animationDuration_);
  if (t >= 1.0) {
    animation_.cancel();
    animating_ = false;
    shown_ = current_;
  } else {
    shown_ = settings::lerpAppThemeData(from_, current_, t);
  }
  loadStyleSheet();
}

bool ThemeService::loadStyleSheet() {
  std::string css = settings::appThemeCss(shown_, uiScale_);
  // Identical text is not loaded again, which spares the screen a restyle.
  if (css == css_) return false;
  css_ = std::move(css);
  if (provider_) {
    provider_->load_from_data(css_);
    ++cssLoads_;
  }
  return true;
}

Glib::RefPtr<Gtk::CssProvider> ThemeService::scaledStyleSheet(double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  // Scales are keyed in thousandths: 1.25 and 1.2504 both give 1250 and share a sheet made for
  // 1.25, with a font size of 14 * 1.25 = 17.5 px.
  const long key = std::lround(scale * 1000);
  auto& sheet = scaledSheets_[key];
  if (!sheet) {
    sheet = Gtk::CssProvider::create();
    const double k = key / 1000.0;
    // Text that takes its size from its surroundings follows the box's scale too.
    sheet->load_from_data(settings::appThemeCss(current_, k) + ".qzv-scaled { font-size: " +
                          std::to_string(14 * k) + "px; }\n");
  }
  return sheet;
}

ThemeService& themeService() { return core::Container::global().get<ThemeService>(); }

const settings::AppThemeData& themeOf(const Gtk::Widget&) { return themeService().current(); }

UiScaleScope::UiScaleScope(double scale) : scale_(scale) {
  set_name("ui-scale-scope");
  // Stored as exactly the type `uiScaleOf` casts back to, since a void pointer carries no type.
  set_data("qzv-ui-scale-scope", this);
}

void UiScaleScope::setScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  scaleChanged_.emit(scale);
  queue_resize();
}

// Walks up from the widget itself. A scaled box of 0.8 inside a scope of 1.5 gives 1.2; the
// nearest scope ends the walk, so outer scopes do not multiply in.
double uiScaleOf(const Gtk::Widget& widget) {
  double factor = 1.0;
  for (const Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    auto* self = const_cast<Gtk::Widget*>(w);
    if (auto* scope = static_cast<UiScaleScope*>(self->get_data("qzv-ui-scale-scope"))) return scope->scale() * factor;
    if (auto* f = static_cast<const double*>(self->get_data("qzv-scale-factor"))) factor *= *f;
  }
  return factor;
}

// Keeps the pointer, not the number: later changes of the factor are seen by the next lookup, and
// the number must stay alive as long as the widget can be asked. Null removes the mark.
void setScaleFactorOf(Gtk::Widget& widget, const double* factor) {
  widget.set_data("qzv-scale-factor", const_cast<double*>(factor));
}

TextContext textContextOf(Gtk::Widget& widget) {
  TextContext ctx;
  ctx.pango = widget.get_pango_context()->gobj();
  ctx.direction = widget.get_direction() == Gtk::TEXT_DIR_RTL ? TextDirection::rtl : TextDirection::ltr;
  return ctx;
}

}  // namespace qzv::widgets
