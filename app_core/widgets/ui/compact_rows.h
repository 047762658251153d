// Small row controls the settings pages, device panels, account lists and filter bars build their
// panels from. Each takes its texts, values and callbacks from its owner and keeps no state of its
// own beyond hover and press.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/expander.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/color.h"
#include "core/seams.h"
#include "core/text_style.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/style_controls.h"

namespace qzv::widgets {

// A 20 × 20 icon button (icon 13) with a tooltip; what the press does is the owner's.
class SideIconButton : public Gtk::Button {
 public:
  SideIconButton(const std::string& icon, const std::string& tooltip, std::function<void()> onPress);
};

// An 8 × 8 dot in the colour, 4 apart from its label.
class ColorDotLabel : public Gtk::Box {
 public:
  ColorDotLabel(core::Argb color, const std::string& label, const core::TextStyle& style);
  core::Argb color() const { return color_; }
  std::string text() const { return label_.get_text(); }

 private:
  core::Argb color_;
  Gtk::DrawingArea dot_;
  Gtk::Label label_;
};

// What opens the preferences dialog on a tab (0 the first) and a section of it. The dialog sits
// above this library: the settings implement it and the composition root registers it
// (core/seams.h).
class PreferencesDialogOpener {
 public:
  static constexpr std::string_view kSeamName = "widgets::PreferencesDialogOpener";
  virtual ~PreferencesDialogOpener() = default;
  virtual void openPreferencesDialog(Gtk::Widget& context, int tab, std::optional<int> section) = 0;
};
// Through the registered opener; throws core::SeamMissing without one.
void openPreferencesDialog(Gtk::Widget& context, int tab, std::optional<int> section);
// Every seam of the widget kit, for the start-up check.
std::vector<core::SeamKey> widgetKitSeams();

// The chord-diagram colours of the current brightness as dots with their names (root and bass
// first when asked, then the dot colour), 12 apart; a tap opens the preferences on their section.
// Narrower than the row, it draws the row scaled down to its width.
class ChordColorPreview : public Gtk::EventBox {
 public:
  explicit ChordColorPreview(bool withRootAndBass);
  std::vector<ColorDotLabel*> dots() const { return dots_; }
  // What a tap does: the preferences dialog on its first tab at the chord colours' section.
  void open();
  // The scale the row is drawn at (1 when it fits).
  double shownScale() const { return scale_; }

 protected:
  bool on_button_release_event(GdkEventButton* event) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  // The width never depends on the height (a box beside it asks for the width at its height).
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // The row's natural size and the scale that fits it into `width`.
  double scaleAt(int width) const;
  Gtk::Box row_;
  std::vector<ColorDotLabel*> dots_;
  double scale_ = 1.0;
};

struct AccountRowData {
  std::string name;
  std::string email;
  std::optional<std::string> connectionId;
};

// A person icon, the account's name and (when not blank) its e-mail; a connection badge when the
// account has a connection identifier.
class AccountRow : public Gtk::Box {
 public:
  explicit AccountRow(const AccountRowData& account);
  // The badge's text: the name, and the e-mail in angle brackets when there is one.
  static std::string badgeText(const AccountRowData& account);
  bool emailShown() const { return email_.get_visible(); }
  Gtk::Label* badge() { return badge_; }

 private:
  Gtk::Label name_, email_;
  Gtk::Label* badge_ = nullptr;
};

// An expandable section: a small progress circle while the text is absent, else the text
// (Markdown) in the given style, not selectable.
class ExpandableTextSection : public Gtk::Expander {
 public:
  ExpandableTextSection(const std::string& title, std::optional<std::string> markdown, const core::TextStyle& style);
  bool loading() const { return spinner_.get_visible(); }
  std::string shownText() const { return text_.get_text(); }

 private:
  Gtk::Box body_;
  Gtk::Spinner spinner_;
  Gtk::Label text_;
};

}  // namespace qzv::widgets
