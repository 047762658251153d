// The sounding-key chip: 28 high, corner radius 5, inner margins 8 and 6, the text at 12 px in up
// to two lines.
#include "styles/ui/sounding_key_chip.h"

#include <pangomm/attrlist.h>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::styles {

// Draws a rounded, theme-coloured background behind a centred label and keeps the label's ink in
// step with the theme. The constructor applies the ink once; after that `on_draw` compares the
// theme's colour with `ink_` and calls `applyInk` again when they differ. Text and tooltip can be
// set in either order, since both setters send the accessible name and description together.
SoundingKeyChip::SoundingKeyChip() {
  set_visible_window(false);
  set_app_paintable(true);
  set_size_request(-1, 28);
  label_.set_margin_start(8);
  label_.set_margin_end(8);
  label_.set_margin_top(6);
  label_.set_margin_bottom(6);
  label_.set_lines(2);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  applyInk(widgets::themeOf(*this).scheme.onSecondaryContainer);
  add(label_);
  label_.show();
}

void SoundingKeyChip::applyInk(core::Argb ink) {
  ink_ = ink;
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(12 * PANGO_SCALE);
  attrs.insert(size);
  // Pango takes 16 bits a channel, so 8-bit values are multiplied by 257: 255 becomes 65535 and 0
  // stays 0.
  auto colour = Pango::Attribute::create_attr_foreground(static_cast<guint16>(core::redOf(ink) * 257),
                                                         static_cast<guint16>(core::greenOf(ink) * 257),
                                                         static_cast<guint16>(core::blueOf(ink) * 257));
  attrs.insert(colour);
  label_.set_attributes(attrs);
}

void SoundingKeyChip::setText(const std::string& text) {
  label_.set_text(text);
  widgets::setAccessible(*this, text, ATK_ROLE_LABEL, tooltip_);
}

void SoundingKeyChip::setTooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  set_tooltip_text(tooltip);
  widgets::setAccessible(*this, label_.get_text(), ATK_ROLE_LABEL, tooltip_);
}

bool SoundingKeyChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  widgets::roundedRectPath(cr, 0, 0, get_allocated_width(), get_allocated_height(), 5);
  widgets::setSourceColor(cr, scheme.secondaryContainer);
  cr->fill();
  // The comparison keeps an unchanged theme from resetting the label's attributes, and so queuing
  // more layout work, on every draw.
  if (scheme.onSecondaryContainer != ink_) applyInk(scheme.onSecondaryContainer);
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace qzv::styles
