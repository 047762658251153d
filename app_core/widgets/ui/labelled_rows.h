// Rows of a label and a control that sit side by side while both fit and stack otherwise: the
// label takes 46 parts and the control 54 parts of the width less a 10-pixel gap.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <optional>
#include <string>
#include <vector>

#include "widgets/ui/controls.h"
#include "widgets/ui/layouts.h"

namespace qzv::widgets {

inline constexpr double kLabelledRowGap = 10;
inline constexpr double kLabelledRowHeight = 28;
inline constexpr double kLabelledRowStackGap = 2;
// Room a control needs around its own text (padding, arrow, frame).
inline constexpr double kLabelledRowControlChrome = 34;
// What a further element beside a list row's trailing element adds to the label's needs.
inline constexpr double kLabelledRowFurtherElement = 22;

// The label's and the control's shares of a row `width` wide when side by side.
double labelledRowLabelShare(double width);
double labelledRowControlShare(double width);

// Whether a control row sits side by side: the control's share is at least 80 × `uiScale`, the
// control's text plus `extraWidth` plus its chrome fits in that share, and the label takes at most
// two lines of its own share.
bool labelledControlRowSideBySide(double width, double uiScale, double controlTextWidth, double extraWidth,
                                  int labelLinesInShare);
// Whether a list row sits side by side: the label lines take at most two lines of the label share
// (less what the trailing elements need), and the control's text plus its chrome fits in the rest.
bool labelledListRowSideBySide(double width, double controlTextWidth, int labelLinesInShare);

// A label above or beside a control (and an optional extra element after the control). The
// control's text is what it shows (a chosen value), measured in the 12-point label style.
class LabelledControlRow : public RuleContainer {
 public:
  LabelledControlRow(const std::string& label, Gtk::Widget& control, std::string controlText,
                     Gtk::Widget* extra = nullptr);
  void setControlText(std::string text);
  bool sideBySide() const { return sideBySide_; }
  Gtk::Label& label() { return label_; }
  // Shorter variants of the label, longest first (the compact rows of the settings pages, label at
  // 11 pixels). With them the label must fit on one line beside the elements after it: side by side
  // the row shows the first variant that does, and it stacks (the first variant that fits in two
  // lines above the control) when none does or the control's text does not fit its part.
  void setLabelVariants(std::vector<std::string> shorter);
  // An element placed after the label, in the label's part of the row (in the order added): a
  // value text, a side button.
  void addLabelTrailer(Gtk::Widget& element);
  // The value text right after the label (11 pixels, weight 600), before the other elements;
  // empty hides it.
  void setValueText(const std::string& text);
  Gtk::Label& valueLabel() { return value_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_remove(Gtk::Widget* child) override;

  // The label's line count when wrapped at `width` (0 for no label).
  int labelLines(double width, double lessWidth = 0) const;
  double controlTextWidth() const;
  virtual bool fitsSideBySide(double width) const;
  // The first label variant that fits in `maxLines` lines `room` wide; none when none does.
  std::optional<std::string> fittingVariant(double room, int maxLines = 1) const;

  // The elements placed after the label come first: they must outlive the label, whose
  // destruction takes it out of this container (`on_remove` reads them).
  std::vector<Gtk::Widget*> trailers_;
  Gtk::Label value_;  // placed once a value text is set
  Gtk::Widget& control_;
  Gtk::Widget* extra_;
  Gtk::Label label_;
  std::string controlText_;
  std::vector<std::string> variants_;  // the label, then its shorter variants (empty: none set)

 private:
  struct Placement {
    bool sideBySide;
    Rect label, control, extra;
    std::vector<Rect> trailers;
    double height;
  };
  Placement layoutAt(double width) const;
  bool sideBySide_ = true;
};

// Several label lines beside a control, with an optional trailing element after the label lines
// (its text, `trailingText`, counts against the lines' room) and an optional further element after
// that (22 pixels of that room). Both stay on the label's line, side by side or stacked.
class LabelledListRow : public LabelledControlRow {
 public:
  LabelledListRow(const std::vector<std::string>& labelLines, Gtk::Widget& control, std::string controlText,
                  Gtk::Widget* trailing = nullptr, std::string trailingText = {}, Gtk::Widget* further = nullptr);

 protected:
  bool fitsSideBySide(double width) const override;

 private:
  std::string trailingText_;
  bool further_;
};

// A compact line of a label (11 pixels, line height 1.15, at most two lines) and a switch drawn at
// 65 % of its size in a 60 × 28 box; the switch carries the label as its accessible name.
class CompactLabelledSwitch : public Gtk::Box {
 public:
  CompactLabelledSwitch(const std::string& label, bool active);
  Gtk::Switch& toggle() { return switch_; }
  Gtk::Label& label() { return label_; }

 private:
  Gtk::Label label_;
  Gtk::Switch switch_;
  ScaledControl scaled_;
};

// A 1-pixel horizontal rule in the theme's muted foreground colour, 6 pixels of room above and below.
class HorizontalRule : public Gtk::DrawingArea {
 public:
  HorizontalRule();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace qzv::widgets
