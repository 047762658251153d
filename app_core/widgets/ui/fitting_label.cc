// The text controls.
#include "widgets/ui/fitting_label.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {
// Shows one of several wordings of a text, chosen by the width the widget is given. Measuring,
// allocating and drawing all start from `spec`, and both the height request and the allocation
// choose through `chooseAt`, so the space asked for matches the text drawn. The allocation stores
// its result in `choice_`, which drawing and the accessible text then read. Changes to the text,
// theme, wrapping or fixed width therefore only queue a resize, and the next allocation renews the
// choice.
std::string withoutSoftHyphens(std::string s) {
  // U+00AD takes two bytes in UTF-8, so erasing two removes the whole character and leaves the
  // string valid.
  for (std::size_t p; (p = s.find("\u00AD")) != std::string::npos;) s.erase(p, 2);
  return s;
}
}  // namespace

FittingLabel::FittingLabel(FittingText text) : text_(std::move(text)) {
  // The widget has no window of its own and draws on its parent's.
  set_has_window(false);
  set_name("fitting-label");
  themeChanged_ = themeService().signalChanged().connect([this] { queue_resize(); });
  // A provisional choice, so that there is text to expose before the first allocation.
  if (!text_.variants.empty()) choice_ = FittingChoice{text_.variants.front(), text_.maxLines, false};
  updateAccessible();
}

// The theme handler captures `this`, so it must not outlive the widget.
FittingLabel::~FittingLabel() { themeChanged_.disconnect(); }

void FittingLabel::setText(FittingText text) {
  // Setting an equal text costs no new layout.
  if (text == text_) return;
  text_ = std::move(text);
  updateAccessible();
  queue_resize();
}

void FittingLabel::setAlwaysWrap(bool wrap) {
  alwaysWrap_ = wrap;
  queue_resize();
}

FittingTextSpec FittingLabel::spec() const {
  auto* self = const_cast<FittingLabel*>(this);
  const auto& theme = themeOf(*this);
  FittingTextSpec s;
  s.text = text_;
  core::TextStyle base = theme.bodyMedium;
  base.color = theme.scheme.onSurface;
  s.resolvedStyle = text_.style ? text_.style->mergedOver(base) : base;
  s.context = textContextOf(*self);
  s.context.textScale = uiScaleOf(*this);
  return s;
}

FittingChoice FittingLabel::chooseAt(double width) const {
  const FittingTextSpec s = spec();
  // Forced wrapping takes the first variant at every width; later variants are never tried.
  if (alwaysWrap_ && !text_.variants.empty()) return FittingChoice{text_.variants.front(), text_.maxLines, true};
  return chooseFittingVariant(s, width);
}

Gtk::SizeRequestMode FittingLabel::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void FittingLabel::setFixedWidth(int width) {
  fixedWidth_ = width;
  queue_resize();
}

void FittingLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Equal minimum and natural widths leave the parent no reason to offer less or to prefer more.
  if (fixedWidth_) {
    minimum = natural = *fixedWidth_;
    return;
  }
  const FittingTextSpec s = spec();
  minimum = static_cast<int>(fittingMinIntrinsicWidth(s));
  natural = std::max(minimum, static_cast<int>(fittingMaxIntrinsicWidth(s)));
  // Text that can break anywhere may be squeezed, so only the minimum drops: 80 and 200 become 1
  // and 200.
  if (alwaysWrap_ || text_.breakLongWords) minimum = std::min(minimum, 1);
}

void FittingLabel::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  const FittingTextSpec s = spec();
  const FittingChoice c = chooseAt(width);
  LayoutPtr layout = layoutForChoice(s, c, width);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  // Rounded up, or the last pixel row could be cut: 20,800 Pango units are 20.3 pixels and ask for
  // 21.
  minimum = natural = static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE));
}

// Without a given width, the height is the one needed at the natural width.
void FittingLabel::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void FittingLabel::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void FittingLabel::on_size_allocate(Gtk::Allocation& allocation) {
  // The base handler is not called, so the allocation has to be stored here.
  set_allocation(allocation);
  const FittingChoice next = chooseAt(allocation.get_width());
  if (!(next == choice_)) {
    choice_ = next;
    updateAccessible();
  }
}

bool FittingLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const FittingTextSpec s = spec();
  const int width = get_allocated_width();
  LayoutPtr layout = layoutForChoice(s, choice_, width);
  const TextAlign align = text_.textAlign.value_or(TextAlign::start);
  const bool rtl = s.context.direction == TextDirection::rtl;
  // Start and end follow the reading direction: end in left-to-right text and start in
  // right-to-left text both give right, the other two give left.
  pango_layout_set_alignment(layout.get(), align == TextAlign::center ? PANGO_ALIGN_CENTER
                                           : (align == TextAlign::end) != rtl ? PANGO_ALIGN_RIGHT
                                                                              : PANGO_ALIGN_LEFT);
  Gdk::RGBA fg = get_style_context()->get_color(get_state_flags());
  core::Argb color = s.resolvedStyle.color.value_or(core::argbOf(255, static_cast<int>(fg.get_red() * 255),
                                                                 static_cast<int>(fg.get_green() * 255),
                                                                 static_cast<int>(fg.get_blue() * 255)));
  // The fade multiplies the colour's own opacity: an opaque colour drops to 0.38, one with alpha
  // 128 to about 0.19.
  if (!is_sensitive()) color = core::withAlpha(color, 0.38 * core::alphaOf(color) / 255.0);
  cr->set_source_rgba(core::redOf(color) / 255.0, core::greenOf(color) / 255.0, core::blueOf(color) / 255.0,
                      core::alphaOf(color) / 255.0);
  pango_cairo_show_layout(cr->cobj(), layout.get());
  return true;
}

void FittingLabel::updateAccessible() {
  setAccessible(*this, withoutSoftHyphens(choice_.text), ATK_ROLE_LABEL);
}

WrappingText::WrappingText(const std::string& text, std::optional<core::TextStyle> style, int maxLines,
                           std::optional<TextAlign> align)
    : FittingLabel(FittingText{{text}, std::move(style), maxLines, align, true}) {
  // The base constructor has already made a non-wrapping first choice; the first allocation
  // replaces it.
  setAlwaysWrap(true);
}

WrappingLabel::WrappingLabel(const std::string& text, std::vector<std::string> variants,
                             std::optional<core::TextStyle> style, int maxLines)
    : FittingLabel(FittingText{variants.empty() ? std::vector<std::string>{text} : std::move(variants),
                               std::move(style), maxLines, std::nullopt, true}) {}

}  // namespace qzv::widgets
