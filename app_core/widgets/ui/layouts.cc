// GTK containers that apply the shared layout rules (widgets/layout_rules.h): the action row, the
// trailing wrap, the split view with its draggable divider, and the scaled box.
#include "widgets/ui/layouts.h"

#include <algorithm>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/combobox.h>
#include <gtkmm/label.h>
#include <cmath>
#include <functional>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/theme_service.h"
#include "widgets/theme_colors.h"

namespace qzv::widgets {

// Children are measured into LayoutChild values, a layout rule turns those into rectangles, and
// each child is placed at its rectangle. Height requests and allocation run the same rule on the
// same measures, so the room asked for matches the lines that are later laid out. The flow boxes
// instead correct the width GTK asks for or gives them. The scaled box puts a style sheet on each
// widget below it and catches up from an idle callback when widgets or the scale change after a
// layout pass.
RuleContainer::RuleContainer() { set_has_window(false); }

RuleContainer::~RuleContainer() {
  // Unparented directly rather than through `remove`: a subclass's own lists are already destroyed
  // here, and once this destructor ends the base class can no longer reach `children_` through
  // `forall_vfunc`.
  for (auto* c : children_) c->unparent();
  children_.clear();
}

void RuleContainer::on_add(Gtk::Widget* child) {
  children_.push_back(child);
  child->set_parent(*this);
  queue_resize();
}

void RuleContainer::on_remove(Gtk::Widget* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // Read before `unparent`, which may drop the last reference to the child. A hidden child took no
  // room, so its removal needs no new layout.
  const bool visible = child->get_visible();
  child->unparent();
  children_.erase(it);
  if (visible) queue_resize();
}

void RuleContainer::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove or destroy the child it gets, which erases from `children_`; walking a
  // copy keeps the loop valid.
  const auto copy = children_;
  for (auto* c : copy) callback(c->gobj(), data);
}

GType RuleContainer::child_type_vfunc() const { return Gtk::Widget::get_type(); }

Gtk::SizeRequestMode RuleContainer::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void RuleContainer::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  // Without a given width, the height is the one needed at the natural width.
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void RuleContainer::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

LayoutChild RuleContainer::measure(Gtk::Widget& w) {
  int minW = 0, natW = 0;
  if (w.get_visible()) w.get_preferred_width(minW, natW);
  // The returned function refers to the widget itself, so the result must not outlive it. A hidden
  // child measures 0 by 0. Fractions of a width are cut off, with 1 as the least: 0.6 asks for the
  // height at 1, 120.9 at 120.
  return LayoutChild{static_cast<double>(natW), static_cast<double>(minW), [&w](double width) {
                       if (!w.get_visible()) return 0.0;
                       int minH = 0, natH = 0;
                       w.get_preferred_height_for_width(std::max(1, static_cast<int>(width)), minH, natH);
                       return static_cast<double>(natH);
                     }};
}

void RuleContainer::place(Gtk::Widget& w, const Gtk::Allocation& origin, const Rect& r) {
  // The container has no window of its own, so child positions count from the parent's window and
  // the container's origin must be added to the rule's coordinates.
  Gtk::Allocation a(origin.get_x() + static_cast<int>(std::lround(r.x)), origin.get_y() + static_cast<int>(std::lround(r.y)),
                    std::max(0, static_cast<int>(std::lround(r.width))), std::max(0, static_cast<int>(std::lround(r.height))));
  w.size_allocate(a);
}

WrapRow::WrapRow(double gap, double lineGap) : gap_(gap), lineGap_(lineGap) {}

void WrapRow::packStart(Gtk::Widget& child, bool fill) {
  if (fill) fills_.push_back(&child);
  add(child);
}

void WrapRow::packEnd(Gtk::Widget& child) {
  ends_.push_back(&child);
  add(child);
}

