// The text controls: `FittingLabel` shows a `FittingText` (the first variant that fits, else the
// last with an ellipsis or in wrapping mode) and answers GTK's height-for-width requests from the
// same rules; `WrappingText` shows one text prepared by `wrapTextToWidth`; `WrappingLabel` is a
// `FittingLabel` that breaks over-wide words. All are drawn with Pango and expose their shown
// text to the accessibility tree.
#pragma once

#include <gtkmm/widget.h>

#include <optional>

#include "widgets/fitting_text.h"

namespace qzv::widgets {

class FittingLabel : public Gtk::Widget {
 public:
  explicit FittingLabel(FittingText text = {});
  ~FittingLabel() override;

  void setText(FittingText text);
  const FittingText& text() const { return text_; }
  // Forces wrapping mode whatever fits (the `WrappingText` behaviour).
  void setAlwaysWrap(bool wrap);
  // Asks for exactly this width (a table cell), so that the text chosen is the one that fits it.
  void setFixedWidth(int width);
  // The choice made at the last allocation.
  const FittingChoice& choice() const { return choice_; }
  // The resolved spec as the widget sees it now.
  FittingTextSpec spec() const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FittingChoice chooseAt(double width) const;
  void updateAccessible();
  FittingText text_;
  bool alwaysWrap_ = false;
  std::optional<int> fixedWidth_;
  FittingChoice choice_;
  sigc::connection themeChanged_;
};

// One text shown through `wrapTextToWidth` with a line limit and an ellipsis.
class WrappingText : public FittingLabel {
 public:
  WrappingText(const std::string& text, std::optional<core::TextStyle> style = std::nullopt, int maxLines = 1000,
               std::optional<TextAlign> align = std::nullopt);
};

// A label that is a `FittingLabel` with long words broken.
class WrappingLabel : public FittingLabel {
 public:
  WrappingLabel(const std::string& text, std::vector<std::string> variants = {},
                std::optional<core::TextStyle> style = std::nullopt, int maxLines = 1);
};

}  // namespace qzv::widgets
