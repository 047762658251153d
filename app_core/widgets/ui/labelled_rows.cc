// Rows of a label and a control that sit side by side while both fit and stack otherwise.
#include "widgets/ui/labelled_rows.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/scale.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>

#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {
// Places a label, the elements after it and a control either on one line or on two, depending on
// the width. The height request and the allocation both go through `layoutAt`, so the height asked
// for and the rectangles handed out follow the same rules. `layoutAt` first asks the virtual
// `fitsSideBySide`; the list row changes just that decision and inherits the geometry. Setters
// that alter what is measured queue a resize, and the new arrangement follows from the next layout
// pass. The compact switch and the rule at the end are standalone widgets that share the text
// style and theme helpers.
constexpr double kControlTextSize = 12;

// The newline goes in once some text has been gathered, so leading empty lines vanish while inner
// ones stay: {"", "A"} gives "A", and {"A", "", "B"} gives "A", a blank line and "B".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// A hidden widget counts as 0. The width is cut to whole pixels and kept at 1 or more, because
// `layoutAt` can arrive at zero or less when the extra element is wider than the control's share,
// and GTK reads -1 as "no width given".
double naturalHeight(Gtk::Widget& w, double width) {
  if (!w.get_visible()) return 0;
  int minH = 0, natH = 0;
  w.get_preferred_height_for_width(std::max(1, static_cast<int>(width)), minH, natH);
  return natH;
}

// Hidden widgets count as 0 here too, so callers can add up widths without checking visibility
// first.
double naturalWidth(Gtk::Widget& w) {
  if (!w.get_visible()) return 0;
  int minW = 0, natW = 0;
  w.get_preferred_width(minW, natW);
  return natW;
}

// The gap before each element after the label (a side button sits 2 after the value text).
constexpr double kTrailerGap = 2;
// The compact rows' label (with label variants): 11 pixels, line height 1.15.
constexpr double kCompactLabelSize = 11;

// The size is absolute, in Pango units (11 × 1024 = 11264), so the font resolution does not scale
// it. The weight attribute is added just for weights other than 400; without it the label keeps
// the weight of its own font.
Pango::AttrList compactTextAttributes(int weight = 400) {
  auto attrs = Pango::AttrList();
  auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(kCompactLabelSize * PANGO_SCALE));
  attrs.insert(size);
  if (weight != 400) {
    auto bold = Pango::Attribute::create_attr_weight(Pango::Weight(weight));
    attrs.insert(bold);
  }
  // The list takes ownership of the raw attribute, so it must not be freed here.
  pango_attr_list_insert(attrs.gobj(), pango_attr_line_height_new(1.15));
  return attrs;
}

// The room the elements after the label take: their widths and a gap before each.
double trailersWidth(const std::vector<Gtk::Widget*>& trailers) {
  // Hidden elements add neither width nor gap. Two visible ones 20 and 16 wide need 2 + 20 + 2 +
  // 16 = 40.
  double w = 0;
  for (auto* t : trailers)
    if (t->get_visible()) w += kTrailerGap + naturalWidth(*t);
  return w;
}

// The tallest element decides, each measured at its natural width even if the row later gives it
// less. With no elements the result is 0.
double trailersHeight(const std::vector<Gtk::Widget*>& trailers) {
  double h = 0;
  for (auto* t : trailers) h = std::max(h, naturalHeight(*t, naturalWidth(*t)));
  return h;
}
}  // namespace

// At width 210 the gap leaves 200, which splits into 92 for the label and 108 for the control.
// Widths under the gap give 0 rather than a negative share.
double labelledRowLabelShare(double width) { return std::max(0.0, width - kLabelledRowGap) * 0.46; }
double labelledRowControlShare(double width) { return std::max(0.0, width - kLabelledRowGap) * 0.54; }