void WrapRow::on_remove(Gtk::Widget* child) {
  // The side lists hold plain pointers, so they are cleared before the base class lets go of the
  // child; otherwise the next layout could compare against a dead widget's address.
  ends_.erase(std::remove(ends_.begin(), ends_.end(), child), ends_.end());
  fills_.erase(std::remove(fills_.begin(), fills_.end(), child), fills_.end());
  RuleContainer::on_remove(child);
}

std::vector<Gtk::Widget*> WrapRow::ordered() const {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* c : children_) {
    if (std::find(ends_.begin(), ends_.end(), c) == ends_.end()) out.push_back(c);
  }
  // Packing start A, end X, start B, end Y gives A, B, Y, X: the first end item stays outermost.
  out.insert(out.end(), ends_.rbegin(), ends_.rend());
  return out;
}

std::vector<WrapRowItem> WrapRow::measured(const std::vector<Gtk::Widget*>& children) const {
  std::vector<WrapRowItem> items;
  for (Gtk::Widget* c : children) {
    const bool atEnd = std::find(ends_.begin(), ends_.end(), c) != ends_.end();
    const bool fill = std::find(fills_.begin(), fills_.end(), c) != fills_.end();
    // Hidden children stay in the list, marked as such, so that item i still belongs to child i
    // when the results are placed.
    items.push_back(WrapRowItem{measure(*c), atEnd, c->get_visible(), fill});
  }
  return items;
}

void WrapRow::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const auto items = measured(ordered());
  // Rounded up, as a width of 100.2 cut to 100 would be too narrow for the rule.
  minimum = static_cast<int>(std::ceil(wrapRowMinWidth(items)));
  natural = std::max(minimum, static_cast<int>(std::ceil(wrapRowNaturalWidth(items, gap_))));
}

void WrapRow::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(wrapRowLayout(measured(ordered()), width, gap_, lineGap_).size.height));
}

void WrapRow::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto children = ordered();
  const auto dir = get_direction() == Gtk::TEXT_DIR_RTL ? TextDirection::rtl : TextDirection::ltr;
  const auto r = wrapRowLayout(measured(children), allocation.get_width(), gap_, lineGap_, dir);
  // Results are matched to children by index, so `children` must be the same list that was
  // measured above.
  for (std::size_t i = 0; i < children.size() && i < r.items.size(); ++i) {
    if (children[i]->get_visible()) place(*children[i], allocation, r.items[i]);
  }
}

void letButtonTextWrap(Gtk::Button& button, bool wrap) {
  // The label may sit inside a box beside a picture, so the walk goes down through containers. It
  // is a named std::function because a lambda cannot call itself by name.
  std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
      label->set_line_wrap(wrap);
      label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      label->set_justify(Gtk::JUSTIFY_CENTER);
    } else if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : container->get_children()) visit(*child);
    }
  };
  visit(button);
}

void letTextDropDownsShrink(Gtk::Widget& root) {
  std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& w) {
    // A combo box is a container too, so it is tested first; its cells are changed and its inner
    // widgets are not visited. Drop-downs added after this call are not affected.
    if (auto* combo = dynamic_cast<Gtk::ComboBox*>(&w)) {
      for (Gtk::CellRenderer* cell : combo->get_cells()) {
        if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
          text->property_ellipsize() = Pango::ELLIPSIZE_END;
          // A negative width means none was set: -1 becomes 3, while a renderer set to 12 keeps
          // 12.
          if (text->property_width_chars() < 0) text->property_width_chars() = 3;  // unless it names its own
        }
      }
    } else if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : container->get_children()) visit(*child);
    }
  };
  visit(root);
}

TrailingWrap::TrailingWrap(double minMainWidth, double gap, double wrappedGap)
    : minMain_(minMainWidth), gap_(gap), wrappedGap_(wrappedGap) {}

