// Labels that adapt to their width: an icon with a text that drops the icon when the text would
// have to break inside a word beside it, a title with a trailing control that moves below the
// title when no title variant fits beside it, and a caption above a control.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "widgets/ui/fitting_label.h"
#include "widgets/ui/layouts.h"

namespace qzv::widgets {

// Spaces the label's letters `pixels` apart through its style. (As a Pango markup attribute the
// spacing makes a GTK 3 label ask for the height of two lines.)
void setLetterSpacing(Gtk::Widget& label, double pixels);

// An icon, a gap of 8 and a wrapping text, centred vertically; the icon is left out when the text
// alone would not fit at (width − 24) without a line break inside a word.
class IconLabel : public RuleContainer {
 public:
  IconLabel(const std::string& iconName, const std::string& text, std::optional<core::TextStyle> style = std::nullopt);
  ~IconLabel() override;
  bool iconShown() const { return iconShown_; }
  WrappingText& label() { return text_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool showsIconAt(double width) const;
  IconLabelResult layoutAt(double width) const;
  Gtk::Image icon_;
  WrappingText text_;
  bool iconShown_ = true;
};

// A title of fitting variants with a trailing control: side by side when a variant fits within 2
// lines beside the reserved width (the title then has 2 lines at most, else 3), otherwise the
// title above and the trailing control below it at the end edge.
class TitleWithTrailing : public RuleContainer {
 public:
  // Builds a control around the title (owned by GTK, holding the title); none keeps the title.
  using Wrapper = std::function<Gtk::Widget*(FittingLabel& title)>;
  TitleWithTrailing(std::vector<std::string> variants, Gtk::Widget& trailing, double reservedWidth,
                    std::optional<core::TextStyle> style = std::nullopt, Wrapper wrapper = {},
                    std::optional<double> minHeight = std::nullopt);
  ~TitleWithTrailing() override;
  bool sideBySide() const { return sideBySide_; }
  FittingLabel& title() { return title_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  bool sideBySideAt(double width) const;
  TitleWithTrailingResult layoutAt(double width, bool sideBySide) const;
  FittingLabel title_;
  Gtk::Widget* titleControl_ = nullptr;  // the wrapper's control, else the title
  Gtk::Widget& trailing_;
  double reserved_;
  std::optional<double> minHeight_;
  bool sideBySide_ = true;
};

// A wrapping caption (10 in on-surface-variant unless a style is given) above a control, both at
// the full width.
class LabelAbove : public Gtk::Box {
 public:
  LabelAbove(const std::string& text, Gtk::Widget& child, std::optional<core::TextStyle> style = std::nullopt);
  WrappingText& label() { return label_; }

 private:
  WrappingText label_;
};

}  // namespace qzv::widgets
