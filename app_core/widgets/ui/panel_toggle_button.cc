// The panel toggles' drawn look.
#include "widgets/ui/panel_toggle_button.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/color.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/symbolic_icon.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {

// Draws the toggle with Cairo from two animated levels, hover and highlight, each between 0 and 1.
// Pointer and toggle events set a new target through retarget(), a tick callback runs step() until
// both levels arrive, and on_draw() blends colours, border and shadow from the current levels. The
// one tick_ id serves both levels and is 0 while no callback is installed. setSource() multiplies
// a colour's own alpha by the opacity, so alpha 128 at 0.5 paints at about 0.25.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, core::Argb c, double opacity = 1) {
  widgets::setSourceColor(cr, core::withAlpha(c, core::alphaOf(c) / 255.0 * opacity));
}

}  // namespace

PanelToggleButton::PanelToggleButton(PanelToggleKind kind) : kind_(kind) {
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  set_size_request(26, 26);
  set_app_paintable(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  set_opacity(0.55);
  // Starts the highlight at its final value, so a button that begins lit does not fade in.
  lit_.level = lit_.from = lit_.target = highlighted() ? 1 : 0;
  relabel();
  widgets::followLanguage(*this, [this] { relabel(); });
}

PanelToggleButton::~PanelToggleButton() {
  // The callback captures this, so it must not outlive the button.
  if (tick_) remove_tick_callback(tick_);
}

void PanelToggleButton::retarget(Level& l, double target) {
  if (l.target == target) return;
  // Starts from the level now on screen, so a reversal midway does not jump: at 0.5 and heading
  // back to 0, it stands at 0.25 after 60 ms.
  l.from = l.level;
  l.target = target;
  l.start = core::clock().now();
  if (!get_mapped()) {
    // Not on screen: nothing to animate.
    l.level = l.from = target;
  } else if (!tick_) {
    // One callback moves both levels; a change while it runs only alters from, target and start.
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return step(); });
  }
  set_opacity(0.55 + 0.45 * hover_.level);
  queue_draw();
}

bool PanelToggleButton::step() {
  const auto now = core::clock().now();
  bool moving = false;
  for (Level* l : {&hover_, &lit_}) {
    if (l->level == l->target) continue;
    const double t = std::clamp(std::chrono::duration<double, std::milli>(now - l->start).count() / kAnimationMs, 0.0, 1.0);
    l->level = l->from + (l->target - l->from) * t;
    // The exact target, free of rounding, lets the equality test above skip a finished level while
    // the other still moves.
    if (t >= 1) l->level = l->target;
    else moving = true;
  }
  set_opacity(0.55 + 0.45 * hover_.level);
  queue_draw();
  // Returning false makes GTK drop the callback, so its id is cleared too; a stale one would keep
  // retarget() from installing the next.
  if (!moving) tick_ = 0;
  return moving;
}

void PanelToggleButton::on_unmap() {
  // Off screen the look goes straight to where it was heading.
  if (tick_) remove_tick_callback(tick_);
  tick_ = 0;
  for (Level* l : {&hover_, &lit_}) l->level = l->from = l->target;
  set_opacity(0.55 + 0.45 * hover_.level);
  Gtk::ToggleButton::on_unmap();
}

void PanelToggleButton::setMirrored(bool mirrored) {
  mirrored_ = mirrored;
  queue_draw();
}

void PanelToggleButton::setTooltip(const std::string& text) {
  tooltip_ = text;
  relabel();
}

void PanelToggleButton::describeBy(std::function<std::string(const l10n::AppLocalizations&, bool)> describe) {
  describe_ = std::move(describe);
  relabel();
}

std::string PanelToggleButton::iconName() const {
  switch (kind_) {
    case PanelToggleKind::editor: return "document-edit-symbolic";
    case PanelToggleKind::expand: return get_active() ? "view-restore-symbolic" : "view-fullscreen-symbolic";
    case PanelToggleKind::arrow:
      // A double arrow.
      return widgets::doubleArrowIconName(panelArrowPointsLeft(mirrored_, get_active()));
  }
  return {};
}

void PanelToggleButton::relabel() {
  // A describe_ callback wins over tooltip_, whichever was set last.
  const std::string text = describe_ ? describe_(*widgets::catalogOf(*this), get_active()) : tooltip_;
  set_tooltip_text(text);
  widgets::setAccessible(*this, text, ATK_ROLE_TOGGLE_BUTTON);
}

void PanelToggleButton::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  relabel();
  retarget(lit_, highlighted() ? 1 : 0);
  // The icon can change with the active state even when the highlight target stays the same and
  // retarget() returns early.
  queue_draw();
}

bool PanelToggleButton::on_enter_notify_event(GdkEventCrossing* event) {
  hovered_ = true;
  retarget(hover_, 1);
  if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  return Gtk::ToggleButton::on_enter_notify_event(event);
}

bool PanelToggleButton::on_leave_notify_event(GdkEventCrossing* event) {
  hovered_ = false;
  retarget(hover_, 0);
  if (auto window = get_window()) window->set_cursor();
  return Gtk::ToggleButton::on_leave_notify_event(event);
}

bool PanelToggleButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min({w, h, 26.0});
  const double x = (w - side) / 2, y = (h - side) / 2;
  const double hover = hover_.level, lit = lit_.level;
  if (hover > 0) {
    // The shadow: 2 down, soft over about 6.
    const core::Argb shadow = scheme.shadow ? scheme.shadow : 0xFF000000u;
    // Three overlapping layers, widest first, darken towards the tile: with an opaque shadow
    // colour at full hover they add up to about 0.23 where all three overlap.
    for (int i = 3; i >= 1; --i) {
      widgets::roundedRectPath(cr, x - i, y + 2 - i + 1, side + 2 * i, side + 2 * i, 6 + i);
      setSource(cr, shadow, 0.25 / 3 * hover);
      cr->fill();
    }
  }
  const core::Argb plain = scheme.surfaceContainerHighest ? scheme.surfaceContainerHighest : scheme.surface;
  // The half-pixel inset puts the 1-wide border on whole pixels: for a side of 26 the path runs
  // from 0.5 to 25.5 and the stroke covers 0 to 26.
  widgets::roundedRectPath(cr, x + 0.5, y + 0.5, side - 1, side - 1, 6);
  setSource(cr, core::lerpArgb(plain, scheme.primary, lit), 0.6 + 0.3 * hover);
  cr->fill_preserve();
  const core::Argb litBorder = core::withAlpha(scheme.primary, core::alphaOf(scheme.primary) / 255.0 * (0.4 + 0.4 * hover));
  setSource(cr, core::lerpArgb(scheme.outlineVariant, litBorder, lit));
  cr->set_line_width(1);
  cr->stroke();
  // The icon, 13 across, in the on-primary colour when lit, else on-surface-variant (a theme
  // without the icon leaves the tile alone to show the state).
  const core::Argb ink = core::lerpArgb(scheme.onSurfaceVariant, scheme.onPrimary, lit);
  Gdk::RGBA rgba;
  rgba.set_rgba(core::redOf(ink) / 255.0, core::greenOf(ink) / 255.0, core::blueOf(ink) / 255.0, 1);
  constexpr int kIconPixels = 13;
  widgets::paintSymbolicIcon(cr, iconName(), kIconPixels, x + (side - kIconPixels) / 2.0,
                             y + (side - kIconPixels) / 2.0, rgba);
  return true;
}

}  // namespace qzv::widgets