// At width 210 and scale 1 the control's share is 108: a 60-pixel text needs 60 + 34 = 94 and
// fits, a 75-pixel one needs 109 and stacks. At scale 1.4 the least share is 112, so the same row
// stacks whatever its text.
bool labelledControlRowSideBySide(double width, double uiScale, double controlTextWidth, double extraWidth,
                                  int labelLinesInShare) {
  const double share = labelledRowControlShare(width);
  return share >= 80 * uiScale && controlTextWidth + extraWidth + kLabelledRowControlChrome <= share &&
         labelLinesInShare <= 2;
}

// Unlike the control row's test this has no least share tied to the UI scale; the control's text
// and the label's line count decide alone.
bool labelledListRowSideBySide(double width, double controlTextWidth, int labelLinesInShare) {
  return labelLinesInShare <= 2 && controlTextWidth + kLabelledRowControlChrome <= labelledRowControlShare(width);
}

// The row keeps a reference to the control and a pointer to the extra element, so both belong to
// the caller and have to live as long as the row lays them out. Only the label is shown here; the
// other two keep the visibility the caller gave them.
LabelledControlRow::LabelledControlRow(const std::string& label, Gtk::Widget& control, std::string controlText,
                                       Gtk::Widget* extra)
    : control_(control), extra_(extra), label_(label), controlText_(std::move(controlText)) {
  set_name("labelled-row");
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK honours the line limit only on a label that both wraps and ellipsizes, so these settings
  // belong together.
  label_.set_lines(2);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_mnemonic_widget(control_);
  // A name the caller has already given the control is kept; the label's text is just the
  // fallback.
  if (accessibleName(control_).empty()) setAccessible(control_, label);
  add(label_);
  add(control_);
  if (extra_) add(*extra_);
  label_.show();
}

// Only the pointer is stored, and its position in the vector sets the order from left to right
// (mirrored for right-to-left text). `on_remove` drops it again.
void LabelledControlRow::addLabelTrailer(Gtk::Widget& element) {
  trailers_.push_back(&element);
  add(element);
  queue_resize();
}

void LabelledControlRow::setValueText(const std::string& text) {
  // The first call puts the value label at the front, ahead of elements added earlier; later calls
  // find it there and just change the text.
  if (std::find(trailers_.begin(), trailers_.end(), &value_) == trailers_.end()) {
    auto attrs = compactTextAttributes(600);
    value_.set_attributes(attrs);
    // Without this a `show_all` on the row or a parent would bring back a value that was hidden
    // for being empty.
    value_.set_no_show_all(true);
    trailers_.insert(trailers_.begin(), &value_);
    add(value_);
  }
  value_.set_text(text);
  value_.set_visible(!text.empty());
  queue_resize();
}

// The text is used for measuring and is not written to the control, so a caller that changes what
// the control shows has to pass the new text here as well.
void LabelledControlRow::setControlText(std::string text) {
  if (text == controlText_) return;
  controlText_ = std::move(text);
  queue_resize();
}

int LabelledControlRow::labelLines(double width, double lessWidth) const {
  const std::string text = label_.get_text();
  if (text.empty()) return 0;
  // A fresh layout has neither the label's two-line limit nor its ellipsis, so the count can
  // exceed 2, which is what the callers test for.
  auto layout = const_cast<Gtk::Label&>(label_).create_pango_layout(text);
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  // The floor of one pixel matters: Pango takes a negative width as "do not wrap", which would
  // report a single line just when there is no room at all.
  layout->set_width(static_cast<int>(std::max(1.0, width - lessWidth) * PANGO_SCALE));
  return layout->get_line_count();
}

// Uses the control's own font family at 12 times the UI scale, so at scale 1.25 the text is
// measured at 15 pixels. The changed font description goes to this layout alone, and the control's
// font stays as it was. An empty text needs no room.
double LabelledControlRow::controlTextWidth() const {
  if (controlText_.empty()) return 0;
  auto layout = const_cast<Gtk::Widget&>(control_).create_pango_layout(controlText_);
  Pango::FontDescription font = layout->get_context()->get_font_description();
  font.set_absolute_size(kControlTextSize * uiScaleOf(*this) * PANGO_SCALE);
  layout->set_font_description(font);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  return w;
}

