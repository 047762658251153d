// Buttons that carry a label: the toolbar button that drops its icon when narrow (DMX editors
#include "widgets/ui/label_buttons.h"

#include <algorithm>

#include "chordpro/text_util.h"
#include "core/color.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {

constexpr int kToolbarIconSize = 14;

}  // namespace

LabelledToolbarButton::LabelledToolbarButton(const std::string& label, const std::string& icon,
                                             std::function<void()> action) {
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(kToolbarIconSize);
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(-1, 28);
  setAccessible(*this, label);
  signal_clicked().connect(std::move(action));
  show_all_children();
}

void LabelledToolbarButton::on_size_allocate(Gtk::Allocation& allocation) {
  // The icon stays while the button gets the width that the whole label needs with the icon and
  // its gap beside it (the button's own border and padding counted); otherwise the label is alone.
  int labelWidth = 0, labelHeight = 0;
  label_.create_pango_layout(label_.get_text())->get_pixel_size(labelWidth, labelHeight);
  int boxMin = 0, boxNatural = 0, ownMin = 0, ownNatural = 0;
  box_.get_preferred_width(boxMin, boxNatural);
  get_preferred_width(ownMin, ownNatural);
  const int frame = std::max(0, ownNatural - boxNatural);
  icon_.set_visible(allocation.get_width() >= frame + labelWidth + kToolbarIconSize + box_.get_spacing());
  Gtk::Button::on_size_allocate(allocation);
}

SortOrderChip::SortOrderChip(const std::string& label, bool active, bool ascending, std::function<void()> action) {
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  arrow_.set_pixel_size(9);
  arrow_.set_no_show_all(true);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  box_.pack_start(arrow_, Gtk::PACK_SHRINK);
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  setAccessible(*this, label, ATK_ROLE_TOGGLE_BUTTON);
  signal_clicked().connect(std::move(action));
  show_all_children();
  setOrder(active, ascending);
}

void SortOrderChip::setOrder(bool active, bool ascending) {
  if (shown_ && active_ == active && ascending_ == ascending) return;
  shown_ = true;
  active_ = active;
  ascending_ = ascending;
  // Weight 600 and the primary colour while active, the body text's weight and colour otherwise.
  const auto& theme = themeOf(*this);
  auto attrs = Pango::AttrList();
  auto weight = Pango::Attribute::create_attr_weight(active ? Pango::WEIGHT_SEMIBOLD : Pango::WEIGHT_NORMAL);
  attrs.insert(weight);
  const core::Argb text = active ? themePrimaryColor(theme) : themeBodyTextColor(theme);
  auto colour = Pango::Attribute::create_attr_foreground(static_cast<guint16>(core::redOf(text) * 257),
                                                        static_cast<guint16>(core::greenOf(text) * 257),
                                                        static_cast<guint16>(core::blueOf(text) * 257));
  attrs.insert(colour);
  label_.set_attributes(attrs);
  arrow_.set_from_icon_name(ascending ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  arrow_.set_visible(active);
  if (auto* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    // The accessible reads the active order as its pressed state.
    atk_object_notify_state_change(atk, ATK_STATE_PRESSED, active);
  }
  queue_draw();
}

bool SortOrderChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (active_) {
    // The primary colour's tint: the background at 10 %, the border at 35 %.
    const core::Argb primary = themePrimaryColor(themeOf(*this));
    const double w = get_allocated_width(), h = get_allocated_height();
    roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 6);
    setSourceColor(cr, core::withAlpha(primary, 0.10));
    cr->fill_preserve();
    setSourceColor(cr, core::withAlpha(primary, 0.35));
    cr->set_line_width(1);
    cr->stroke();
  }
  return Gtk::Button::on_draw(cr);
}

}  // namespace qzv::widgets