TrailingWrapResult TrailingWrap::layoutAt(double width) const {
  // The roles come from the order of adding. A missing child counts as a default LayoutChild, so
  // the rule also runs with one child or none.
  const LayoutChild main = children_.size() > 0 ? measure(*children_[0]) : LayoutChild{};
  const LayoutChild trailing = children_.size() > 1 ? measure(*children_[1]) : LayoutChild{};
  const auto dir = get_direction() == Gtk::TEXT_DIR_RTL ? TextDirection::rtl : TextDirection::ltr;
  return trailingWrapLayout(main, trailing, width, minMain_, gap_, wrappedGap_, dir);
}

void TrailingWrap::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const LayoutChild main = children_.size() > 0 ? measure(*children_[0]) : LayoutChild{};
  const LayoutChild trailing = children_.size() > 1 ? measure(*children_[1]) : LayoutChild{};
  // Wrapped, the two are stacked and the wider minimum decides; the natural width is side by side.
  // Main 120 to 200 and trailing 60 to 80 with a gap of 8 give a minimum of 120 and a natural
  // width of 288.
  minimum = static_cast<int>(std::max(main.minWidth, trailing.minWidth));
  natural = std::max(minimum, static_cast<int>(main.naturalWidth + gap_ + trailing.naturalWidth));
}

void TrailingWrap::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(layoutAt(width).size.height));
}

void TrailingWrap::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto r = layoutAt(allocation.get_width());
  if (children_.size() > 0) place(*children_[0], allocation, r.main);
  if (children_.size() > 1) place(*children_[1], allocation, r.trailing);
}

EndAlignedFlowBox::EndAlignedFlowBox() {
  // Filling makes GTK hand over the whole width, from which `on_size_allocate` then takes the end
  // part.
  set_halign(Gtk::ALIGN_FILL);
  set_homogeneous(false);
}

int LineFlowBox::lineWidth() const {
  std::vector<int> naturals;
  for (const Gtk::Widget* child : get_children()) {
    if (!child->get_visible()) continue;
    int minimum = 0, natural = 0;
    child->get_preferred_width(minimum, natural);
    naturals.push_back(natural);
  }
  // Must come before the clamp, whose upper bound would otherwise be 0, below its lower bound of
  // 1.
  if (naturals.empty()) return 0;
  const int perLine = std::clamp<int>(static_cast<int>(get_max_children_per_line()), 1,
                                      static_cast<int>(naturals.size()));
  // Columns as the flow box aligns them: each is as wide as its widest item.
  std::vector<int> columns(static_cast<std::size_t>(perLine), 0);
  // Items fill the columns in turn. Widths 50, 30, 40, 60 at three per line give columns 60, 30,
  // 40; with spacing 6 and no border the line is 130 + 12 = 142.
  for (std::size_t i = 0; i < naturals.size(); ++i) {
    int& column = columns[i % columns.size()];
    column = std::max(column, naturals[i]);
  }
  int width = (perLine - 1) * static_cast<int>(get_column_spacing()) + 2 * static_cast<int>(get_border_width());
  for (int column : columns) width += column;
  return width;
}

void LineFlowBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::FlowBox::get_preferred_width_vfunc(minimum, natural);
  natural = std::max({minimum, natural, lineWidth()});
}

void EndAlignedFlowBox::on_size_allocate(Gtk::Allocation& allocation) {
  // The lines take the end part of the width; the flow box itself lays them out from its start.
  const int width = std::min(allocation.get_width(), std::max(1, lineWidth()));
  // Given 300 for a line of 142, x moves right by 158. From right to left the end is the left
  // edge, so x stays. A line wider than the allocation keeps the full width.
  if (width < allocation.get_width() && get_direction() != Gtk::TEXT_DIR_RTL) {
    allocation.set_x(allocation.get_x() + allocation.get_width() - width);
  }
  allocation.set_width(width);
  Gtk::FlowBox::on_size_allocate(allocation);
}