void LabelledControlRow::setLabelVariants(std::vector<std::string> shorter) {
  // On a second call the label may be showing a shorter variant, so the full text comes from the
  // stored list, not from the label.
  const std::string full = variants_.empty() ? std::string(label_.get_text()) : variants_.front();
  // The full label is stored even when `shorter` is empty, so any call switches the row to the
  // compact rules that `fitsSideBySide` applies when the list is not empty.
  variants_.assign(1, full);
  for (auto& v : shorter) {
    // Empty entries and repeats of the entry before are dropped: "Tempo" with {"Tempo", "", "Tmp"}
    // leaves "Tempo" and "Tmp".
    if (!v.empty() && v != variants_.back()) variants_.push_back(std::move(v));
  }
  // The compact rows' label style.
  auto attrs = compactTextAttributes();
  label_.set_attributes(attrs);
  // A slider takes the compact look: a thin track and a small thumb.
  if (auto* scale = dynamic_cast<Gtk::Scale*>(&control_)) {
    // Parsed once on first use and shared by all compact sliders. The negative margin takes 5
    // pixels off each side of the 12-pixel thumb, leaving 2, the same as the trough, so the thumb
    // does not make the track thicker.
    static const Glib::RefPtr<Gtk::CssProvider> compact = [] {
      auto provider = Gtk::CssProvider::create();
      provider->load_from_data(
          "scale.compact-slider trough { min-height: 2px; min-width: 2px; }"
          "scale.compact-slider slider { min-width: 12px; min-height: 12px; margin: -5px; }");
      return provider;
    }();
    auto context = scale->get_style_context();
    context->add_provider(compact, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    context->add_class("compact-slider");
  }
  queue_resize();
}

// Tries the variants in stored order and returns the first that fits, so the list must run from
// longest to shortest. With widths 120, 95 and 70 and a room of 92, the third is chosen.
std::optional<std::string> LabelledControlRow::fittingVariant(double room, int maxLines) const {
  for (const std::string& v : variants_) {
    auto layout = const_cast<Gtk::Label&>(label_).create_pango_layout(v);
    auto attrs = const_cast<Gtk::Label&>(label_).get_attributes();
    // The label's compact size has to be on the layout too, or the widths would be those of the
    // ordinary font.
    layout->set_attributes(attrs);
    if (maxLines > 1) {
      layout->set_wrap(Pango::WRAP_WORD_CHAR);
      layout->set_width(static_cast<int>(std::max(1.0, room) * PANGO_SCALE));
      if (layout->get_line_count() <= maxLines) return v;
      continue;
    }
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    // No wrap width is set on this path, so this is the full one-line width. A negative room, left
    // when the trailing elements outgrow the label's share, fits nothing.
    if (w <= room) return v;
  }
  return std::nullopt;
}

bool LabelledControlRow::fitsSideBySide(double width) const {
  const double extra = extra_ ? naturalWidth(*extra_) : 0;
  if (!variants_.empty()) {
    // The compact rows: one line for a label variant beside what follows it, and the control's
    // text within the control's part less its chrome.
    const double labelPart = labelledRowLabelShare(width);
    // At width 210 the label's share is 92, which leaves the control's text and the extra element
    // 210 - 10 - 92 - 34 = 74. The least control share of the ordinary rows does not apply here.
    return fittingVariant(labelPart - trailersWidth(trailers_)).has_value() &&
           controlTextWidth() + extra <= width - kLabelledRowGap - labelPart - kLabelledRowControlChrome;
  }
  return labelledControlRowSideBySide(width, uiScaleOf(*this), controlTextWidth(), extra,
                                      labelLines(labelledRowLabelShare(width)));
}

// Computes rectangles relative to the row's own corner and moves nothing, so it can be called for
// widths that are merely being asked about.
LabelledControlRow::Placement LabelledControlRow::layoutAt(double width) const {
  Placement p{};
  p.sideBySide = fitsSideBySide(width);
  const double extraW = extra_ ? std::min(naturalWidth(*extra_), width) : 0;
  const double shareW = p.sideBySide ? labelledRowLabelShare(width) : width;
  // Capped at the share so that the label's width never goes below 0.
  const double trailW = std::min(trailersWidth(trailers_), shareW);
  const double trailH = trailersHeight(trailers_);
  const double labelW = shareW - trailW;
  const double labelH = naturalHeight(const_cast<Gtk::Label&>(label_), labelW);
  const double lineH = std::max(labelH, trailH);
  double lineTop = 0;
  if (p.sideBySide) {
    const double controlW = labelledRowControlShare(width);
    const double controlH = naturalHeight(control_, controlW - extraW);
    // The tallest part sets the height, with 28 as the least, and the label line is centred in it:
    // a 20-pixel line in a 28-pixel row starts at 4.
    p.height = std::max({kLabelledRowHeight, lineH, controlH});
    lineTop = (p.height - lineH) / 2;
    p.control = {shareW + kLabelledRowGap, 0, controlW - extraW, p.height};
    p.extra = {shareW + kLabelledRowGap + controlW - extraW, 0, extraW, p.height};
  } else {
    const double controlH = std::max(kLabelledRowHeight, naturalHeight(control_, width - extraW));
    // The gap is added only when there is something above the control. A 15-pixel label line puts
    // a 28-pixel control at 17 and makes the row 45 high.
    const double top = lineH > 0 ? lineH + kLabelledRowStackGap : 0;
    p.control = {0, top, width - extraW, controlH};
    p.extra = {width - extraW, top, extraW, controlH};
    p.height = top + controlH;
  }
  p.label = {0, lineTop + (lineH - labelH) / 2, labelW, labelH};
  double x = labelW;
  for (auto* t : trailers_) {
    // A trailer gets its natural width as far as the label's share holds it; one that the share
    // cannot hold at its least width is left out (no width) rather than drawn squeezed.
    int least = 0, natural = 0;
    if (t->get_visible()) t->get_preferred_width(least, natural);
    // With a share of 92 and elements 60 and 50 wide, the label gets 0, the first element its 60,
    // and the second has 92 - 62 - 2 = 28 left: it is squeezed to 28 if its least width allows,
    // else it gets 0.
    const double room = std::max(0.0, shareW - x - kTrailerGap);
    const double w = t->get_visible() && room >= least ? std::min(naturalWidth(*t), room) : 0;
    const double h = naturalHeight(*t, w);
    // An entry is added even for an element without width, so that the indexes match `trailers_`
    // when the allocation walks both.
    p.trailers.push_back({x + kTrailerGap, lineTop + (lineH - h) / 2, w, h});
    x += kTrailerGap + w;
  }
  if (get_direction() == Gtk::TEXT_DIR_RTL) {
    // Mirrors about the row's width: in a row of 210 a control at 102 with width 108 moves to 0,
    // and a label 92 wide moves from 0 to 118.
    for (Rect* r : {&p.label, &p.control, &p.extra}) r->x = width - r->x - r->width;
    for (Rect& r : p.trailers) r.x = width - r.x - r.width;
  }
  return p;
}

void LabelledControlRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int labelMin = 0, labelNat = 0, controlMin = 0, controlNat = 0;
  label_.get_preferred_width(labelMin, labelNat);
  control_.get_preferred_width(controlMin, controlNat);
  const double extra = extra_ ? naturalWidth(*extra_) : 0;
  const double trailers = trailersWidth(trailers_);
  // The least width is that of the stacked form, where each line needs only its own content.
  minimum = static_cast<int>(std::max<double>(labelMin + trailers, controlMin + extra));
  // The natural width is where both shares hold their content: a label of 100 and a control of 81
  // need the larger of 217.4 and 150, plus the gap of 10, rounded up to 228.
  natural = std::max(minimum, static_cast<int>(std::ceil(std::max((labelNat + trailers) / 0.46,
                                                                  (controlNat + extra) / 0.54) +
                                                         kLabelledRowGap)));
}

