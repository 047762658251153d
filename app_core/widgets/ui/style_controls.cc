// Text-style controls.
#include "widgets/ui/style_controls.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/image.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "core/completer.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

StyleButton::StyleButton(chordpro::SongTextStyle style, const std::string& tooltip) : style_(std::move(style)) {
  set_size_request(24 + 16, 24);
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip);
  signal_realize().connect([this] {
    if (auto w = get_window()) w->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
}

void StyleButton::setStyle(chordpro::SongTextStyle style) {
  style_ = std::move(style);
  queue_draw();
}

bool StyleButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& theme = themeOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  const core::Argb outline = theme.scheme.outline;
  cr->begin_new_sub_path();
  const double r = 5;
  cr->arc(w - r - 0.5, r + 0.5, r, -M_PI / 2, 0);
  cr->arc(w - r - 0.5, h - r - 0.5, r, 0, M_PI / 2);
  cr->arc(r + 0.5, h - r - 0.5, r, M_PI / 2, M_PI);
  cr->arc(r + 0.5, r + 0.5, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  cr->set_line_width(1);
  cr->set_source_rgba(core::redOf(outline) / 255.0, core::greenOf(outline) / 255.0, core::blueOf(outline) / 255.0, 1);
  cr->stroke();
  PangoLayout* layout = pango_cairo_create_layout(cr->cobj());
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, style_.fontFamily ? style_.fontFamily->c_str() : "Source Sans 3");
  pango_font_description_set_absolute_size(d, 13 * PANGO_SCALE);
  pango_font_description_set_weight(d, style_.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, style_.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, "Aa", -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  const core::Argb c = style_.color.value_or(theme.scheme.onSurface);
  cr->set_source_rgba(core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0,
                      core::alphaOf(c) / 255.0);
  cr->move_to((w - tw) / 2, (h - th) / 2);
  pango_cairo_show_layout(cr->cobj(), layout);
  g_object_unref(layout);
  return true;
}

std::string textScaleLabel(double value) { return std::to_string(100 + static_cast<int>(std::lround(100 * value))) + "%"; }

TextScaleSliderRow::TextScaleSliderRow(double value, std::function<void(double)> onChanged,
                                       const std::string& accessibleName)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      scale_(Gtk::Adjustment::create(std::clamp(value, 0.0, 1.5), 0, 1.5, 0.05, 0.05), Gtk::ORIENTATION_HORIZONTAL) {
  set_margin_top(2);
  set_margin_bottom(2);
  auto* small = Gtk::make_managed<Gtk::Image>();
  small->set_from_icon_name("font-x-generic-symbolic", Gtk::ICON_SIZE_BUTTON);
  small->set_pixel_size(12);
  auto* large = Gtk::make_managed<Gtk::Image>();
  large->set_from_icon_name("font-x-generic-symbolic", Gtk::ICON_SIZE_BUTTON);
  large->set_pixel_size(18);
  scale_.set_draw_value(false);
  scale_.set_digits(2);
  scale_.set_round_digits(2);
  scale_.set_hexpand(true);
  setAccessible(scale_, accessibleName);
  value_.set_text(textScaleLabel(std::clamp(value, 0.0, 1.5)));
  scale_.signal_value_changed().connect([this, onChanged = std::move(onChanged)] {
    const double v = std::round(scale_.get_value() / 0.05) * 0.05;
    value_.set_text(textScaleLabel(v));
    if (onChanged) onChanged(v);
  });
  pack_start(*small, Gtk::PACK_SHRINK);
  pack_start(scale_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*large, Gtk::PACK_SHRINK);
  pack_start(value_, Gtk::PACK_SHRINK);
  show_all_children();
}

OnOffRow::OnOffRow(const std::string& label, bool value, std::function<void(bool)> onChanged)
    : row_(Gtk::ORIENTATION_HORIZONTAL, 8), label_(label), value_(value), onChanged_(std::move(onChanged)) {
  label_.set_xalign(0);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(switch_, Gtk::PACK_SHRINK);
  add(row_);
  switch_.set_active(value);
  setAccessible(switch_, label);
  switch_.property_active().signal_changed().connect([this] {
    if (setting_) return;
    // The row keeps no state: the owner answers with the new value through `setValue`.
    const bool wanted = switch_.get_active();
    setting_ = true;
    switch_.set_active(value_);
    setting_ = false;
    if (wanted != value_) click();
  });
  add_events(Gdk::BUTTON_PRESS_MASK);
  signal_button_press_event().connect([this](GdkEventButton*) {
    click();
    return true;
  });
  show_all_children();
}

void OnOffRow::setValue(bool value) {
  value_ = value;
  setting_ = true;
  switch_.set_active(value);
  setting_ = false;
}

void OnOffRow::click() {
  if (onChanged_) onChanged_(!value_);
}

core::Task<void> showAnchoredPopover(Gtk::Widget& clicked, const PopoverOptions& options,
                                     std::function<std::unique_ptr<Gtk::Widget>(std::function<void()> close)> buildEditor) {
  OverlayLayer* layer = OverlayLayer::of(clicked);
  if (!layer) co_return;
  int x = 0, y = 0;
  clicked.translate_coordinates(*layer, 0, 0, x, y);
  const Rect anchor{static_cast<double>(x), static_cast<double>(y), static_cast<double>(clicked.get_allocated_width()),
                    static_cast<double>(clicked.get_allocated_height())};
  const Size overlay{static_cast<double>(layer->get_allocated_width()), static_cast<double>(layer->get_allocated_height())};
  const Rect where = anchoredPopoverRect(anchor, overlay, options);
  // A full-size transparent layer closes the popover on a click outside it.
  auto barrier = std::make_unique<Gtk::EventBox>();
  barrier->set_visible_window(false);
  barrier->add_events(Gdk::BUTTON_PRESS_MASK);
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  box->get_style_context()->add_class("qzv-popover");
  auto scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  core::Completer<void> closed;
  auto editor = buildEditor ? buildEditor([closed]() mutable {
    if (!closed.isCompleted()) closed.complete();
  })
                            : nullptr;
  if (editor) scroll->add(*Gtk::manage(editor.release()));
  box->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  box->show_all();
  auto alive = layer->aliveToken();
  Gtk::EventBox* barrierRaw = barrier.get();
  Gtk::Box* boxRaw = box.get();
  barrier->signal_button_press_event().connect([closed](GdkEventButton*) mutable {
    if (!closed.isCompleted()) closed.complete();
    return true;
  });
  // Also ends when the layer takes the popover away (the layer going away, say).
  barrier->signal_unmap().connect([closed]() mutable {
    if (!closed.isCompleted()) closed.complete();
  });
  layer->addFloating(*barrierRaw, Rect{0, 0, overlay.width, overlay.height});
  layer->addFloating(*boxRaw, Rect{where.x, where.y, where.width, std::min(where.height, overlay.height - 16)});
  auto wait = closed.future();
  closed = core::Completer<void>();
  co_await std::move(wait);
  if (alive) {
    layer->removeFloating(*boxRaw);
    layer->removeFloating(*barrierRaw);
  }
}

}  // namespace qzv::widgets
