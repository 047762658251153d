// The compact drop-down: its width rule, the drawn box and the menu.
#include "chords/ui/compact_dropdown.h"

#include <algorithm>
#include <cmath>

#include "widgets/text_measure.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

namespace {

// Greatest height of the drawn box; a taller allocation leaves the box centred in it.
constexpr double kHeight = 28;
constexpr double kAutomaticMax = 96;
constexpr double kLabelSize = 12;

// Replaces the label's whole attribute list, so size, weight and colour are set together on each
// call. Without a colour the label keeps the one from its style.
void setLabelLook(Gtk::Label& label, int weight, std::optional<core::Argb> colour) {
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(kLabelSize * PANGO_SCALE));
  attrs.insert(size);
  auto w = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(weight));
  attrs.insert(w);
  if (colour) {
    // Pango takes 16-bit channels: multiplying by 257 maps 0 to 0 and 255 to 65535.
    auto c = Pango::Attribute::create_attr_foreground(static_cast<guint16>(core::redOf(*colour) * 257),
                                                      static_cast<guint16>(core::greenOf(*colour) * 257),
                                                      static_cast<guint16>(core::blueOf(*colour) * 257));
    attrs.insert(c);
  }
  label.set_attributes(attrs);
}

}  // namespace

// A fixed width wins over everything, then the automatic rule, then the minimum. Automatic adds 30
// to the label: a label of 50 gives 80, one of 80 is capped at 96. Taking the smaller of minWidth
// and the cap keeps the lower bound from passing the upper one, which std::clamp does not allow; a
// minWidth of 120 thus gives 96.
double compactDropdownWidth(double labelWidth, std::optional<double> fixedWidth, bool automaticWidth, double minWidth) {
  if (fixedWidth) return *fixedWidth;
  if (automaticWidth) return std::clamp(labelWidth + 30, std::min(minWidth, kAutomaticMax), kAutomaticMax);
  return minWidth;
}

CompactDropdown::CompactDropdown(CompactDropdownOptions options, std::string value)
    : options_(std::move(options)),
      value_(std::move(value)),
      row_(Gtk::ORIENTATION_HORIZONTAL, 2),
      menuBox_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  get_style_context()->add_class("qzv-compact-dropdown");
  const int side = options_.automaticWidth ? 6 : 8;
  row_.set_margin_start(side);
  row_.set_margin_end(side);
  label_.set_xalign(0);
  row_.pack_start(label_, true, true);
  arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  arrow_.set_pixel_size(16);
  arrow_.set_opacity(0.6);
  row_.pack_end(arrow_, false, false);
  add(row_);
  set_tooltip_text(options_.tooltip);
  widgets::setAccessible(*this, options_.accessibleName.empty() ? options_.tooltip : options_.accessibleName,
                         ATK_ROLE_COMBO_BOX, options_.tooltip);
  popover_.set_relative_to(*this);
  popover_.set_position(Gtk::POS_BOTTOM);
  menuBox_.set_margin_top(8);
  menuBox_.set_margin_bottom(8);
  popover_.add(menuBox_);
  // Must come before refresh(), which hides the arrow in a narrow box; show_all() would bring it
  // back.
  row_.show_all();
  refresh();
}

// Does not call onChange, so an owner can pass its state back in from that callback without
// starting a loop.
void CompactDropdown::setValue(const std::string& value) {
  if (value == value_) return;
  value_ = value;
  refresh();
}

// Refreshes even when the value is the same, since the list may differ. The value is not checked
// against the list: one that is absent still shows on the button, but no menu item is highlighted.
void CompactDropdown::setValues(std::vector<std::string> values, const std::string& value) {
  options_.values = std::move(values);
  value_ = value;
  refresh();
}

void CompactDropdown::setFixedWidth(std::optional<double> width) {
  if (width == options_.fixedWidth) return;
  options_.fixedWidth = width;
  refresh();
}

void CompactDropdown::setMinWidth(double width) {
  if (width == options_.minWidth) return;
  options_.minWidth = width;
  refresh();
}