void LabelledControlRow::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(layoutAt(width).height));
}

void LabelledControlRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto p = layoutAt(allocation.get_width());
  sideBySide_ = p.sideBySide;
  if (!variants_.empty()) {
    // Side by side the variant that fits its line; stacked the first that fits in two lines.
    const std::string shown = fittingVariant(p.label.width, p.sideBySide ? 1 : 2).value_or(variants_.back());
    // Setting a text asks for a new layout, so an unchanged one is left alone to keep allocation
    // from triggering itself again.
    if (label_.get_text() != shown) label_.set_text(shown);
  }
  place(label_, allocation, p.label);
  place(control_, allocation, p.control);
  if (extra_) place(*extra_, allocation, p.extra);
  for (std::size_t i = 0; i < trailers_.size() && i < p.trailers.size(); ++i) {
    const bool held = p.trailers[i].width > 0;
    // Child visibility leaves the element's own visible flag untouched, so it is still measured
    // and comes back once the row is wide enough.
    trailers_[i]->set_child_visible(held);
    if (held) place(*trailers_[i], allocation, p.trailers[i]);
  }
}

void LabelledControlRow::on_remove(Gtk::Widget* child) {
  // An element that goes is no longer placed.
  std::erase(trailers_, child);
  // Cleared so that later measuring and placing skip the extra element instead of following a
  // stale pointer.
  if (child == extra_) extra_ = nullptr;
  RuleContainer::on_remove(child);
}

