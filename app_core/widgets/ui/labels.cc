// Labels that adapt to their width.
#include "widgets/ui/labels.h"

#include <gtkmm/cssprovider.h>

#include <cmath>
#include <sstream>

#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {
// Chooses between two arrangements by testing whether a text fits the width: an icon beside a
// label or the label alone, and a title beside a trailing widget or above it. The fit test's
// answer goes with the measured children into a layout function whose rectangles are then placed.
// Height requests and allocations take this same path, so they agree on the arrangement for a
// given width. The letter-spacing helper and the label stacked above a child stand apart and make
// no such choice.
TextDirection directionOf(const Gtk::Widget& w) {
  return w.get_direction() == Gtk::TEXT_DIR_RTL ? TextDirection::rtl : TextDirection::ltr;
}
// Rounds up so that a fraction of a pixel is not cut off: 20.2 becomes 21.
int ceilPx(double v) { return static_cast<int>(std::ceil(v)); }
}  // namespace

void setLetterSpacing(Gtk::Widget& label, double pixels) {
  std::ostringstream css;
  // The user's locale may write a decimal comma, and "0,5px" is not valid CSS; the classic locale
  // gives "0.5px".
  css.imbue(std::locale::classic());
  css << "label { letter-spacing: " << pixels << "px; }";
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css.str());
  // The provider is attached to this widget's own style context, so other labels keep their
  // spacing. The selector matches widgets whose CSS node is `label`.
  label.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

IconLabel::IconLabel(const std::string& iconName, const std::string& text, std::optional<core::TextStyle> style)
    : text_(text, std::move(style)) {
  set_name("icon-label");
  icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  // The drawn size comes from the same constant that `showsIconAt` subtracts, so the test and the
  // picture cannot drift apart.
  icon_.set_pixel_size(static_cast<int>(kIconLabelIconWidth));
  add(icon_);
  add(text_);
  show_all_children();
}

// The children that are members leave before they are destroyed.
IconLabel::~IconLabel() {
  remove(text_);
  remove(icon_);
}

// The icon's width and gap come off first, so the icon shows only when the text fits in what is
// left; the text has priority.
bool IconLabel::showsIconAt(double width) const {
  const FittingTextSpec spec = text_.spec();
  return anyLabelFits(spec.text.variants, width - kIconLabelIconWidth - kIconLabelGap, spec.resolvedStyle, 1000,
                      spec.context);
}

IconLabelResult IconLabel::layoutAt(double width) const {
  return iconLabelLayout(showsIconAt(width), measure(const_cast<Gtk::Image&>(icon_)),
                         measure(const_cast<WrappingText&>(text_)), width, directionOf(*this));
}

void IconLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const LayoutChild text = measure(const_cast<WrappingText&>(text_));
  // The least width leaves out the icon, since the row can drop it. The natural width includes it,
  // and the maximum keeps natural from falling below minimum, as GTK requires.
  minimum = ceilPx(text.minWidth);
  natural = std::max(minimum, ceilPx(kIconLabelIconWidth + kIconLabelGap + text.naturalWidth));
}

void IconLabel::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = ceilPx(layoutAt(width).size.height);
}

void IconLabel::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto r = layoutAt(allocation.get_width());
  iconShown_ = r.icon.has_value();
  // The icon's own visible flag is not changed, so it can still be measured and return when the
  // row widens.
  icon_.set_child_visible(iconShown_);
  // The row is only as wide as its content, at the start edge.
  Gtk::Allocation origin = allocation;
  // In right-to-left text the start edge is the right one: content 120 wide in a row of 200 begins
  // at 80.
  if (directionOf(*this) == TextDirection::rtl) origin.set_x(origin.get_x() + allocation.get_width() - ceilPx(r.size.width));
  // Centres the content vertically, so 20 pixels in a height of 40 start at 10. Content taller
  // than the allocation stays at the top instead of moving above it.
  origin.set_y(origin.get_y() + std::max(0, (allocation.get_height() - ceilPx(r.size.height)) / 2));
  if (r.icon) place(icon_, origin, *r.icon);
  place(text_, origin, r.text);
}