void CompactDropdown::refresh() {
  const std::string text = options_.label ? options_.label(value_) : value_;
  label_.set_text(text);
  setLabelLook(label_, 400, std::nullopt);
  const bool fixed = options_.fixedWidth.has_value();
  // A multi-line label wraps within the room it is given (a fixed width, or what its row leaves
  // it), so a long tuning's name never pushes the row past a narrow sidebar.
  label_.set_line_wrap(options_.multiLine);
  label_.set_lines(options_.multiLine ? 3 : 1);
  label_.set_ellipsize(fixed || options_.multiLine ? Pango::ELLIPSIZE_END : Pango::ELLIPSIZE_NONE);
  core::TextStyle style;
  style.size = kLabelSize;
  // Measured at kLabelSize, the size setLabelLook() draws with; the two must change together or
  // the automatic width stops fitting the text.
  const double measured = widgets::measureLineWidth(widgets::textContextOf(*this), style, text);
  width_ = compactDropdownWidth(measured, options_.fixedWidth, options_.automaticWidth, options_.minWidth);
  // The arrow shows only in a box at least 30 wide.
  arrow_.set_visible(width_ >= 30);
  set_size_request(static_cast<int>(std::lround(width_)), static_cast<int>(kHeight));
  // An open menu is rebuilt to follow the new value, list and width; a closed one waits for
  // openMenu().
  if (popover_.get_visible()) buildMenu();
  queue_draw();
}

// Builds the menu afresh from the current options. The buttons belong to menuBox_ and items_ only
// points at them, so both are emptied together, and item pointers kept from before a rebuild must
// not be used.
void CompactDropdown::buildMenu() {
  widgets::deleteChildren(menuBox_);
  items_.clear();
  const auto& scheme = widgets::themeOf(*this).scheme;
  int menuWidth = static_cast<int>(std::lround(width_));
  // maxWidth narrows the menu only; the button's own width ignores it.
  if (options_.maxWidth) menuWidth = std::min(menuWidth, static_cast<int>(*options_.maxWidth));
  menuBox_.set_size_request(menuWidth, -1);
  for (const std::string& v : options_.values) {
    const std::string text = options_.menuLabel ? options_.menuLabel(v) : (options_.label ? options_.label(v) : v);
    auto* item = Gtk::make_managed<Gtk::Button>();
    item->set_relief(Gtk::RELIEF_NONE);
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_margin_start(10);
    label->set_margin_end(10);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    // A maxWidth of 140 allows 20 characters; very small widths still get 4.
    if (options_.maxWidth) label->set_max_width_chars(std::max(4, static_cast<int>(*options_.maxWidth / 7)));
    const bool current = v == value_;
    setLabelLook(*label, current ? 600 : 400, current ? std::optional<core::Argb>(scheme.primary) : std::nullopt);
    item->add(*label);
    item->set_size_request(-1, 26);
    widgets::setAccessible(*item, text, ATK_ROLE_MENU_ITEM);
    // The value is captured as a copy, because setValues() can replace the list that the loop
    // variable refers to.
    item->signal_clicked().connect([this, v] { choose(v); });
    menuBox_.pack_start(*item, false, false);
    items_.push_back(item);
  }
  menuBox_.show_all();
}

void CompactDropdown::openMenu() {
  buildMenu();
  popover_.popup();
}

// Reports the choice without storing it: value_ and the button's text change once the owner calls
// setValue() or setValues().
void CompactDropdown::choose(const std::string& value) {
  popover_.popdown();
  if (options_.onChange) options_.onChange(value);
}

void CompactDropdown::on_clicked() { openMenu(); }

// Draws in place of the button's own rendering, so the row has to be drawn explicitly at the end.
bool CompactDropdown::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& scheme = widgets::themeOf(*this).scheme;
  const double w = get_allocated_width(), h = get_allocated_height();
  // An allocation 40 high puts the box at 6 with height 28; one 20 high starts at 0 and fills it.
  const double top = std::max(0.0, (h - kHeight) / 2);
  const double height = std::min(h, kHeight);
  // The half-pixel inset lets the 1-wide outline cover whole pixels instead of blurring over two.
  widgets::roundedRectPath(cr, 0.5, top + 0.5, w - 1, height - 1, 5);
  widgets::setSourceColor(cr, scheme.surface);
  cr->fill_preserve();
  widgets::setSourceColor(cr, scheme.outlineVariant);
  cr->set_line_width(1);
  cr->stroke();
  propagate_draw(row_, cr);
  return true;
}

}  // namespace qzv::chords
