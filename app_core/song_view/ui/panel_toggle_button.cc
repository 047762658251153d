// The panel toggles' drawn look.
#include "song_view/ui/panel_toggle_button.h"

#include <gdkmm/general.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <cmath>

#include "core/color.h"
#include "editor/shortcut_labels.h"
#include "l10n/messages/editor_menus.h"
#include "l10n/messages/playback_strip.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::song_view {

namespace {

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
  relabel();
}

void PanelToggleButton::setMirrored(bool mirrored) {
  mirrored_ = mirrored;
  queue_draw();
}

void PanelToggleButton::setTooltip(const std::string& text) {
  tooltip_ = text;
  relabel();
}

std::string PanelToggleButton::iconName() const {
  switch (kind_) {
    case PanelToggleKind::editor: return "document-edit-symbolic";
    case PanelToggleKind::expand: return get_active() ? "view-restore-symbolic" : "view-fullscreen-symbolic";
    case PanelToggleKind::arrow:
      return panelArrowPointsLeft(mirrored_, get_active()) ? "go-previous-symbolic" : "go-next-symbolic";
  }
  return {};
}

void PanelToggleButton::relabel() {
  std::string text = tooltip_;
  const auto& catalog = *widgets::catalogOf(*this);
  if (kind_ == PanelToggleKind::editor) {
    const l10n::PlaybackStripMessages m(catalog);
    text = editor::labelWithShortcut(get_active() ? m.editorHideTooltip() : m.editorShowTooltip(), editor::Shortcut{"E", true});
  } else if (kind_ == PanelToggleKind::expand) {
    const l10n::EditorMenusMessages m(catalog);
    text = std::string(get_active() ? m.showSidebarAndPreviewAgain() : m.maximizeEditor());
  }
  set_tooltip_text(text);
  widgets::setAccessible(*this, text, ATK_ROLE_TOGGLE_BUTTON);
}

void PanelToggleButton::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  relabel();
  queue_draw();
}

bool PanelToggleButton::on_enter_notify_event(GdkEventCrossing* event) {
  hovered_ = true;
  set_opacity(1.0);
  queue_draw();
  if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  return Gtk::ToggleButton::on_enter_notify_event(event);
}

bool PanelToggleButton::on_leave_notify_event(GdkEventCrossing* event) {
  hovered_ = false;
  set_opacity(0.55);
  queue_draw();
  if (auto window = get_window()) window->set_cursor();
  return Gtk::ToggleButton::on_leave_notify_event(event);
}

bool PanelToggleButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min({w, h, 26.0});
  const double x = (w - side) / 2, y = (h - side) / 2;
  const bool lit = highlighted();
  if (hovered_) {
    // The shadow: 2 down, soft over about 6.
    const core::Argb shadow = scheme.shadow ? scheme.shadow : 0xFF000000u;
    for (int i = 3; i >= 1; --i) {
      widgets::roundedRectPath(cr, x - i, y + 2 - i + 1, side + 2 * i, side + 2 * i, 6 + i);
      setSource(cr, shadow, 0.25 / 3);
      cr->fill();
    }
  }
  const core::Argb fill = lit ? scheme.primary : (scheme.surfaceContainerHighest ? scheme.surfaceContainerHighest : scheme.surface);
  widgets::roundedRectPath(cr, x + 0.5, y + 0.5, side - 1, side - 1, 6);
  setSource(cr, fill, hovered_ ? 0.9 : 0.6);
  cr->fill_preserve();
  if (lit) setSource(cr, scheme.primary, hovered_ ? 0.8 : 0.4);
  else setSource(cr, scheme.outlineVariant);
  cr->set_line_width(1);
  cr->stroke();
  // The icon, 13 across, in the on-primary colour when lit, else on-surface-variant.
  auto theme = Gtk::IconTheme::get_for_screen(get_screen());
  try {
    Gtk::IconInfo info = theme->lookup_icon(iconName(), 13, Gtk::ICON_LOOKUP_FORCE_SIZE);
    if (info) {
      const core::Argb ink = lit ? scheme.onPrimary : scheme.onSurfaceVariant;
      Gdk::RGBA rgba;
      rgba.set_rgba(core::redOf(ink) / 255.0, core::greenOf(ink) / 255.0, core::blueOf(ink) / 255.0, 1);
      bool symbolic = false;
      auto pixbuf = info.load_symbolic(rgba, rgba, rgba, rgba, symbolic);
      Gdk::Cairo::set_source_pixbuf(cr, pixbuf, x + (side - pixbuf->get_width()) / 2.0,
                                    y + (side - pixbuf->get_height()) / 2.0);
      cr->paint();
    }
  } catch (const Glib::Error&) {
    // A theme without the icon: the tile alone still shows the state.
  }
  return true;
}

}  // namespace qzv::song_view