TitleWithTrailing::TitleWithTrailing(std::vector<std::string> variants, Gtk::Widget& trailing, double reservedWidth,
                                     std::optional<core::TextStyle> style, Wrapper wrapper,
                                     std::optional<double> minHeight)
    : title_(FittingText{std::move(variants), std::move(style), 2, std::nullopt, true}),
      trailing_(trailing),
      reserved_(reservedWidth),
      minHeight_(minHeight) {
  set_name("title-with-trailing");
  if (wrapper) titleControl_ = wrapper(title_);
  // Without a wrapper, or when the wrapper returns null, the plain title is itself the child.
  if (!titleControl_) titleControl_ = &title_;
  add(*titleControl_);
  add(trailing_);
  show_all_children();
}

TitleWithTrailing::~TitleWithTrailing() {
  // With a wrapper in place the title is not a direct child of this container, so there is nothing
  // of its own to remove here.
  if (titleControl_ == &title_) remove(title_);
}

bool TitleWithTrailing::sideBySideAt(double width) const {
  // A width without a real bound leaves no reason to stack.
  if (!std::isfinite(width) || width >= kUnboundedSize) return true;
  const FittingTextSpec spec = title_.spec();
  // The caller's reserved width is subtracted, not the trailing widget's measured one: at width
  // 300 with 80 reserved the title must fit in 220.
  return anyLabelFits(spec.text.variants, width - reserved_, spec.resolvedStyle, 2, spec.context);
}

TitleWithTrailingResult TitleWithTrailing::layoutAt(double width, bool sideBySide) const {
  LayoutChild title = measure(*titleControl_);
  if (titleControl_ == &title_) {
    // The plain title answers for the line limit of the mode asked about, not the one shown now.
    FittingTextSpec spec = title_.spec();
    spec.text.maxLines = sideBySide ? 2 : 3;
    // The lambda holds its own copy of the spec, because it is called after this block's local has
    // gone. A wrapped title keeps the measure of its wrapper.
    title.heightForWidth = [spec](double w) { return fittingHeightForWidth(spec, w); };
  }
  return titleWithTrailingLayout(title, measure(trailing_), width, sideBySide, minHeight_, directionOf(*this));
}

void TitleWithTrailing::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const LayoutChild title = measure(*titleControl_);
  const LayoutChild trailing = measure(trailing_);
  // Stacked, the wider of the two sets the least width; side by side they add up. A title of 50 to
  // 120 and a trailing widget of 40 to 60 give 50 and 180.
  minimum = ceilPx(std::max(title.minWidth, trailing.minWidth));
  natural = std::max(minimum, ceilPx(title.naturalWidth + trailing.naturalWidth));
}

void TitleWithTrailing::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // The mode is worked out for the width asked about; `sideBySide_` describes the last allocation
  // and may not match it.
  minimum = natural = ceilPx(layoutAt(width, sideBySideAt(width)).size.height);
}

void TitleWithTrailing::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const double width = allocation.get_width();
  sideBySide_ = sideBySideAt(width);
  const int lines = sideBySide_ ? 2 : 3;
  // The text is set again only when the limit changes, and before `layoutAt`, because a wrapped
  // title is measured as it stands at that moment.
  if (title_.text().maxLines != lines) {
    FittingText t = title_.text();
    t.maxLines = lines;
    title_.setText(std::move(t));
  }
  const auto r = layoutAt(width, sideBySide_);
  place(*titleControl_, allocation, r.title);
  place(trailing_, allocation, r.trailing);
}

LabelAbove::LabelAbove(const std::string& text, Gtk::Widget& child, std::optional<core::TextStyle> style)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      label_(text, style) {
  set_name("label-above");
  set_halign(Gtk::ALIGN_FILL);
  // A given style is used as it is. Otherwise the default replaces just the style in a copy of the
  // label's text, which keeps its other settings, and the muted colour is read from the theme
  // once, at construction.
  if (!style) {
    core::TextStyle s;
    s.size = 10;
    s.color = mutedSchemeColor(themeOf(*this));
    FittingText t = label_.text();
    t.style = s;
    label_.setText(std::move(t));
  }
  pack_start(label_, Gtk::PACK_SHRINK);
  pack_start(child, Gtk::PACK_SHRINK);
  show_all_children();
}

}  // namespace qzv::widgets
