// GTK containers that apply the shared layout rules (widgets/layout_rules.h): the wrap row, the
// trailing wrap, the line flow boxes, the scrolled column and the scaled box.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <gtkmm/bin.h>
#include <gtkmm/container.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/notifier.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

// A container of children laid out by a rule; subclasses say where each child goes.
class RuleContainer : public Gtk::Container {
 public:
  RuleContainer();
  ~RuleContainer() override;
  const std::vector<Gtk::Widget*>& children() const { return children_; }

 protected:
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  static LayoutChild measure(Gtk::Widget& w);
  static void place(Gtk::Widget& w, const Gtk::Allocation& origin, const Rect& r);

  std::vector<Gtk::Widget*> children_;
};

// A row of controls that wraps onto further lines when its width runs out (the rule of
// `wrapRowLayout`): `packStart` adds after the start items, `packEnd` before the end items added
// earlier (as a horizontal box packs them), so a narrow sidebar keeps every control in view.
class WrapRow : public RuleContainer {
 public:
  explicit WrapRow(double gap = 6, double lineGap = 4);
  // `fill`: the child takes the width its line leaves (down to its minimum).
  void packStart(Gtk::Widget& child, bool fill = false);
  void packEnd(Gtk::Widget& child);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_remove(Gtk::Widget* child) override;

 private:
  // The children in layout order with their measures: the start items, then the end items from
  // the last packed to the first.
  std::vector<Gtk::Widget*> ordered() const;
  std::vector<WrapRowItem> measured(const std::vector<Gtk::Widget*>& children) const;
  double gap_, lineGap_;
  std::vector<Gtk::Widget*> ends_, fills_;
};

// A column for the inside of a view that scrolls up and down: its width never depends on the
// height it is offered (GTK's viewport asks the width for its own height, which a column of
// wrapping rows answers with the width that would fit them all in that height).
class ScrolledColumn : public Gtk::Box {
 public:
  explicit ScrolledColumn(int spacing = 0) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, spacing) {}

 protected:
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
};

// Lets the text of a button break onto further lines (centred) when the button is narrower than
// its text on one line, so that its least width is its longest word; `wrap` false keeps it on one
// line again.
void letButtonTextWrap(Gtk::Button& button, bool wrap = true);
// Lets every drop-down of text under the widget narrow below its longest choice (the shown choice
// is cut with an ellipsis), so a narrow panel keeps it in view.
void letTextDropDownsShrink(Gtk::Widget& root);

// A main item (first child) with a trailing item (second) that wraps below it.
class TrailingWrap : public RuleContainer {
 public:
  explicit TrailingWrap(double minMainWidth, double gap = 8, double wrappedGap = 0);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  TrailingWrapResult layoutAt(double width) const;
  double minMain_, gap_, wrappedGap_;
};

// A wrapping row of items (a flow box) whose natural width is the whole row on one line. GTK's own
// flow box asks for a single item unless it must show two or more per line, so one that is not
// stretched over its width (aligned to the start) shows one item per line.
class LineFlowBox : public Gtk::FlowBox {
 public:
  // The width of the row on one line: its visible items, at most the most per line, with spacing.
  int lineWidth() const;

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
};

// A wrapping row of items that sits at the end of its line: it lays its lines out in the end part
// of the width it is given. GTK's flow box cannot be aligned to the end itself: it then reads past
// its column sizes whenever its last line is full (each time a row that fits on one line is laid
// out) and places items from what it read.
class EndAlignedFlowBox : public LineFlowBox {
 public:
  EndAlignedFlowBox();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
};

// A box that shows its child at a factor of the UI scale around it. GTK 3 cannot transform the
// painting of a widget, so the child is scaled itself: `uiScaleOf` below the box includes the factor
// (drawn controls size themselves by it) and every GTK control inside takes the theme's style sheet
// at that scale (fonts, paddings, minimum sizes), so the box takes the scaled size of its child.
class ScaledBox : public Gtk::Bin {
 public:
  explicit ScaledBox(double factor = 1.0);
  ~ScaledBox() override;
  void setFactor(double factor);
  double factor() const { return factor_; }
  // The scale the controls inside are styled at (the UI scale around the box times the factor).
  double appliedScale() const { return appliedScale_; }

 protected:
  void on_add(Gtk::Widget* child) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_hierarchy_changed(Gtk::Widget* previousTopLevel) override;

 private:
  void restyle();
  bool needsRestyle();
  double factor_;
  double appliedScale_ = 1.0;
  Glib::RefPtr<Gtk::CssProvider> sheet_;
  sigc::connection themeChanged_, pending_;
};

}  // namespace qzv::widgets
