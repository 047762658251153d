// Setting rows and fields: the switch row of the display options menu, the number and monospace
#include "widgets/ui/setting_fields.h"

#include <algorithm>
#include <cstdio>

#include "chordpro/text_util.h"
#include "core/color.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/labels.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

// Gives nothing for blank text or text that doesn't parse, and otherwise the nearest value in
// range. The clamp works on the long long, before narrowing: 99999999999 with a maximum of 300
// gives 300 rather than a wrapped int. `min` must not exceed `max`.
std::optional<int> committedInteger(std::string_view text, int min, int max) {
  const std::string_view t = chordpro::trimView(text);
  long long n = 0;
  if (t.empty() || !chordpro::parseInteger(t, n)) return std::nullopt;
  return static_cast<int>(std::clamp<long long>(n, min, max));
}

// Neither handler changes `value_`: the row only passes on the wish through `changed_`.
OptionSwitchRow::OptionSwitchRow(const std::string& label, bool value, std::function<void(bool)> changed)
    : value_(value), changed_(std::move(changed)) {
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_xalign(0);
  switch_.set_active(value);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  setAccessible(switch_, label);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  box_.pack_start(switch_, Gtk::PACK_SHRINK);
  add(box_);
  set_size_request(-1, 22);
  add_events(Gdk::BUTTON_RELEASE_MASK);
  // A tap anywhere on the row asks for the opposite value; the switch follows the caller's answer.
  signal_button_release_event().connect([this](GdkEventButton*) {
    changed_(!value_);
    return true;
  });
  switch_.property_active().signal_changed().connect([this] {
    // Setting the switch back below raises this signal again; this test ends that second round.
    // With `value_` false, a flip to true is noted in `wanted`, the switch returns to false, the
    // nested call stops here, and then `changed_(true)` runs.
    if (switch_.get_active() == value_) return;
    const bool wanted = switch_.get_active();
    switch_.set_active(value_);
    changed_(wanted);
  });
  show_all_children();
}

// Enter and loss of focus both commit, so `changed` may get the same number twice and must bear
// that.
IntegerSettingField::IntegerSettingField(const std::string& label, const std::string& tooltip, int value, int min,
                                         int max, std::function<void(int)> changed)
    : value_(value), min_(min), max_(max), changed_(std::move(changed)) {
  set_width_chars(4);
  set_size_request(60, -1);
  set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  set_text(std::to_string(value));
  set_placeholder_text(label);
  set_tooltip_text(tooltip);
  setAccessible(*this, label, std::nullopt, tooltip);
  signal_activate().connect([this] { commit(); });
  signal_focus_out_event().connect([this](GdkEventFocus*) {
    commit();
    // False lets the entry's own focus handling run as well.
    return false;
  });
}

void IntegerSettingField::commit() {
  const auto v = committedInteger(get_text().raw(), min_, max_);
  // Refused text is replaced by the last accepted number, and the caller isn't told.
  if (!v) {
    set_text(std::to_string(value_));
    return;
  }
  // Stored and shown before the callback runs, so the field already agrees with the number
  // reported: with a range of 1 to 16, typing 40 shows and reports 16.
  value_ = *v;
  set_text(std::to_string(*v));
  changed_(*v);
}

// The text is handed on as typed, unchecked, on Enter and again when focus leaves.
MonospaceSettingField::MonospaceSettingField(const std::string& label, const std::string& tooltip, int width,
                                             std::function<void(const std::string&)> submitted) {
  set_size_request(width, -1);
  set_placeholder_text(label);
  set_tooltip_text(tooltip);
  get_style_context()->add_class("monospace");
  setAccessible(*this, label, std::nullopt, tooltip);
  signal_activate().connect([this, submitted] { submitted(get_text()); });
  signal_focus_out_event().connect([this, submitted](GdkEventFocus*) {
    submitted(get_text());
    return false;
  });
}

SettingsSection::SettingsSection(const std::string& icon, const std::string& title, Gtk::Widget& child, bool expanded,
                                 std::function<void(bool)> expansionChanged) {
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(14);
  // In the scheme's on-surface-variant colour (the theme's muted text colour reads below AA on
  // its page), taken again on every change of theme.
  auto markTitle = [this, title] {
    // Room for #, six hex digits and the closing zero.
    char colour[8];
    const core::Argb c = mutedSchemeColor(themeService().current());
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", core::redOf(c), core::greenOf(c), core::blueOf(c));
    title_.set_markup("<span size=\"small\" weight=\"bold\" foreground=\"" + std::string(colour) +
                      "\">" + Glib::Markup::escape_text(title) + "</span>");
  };
  // The signal covers only later changes, so the first colouring is done by hand.
  markTitle();
  setLetterSpacing(title_, 0.6);
  // The lambda holds a bare `this`; tracking the section drops the connection when it is
  // destroyed.
  themeService().signalChanged().connect(sigc::track_obj(markTitle, *this));
  header_.pack_start(icon_, Gtk::PACK_SHRINK);
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  set_label_widget(header_);
  add(child);
  set_expanded(expanded);
  setAccessible(*this, title);
  // Connected after the starting state is set, so that isn't reported as a change.
  property_expanded().signal_changed().connect([this, expansionChanged] { expansionChanged(get_expanded()); });
  show_all_children();
}

}  // namespace qzv::widgets