namespace {
// Every widget below `root`, internal children included.
void forEachBelow(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn) {
  fn(root);
  if (auto* c = dynamic_cast<Gtk::Container*>(&root)) {
    std::vector<Gtk::Widget*> below;
    // `forall` also reaches internal children, which `get_children` leaves out. They are collected
    // first and visited afterwards, outside GTK's own iteration.
    gtk_container_forall(
        c->gobj(), [](GtkWidget* w, gpointer data) { static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(w)); },
        &below);
    for (auto* w : below) forEachBelow(*w, fn);
  }
}
constexpr const char* kSheetKey = "qzv-scaled-sheet";
}  // namespace

ScaledBox::ScaledBox(double factor) : factor_(std::isfinite(factor) && factor > 0 ? factor : 1.0) {
  set_name("scaled-box");
  get_style_context()->add_class("qzv-scaled");
  // The address of `factor_` is handed over, not its value: `setFactor` later writes only the
  // member, and the destructor passes null before the member is gone.
  setScaleFactorOf(*this, &factor_);
  themeChanged_ = themeService().signalChanged().connect([this] { restyle(); });
}

ScaledBox::~ScaledBox() {
  // Both handlers capture `this`, and a sigc connection does not disconnect itself when destroyed.
  themeChanged_.disconnect();
  pending_.disconnect();
  setScaleFactorOf(*this, nullptr);
}

void ScaledBox::setFactor(double factor) {
  if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
  // An unchanged factor skips the walk over every widget below.
  if (factor == factor_) return;
  factor_ = factor;
  restyle();
}

void ScaledBox::on_add(Gtk::Widget* child) {
  // The base class goes first, so that the child is already below the box when `restyle` walks it.
  Gtk::Bin::on_add(child);
  restyle();
}

void ScaledBox::on_hierarchy_changed(Gtk::Widget* previousTopLevel) {
  Gtk::Bin::on_hierarchy_changed(previousTopLevel);
  restyle();
}

void ScaledBox::restyle() {
  // This run does the work of a waiting idle call, so that one is dropped.
  pending_.disconnect();
  const double scale = uiScaleOf(*this);
  // At the screen's own scale the screen-wide sheet is the right one.
  Glib::RefPtr<Gtk::CssProvider> next;
  if (std::fabs(scale - themeService().uiScale()) > 1e-6) next = themeService().scaledStyleSheet(scale);
  // Keeps the old sheet alive until it has been removed from each widget.
  auto previous = sheet_;
  sheet_ = next;
  appliedScale_ = scale;
  forEachBelow(*this, [&](Gtk::Widget& w) {
    auto context = w.get_style_context();
    if (previous) context->remove_provider(previous);
    // In GTK 3 a provider added to a style context does not reach the children's contexts, so each
    // widget gets it. The priority one step higher lets it win over sheets at application
    // priority.
    if (next) context->add_provider(next, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // Marks which sheet the widget carries; `needsRestyle` compares the pointer only.
    w.set_data(kSheetKey, next ? next.get() : nullptr);
  });
  queue_resize();
}

bool ScaledBox::needsRestyle() {
  if (std::fabs(uiScaleOf(*this) - appliedScale_) > 1e-6) return true;
  // With no sheet in use, widgets added later need nothing.
  if (!sheet_) return false;
  bool missing = false;
  forEachBelow(*this, [&](Gtk::Widget& w) { missing = missing || w.get_data(kSheetKey) != sheet_.get(); });
  return missing;
}

void ScaledBox::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Bin::on_size_allocate(allocation);
  // Controls added below the child later, or a scale changed above the box: styled once the
  // layout pass is over.
  if (!pending_.connected() && needsRestyle()) {
    // Restyling queues a resize, which must not happen during allocation. One call waits at a
    // time, and after it `needsRestyle` is false, so the following allocation does not start
    // another round.
    pending_ = Glib::signal_idle().connect([this] {
      restyle();
      return false;
    });
  }
}

}  // namespace qzv::widgets