// The lines become one label text with line breaks. Of the further element just its presence is
// remembered, since the fit test counts it at a fixed width.
LabelledListRow::LabelledListRow(const std::vector<std::string>& labelLines, Gtk::Widget& control,
                                 std::string controlText, Gtk::Widget* trailing, std::string trailingText,
                                 Gtk::Widget* further)
    : LabelledControlRow(joinLines(labelLines), control, std::move(controlText)),
      trailingText_(std::move(trailingText)),
      further_(further != nullptr) {
  if (trailing) addLabelTrailer(*trailing);
  if (further) addLabelTrailer(*further);
}

bool LabelledListRow::fitsSideBySide(double width) const {
  double trailing = 0;
  if (!trailingText_.empty()) {
    int w = 0, h = 0;
    const_cast<Gtk::Label&>(label_).create_pango_layout(trailingText_)->get_pixel_size(w, h);
    trailing = w;
  }
  if (further_) trailing += kLabelledRowFurtherElement;
  return labelledListRowSideBySide(width, controlTextWidth(), labelLines(labelledRowLabelShare(width), trailing));
}

// `scaled_` is given `switch_` in the initializer list, so `switch_` must stay declared before it
// in the class.
CompactLabelledSwitch::CompactLabelledSwitch(const std::string& label, bool active)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      label_(label),
      scaled_(switch_, label, nullptr, 0.65, Size{60, 28}) {
  set_name("compact-labelled-switch");
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label_.set_lines(2);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  auto attrs = compactTextAttributes();
  label_.set_attributes(attrs);
  label_.set_mnemonic_widget(switch_);
  // The state is set before a caller can reach the switch through `toggle()`, so the initial value
  // does not run the caller's handlers.
  switch_.set_active(active);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  scaled_.set_size_request(60, 28);
  pack_start(scaled_, Gtk::PACK_SHRINK);
  show_all_children();
}

HorizontalRule::HorizontalRule() {
  set_name("horizontal-rule");
  // Only the height is requested and the parent decides the width. With the margins the rule takes
  // 1 + 6 + 6 = 13 pixels of a column.
  set_size_request(-1, 1);
  set_margin_top(6);
  set_margin_bottom(6);
}

bool HorizontalRule::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The colour is looked up at each draw, so a changed theme shows at the next redraw.
  setSourceColor(cr, themeMutedTextColor(themeOf(*this)));
  // Painted one pixel high at the top, even if the parent gives the widget more height.
  cr->rectangle(0, 0, get_allocated_width(), 1);
  cr->fill();
  return true;
}

}  // namespace qzv::widgets
