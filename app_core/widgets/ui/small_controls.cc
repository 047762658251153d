// Small controls of other screens.
#include "widgets/ui/small_controls.h"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtkmm/clipboard.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "chordpro/text_util.h"
#include "core/color.h"
#include "core/task.h"
#include "core/desktop_handoff.h"
#include "l10n/messages/common.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/setting_controls.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {

// Builds small GTK controls that take their texts and callbacks in the constructor and hand the
// user's choice back to the caller. Edits go through checks kept outside the widgets: number
// fields pass their text to committedInteger, and the delete dialog enables its button through
// typedNameConfirms. Several constructors set the starting state before connecting the handler, so
// that building a control does not report a change. Controls with little visible text, or none,
// also get an accessible name from the same strings.
constexpr int kToolbarIconSize = 14;

}  // namespace

// Parses into a long long before clamping, so a number too large for an int still ends at the
// limit instead of wrapping. With a range of 1 to 16, " 12 " gives 12 and "99999999999" gives 16;
// blank text gives no value. The cast cannot overflow because both limits are ints. min must not
// exceed max.
std::optional<int> committedInteger(std::string_view text, int min, int max) {
  const std::string_view t = chordpro::trimView(text);
  long long n = 0;
  if (t.empty() || !chordpro::parseInteger(t, n)) return std::nullopt;
  return static_cast<int>(std::clamp<long long>(n, min, max));
}

// Ignores case, and spaces around the typed text: " my band " confirms "My Band".
bool typedNameConfirms(std::string_view typed, std::string_view name) {
  return chordpro::toLowerCase(chordpro::trimView(typed)) == chordpro::toLowerCase(name);
}

// Builds the command without running it. The path is an argument of its own, so spaces in it need
// no quoting.
std::vector<std::string> openFolderCommand(const std::filesystem::path& path) {
  return {"xdg-open", core::folderToOpen(path).string()};
}

LabelledToolbarButton::LabelledToolbarButton(const std::string& label, const std::string& icon,
                                             std::function<void()> action) {
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(kToolbarIconSize);
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  set_size_request(-1, 28);
  setAccessible(*this, label);
  signal_clicked().connect(std::move(action));
  show_all_children();
}

void LabelledToolbarButton::on_size_allocate(Gtk::Allocation& allocation) {
  // The icon stays while the button gets the width that the whole label needs with the icon and
  // its gap beside it (the button's own border and padding counted); otherwise the label is alone.
  int labelWidth = 0, labelHeight = 0;
  // A fresh layout measures the whole text, whereas the label's own one may already be shortened
  // with an ellipsis.
  label_.create_pango_layout(label_.get_text())->get_pixel_size(labelWidth, labelHeight);
  int boxMin = 0, boxNatural = 0, ownMin = 0, ownNatural = 0;
  box_.get_preferred_width(boxMin, boxNatural);
  get_preferred_width(ownMin, ownNatural);
  // Both widths include the icon or both leave it out, so their difference is the button's own
  // border and padding whether or not the icon is showing now.
  const int frame = std::max(0, ownNatural - boxNatural);
  // Decided before the base class lays out the children. With a frame of 12, a label of 60, the
  // icon's 14 and a gap of 4 the limit is 90: at 90 the icon stays, at 89 it goes.
  icon_.set_visible(allocation.get_width() >= frame + labelWidth + kToolbarIconSize + box_.get_spacing());
  Gtk::Button::on_size_allocate(allocation);
}

SortOrderChip::SortOrderChip(const std::string& label, bool active, bool ascending, std::function<void()> action) {
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  arrow_.set_pixel_size(9);
  // Keeps show_all_children from revealing the arrow; setOrder alone decides whether it is
  // visible.
  arrow_.set_no_show_all(true);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  box_.pack_start(arrow_, Gtk::PACK_SHRINK);
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  setAccessible(*this, label, ATK_ROLE_TOGGLE_BUTTON);
  signal_clicked().connect(std::move(action));
  show_all_children();
  setOrder(active, ascending);
}

void SortOrderChip::setOrder(bool active, bool ascending) {
  // shown_ lets the first call through even if the order equals what the fields already hold.
  // Later calls with the same order change nothing and send no accessibility notice.
  if (shown_ && active_ == active && ascending_ == ascending) return;
  shown_ = true;
  active_ = active;
  ascending_ = ascending;
  // Weight 600 and the primary colour while active, the body text's weight and colour otherwise.
  const auto& theme = themeOf(*this);
  auto attrs = Pango::AttrList();
  auto weight = Pango::Attribute::create_attr_weight(active ? Pango::WEIGHT_SEMIBOLD : Pango::WEIGHT_NORMAL);
  attrs.insert(weight);
  const core::Argb text = active ? themePrimaryColor(theme) : themeBodyTextColor(theme);
  // Pango takes 16-bit channels; multiplying by 257 maps the 8-bit range exactly, 255 to 65535 and
  // 128 to 32896.
  auto colour = Pango::Attribute::create_attr_foreground(static_cast<guint16>(core::redOf(text) * 257),
                                                        static_cast<guint16>(core::greenOf(text) * 257),
                                                        static_cast<guint16>(core::blueOf(text) * 257));
  attrs.insert(colour);
  label_.set_attributes(attrs);
  arrow_.set_from_icon_name(ascending ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  arrow_.set_visible(active);
  if (auto* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    // The accessible reads the active order as its pressed state.
    atk_object_notify_state_change(atk, ATK_STATE_PRESSED, active);
  }
  // on_draw paints the tint from active_, so a change of order needs a repaint of the button
  // itself.
  queue_draw();
}

// Paints the tint first and then lets the button draw, so the label and arrow lie on top of it.
bool SortOrderChip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (active_) {
    // The primary colour's tint: the background at 10 %, the border at 35 %.
    const core::Argb primary = themePrimaryColor(themeOf(*this));
    const double w = get_allocated_width(), h = get_allocated_height();
    // The half-pixel inset centres the 1-pixel border on whole pixels and keeps it inside the
    // allocation: at width 80 the path runs from 0.5 to 79.5.
    roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 6);
    setSourceColor(cr, core::withAlpha(primary, 0.10));
    // Keeps the path, which the stroke below uses again for the border.
    cr->fill_preserve();
    setSourceColor(cr, core::withAlpha(primary, 0.35));
    cr->set_line_width(1);
    cr->stroke();
  }
  return Gtk::Button::on_draw(cr);
}

// value_ stays as constructed, so the row asks for the opposite of that value each time and a new
// value needs a new row. Setting the switch through toggle() counts as a request as well. changed
// must not be empty, as it is called unchecked.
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
  // An event box has to ask for release events to receive them.
  add_events(Gdk::BUTTON_RELEASE_MASK);
  // A tap anywhere on the row asks for the opposite value; the switch follows the caller's answer.
  signal_button_release_event().connect([this](GdkEventButton*) {
    changed_(!value_);
    return true;
  });
  switch_.property_active().signal_changed().connect([this] {
    // Also ends the nested call that the set_active below causes when it puts the switch back.
    if (switch_.get_active() == value_) return;
    // Read before the switch is put back. With value_ false, switching on gives wanted = true, the
    // switch returns to off, and then changed_(true) is called.
    const bool wanted = switch_.get_active();
    switch_.set_active(value_);
    changed_(wanted);
  });
  show_all_children();
}

// Enter and loss of focus both commit, so pressing Enter and then leaving the field reports twice.
// The caller's callback has to cope with a repeated value and must not be empty.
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
    // False lets the entry do its own work on losing the focus.
    return false;
  });
}

// Text that is not a number brings back value_ and reports nothing. Otherwise the clamped number
// goes to value_, the field and the callback: 200 with a maximum of 127 becomes 127 in all three.
// A number equal to the old one is reported too.
void IntegerSettingField::commit() {
  const auto v = committedInteger(get_text().raw(), min_, max_);
  if (!v) {
    set_text(std::to_string(value_));
    return;
  }
  value_ = *v;
  set_text(std::to_string(*v));
  changed_(*v);
}

// Does no checking: the text goes to the callback as typed, on Enter and on each loss of focus,
// changed or not. Both handlers keep their own copy of the callback, which must not be empty.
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
    // Room for "#", six hex digits and the closing zero. Channels of 18, 52 and 255 give
    // "#1234FF".
    char colour[8];
    const core::Argb c = mutedSchemeColor(themeService().current());
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", core::redOf(c), core::greenOf(c), core::blueOf(c));
    // The title is escaped because it is placed inside markup; a bare "&" or "<" in it would make
    // the markup invalid.
    title_.set_markup("<span size=\"small\" weight=\"bold\" letter_spacing=\"600\" foreground=\"" + std::string(colour) +
                      "\">" + Glib::Markup::escape_text(title) + "</span>");
  };
  markTitle();
  // track_obj ties the handler to this section, so it is disconnected when the section is
  // destroyed and the theme service never calls into a dead widget.
  themeService().signalChanged().connect(sigc::track_obj(markTitle, *this));
  header_.pack_start(icon_, Gtk::PACK_SHRINK);
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  set_label_widget(header_);
  add(child);
  // Set before the handler below is connected, so the starting state is not reported as the user's
  // change.
  set_expanded(expanded);
  setAccessible(*this, title);
  property_expanded().signal_changed().connect([this, expansionChanged] { expansionChanged(get_expanded()); });
  show_all_children();
}

PathBox::PathBox(std::filesystem::path path) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), path_(std::move(path)) {
  const auto& catalog = *catalogOf(*this);
  text_.set_text(path_.string());
  text_.set_selectable(true);
  text_.set_line_wrap(true);
  // A path may have no spaces to break at, so lines may break between any characters.
  text_.set_line_wrap_mode(Pango::WRAP_CHAR);
  text_.set_xalign(0);
  text_.get_style_context()->add_class("monospace");
  open_.set_label(std::string(l10n::SettingControlsMessages(catalog).openFolder()));
  copy_.set_label(std::string(l10n::LiveBandsMessages(catalog).bandInviteCopy()));
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(open_, Gtk::PACK_SHRINK);
  buttons_.pack_start(copy_, Gtk::PACK_SHRINK);
  pack_start(text_, Gtk::PACK_SHRINK);
  pack_start(buttons_, Gtk::PACK_SHRINK);
  open_.signal_clicked().connect(
      [this] { core::spawn(core::openWithSystem(path_.string()), "open the folder of a file", "import_song"); });
  copy_.signal_clicked().connect([this] {
    Gtk::Clipboard::get()->set_text(path_.string());
    copied_ = true;
    // The catalog is looked up again here and in the timer, not kept from the constructor, so each
    // label uses the catalog in force at that moment.
    copy_.set_label(std::string(l10n::LibraryActionsMessages(*catalogOf(*this)).copiedNotice()));
    copy_.get_style_context()->add_class("qzv-copied");
    // After two seconds the flag, the label and the style class all go back; a state added to the
    // click has to be undone here as well.
    copiedTimer_.start(std::chrono::seconds(2), [this] {
      copied_ = false;
      copy_.set_label(std::string(l10n::LiveBandsMessages(*catalogOf(*this)).bandInviteCopy()));
      copy_.get_style_context()->remove_class("qzv-copied");
    });
  });
  show_all_children();
}

// Closes with RESPONSE_OK from the delete button, which stays disabled until the typed text
// matches the name. The caller reads the response; nothing is deleted here.
TypeToConfirmDialog::TypeToConfirmDialog(const std::string& name, const std::string& title,
                                         const std::string& explanation)
    : name_(name) {
  const auto& catalog = *catalogOf(*this);
  set_title(title);
  set_modal(true);
  explanation_.set_text(explanation);
  explanation_.set_line_wrap(true);
  explanation_.set_xalign(0);
  // Enter in the field does not trigger a default button, so deleting takes a separate act.
  field_.set_activates_default(false);
  field_.set_placeholder_text(name);
  setAccessible(field_, title);
  get_content_area()->set_spacing(8);
  get_content_area()->set_border_width(12);
  get_content_area()->pack_start(explanation_, Gtk::PACK_SHRINK);
  get_content_area()->pack_start(field_, Gtk::PACK_SHRINK);
  add_button(std::string(l10n::CommonMessages(catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  confirm_ = add_button(std::string(l10n::CommonMessages(catalog).deleteAction()), Gtk::RESPONSE_OK);
  confirm_->get_style_context()->add_class("destructive-action");
  confirm_->set_sensitive(false);
  // Checked on every edit, so the button is disabled again when the text stops matching. For
  // "Demo", "dem" leaves it off and "demo " turns it on.
  field_.signal_changed().connect([this] { confirm_->set_sensitive(typedNameConfirms(field_.get_text().raw(), name_)); });
  field_.grab_focus();
  show_all_children();
}

LiveSongPickerRow::LiveSongPickerRow(const std::string& title, const std::string& artist,
                                     std::function<void()> picked) {
  // An empty title is shown and read out as a dash, so the row is never blank.
  shownTitle_ = title.empty() ? "\u2014" : title;
  title_.set_text(shownTitle_);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  box_.pack_start(title_, Gtk::PACK_SHRINK);
  const std::string trimmed = chordpro::trim(artist);
  std::string name = shownTitle_;
  // An artist of spaces alone adds no second line and no part of the accessible name. "Intro" with
  // " Trio " is read as "Intro, Trio".
  if (!trimmed.empty()) {
    artist_.set_text(trimmed);
    artist_.set_ellipsize(Pango::ELLIPSIZE_END);
    artist_.set_xalign(0);
    artist_.get_style_context()->add_class("qzv-muted");
    box_.pack_start(artist_, Gtk::PACK_SHRINK);
    name += ", " + trimmed;
  }
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  setAccessible(*this, name);
  signal_clicked().connect(std::move(picked));
  show_all_children();
}

// Offers the candidates as one radio group and keeps the choice as an index into candidates_, so
// the order of that list must not change while the panel is open.
NewOwnerChoicePanel::NewOwnerChoicePanel(std::vector<OwnerCandidate> candidates, const std::string& title,
                                         const std::string& description)
    : candidates_(std::move(candidates)) {
  const auto& catalog = *catalogOf(*this);
  set_title(title);
  set_modal(true);
  set_default_size(280, -1);
  description_.set_text(description);
  description_.set_line_wrap(true);
  description_.set_xalign(0);
  Gtk::RadioButton::Group group;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    auto* row = Gtk::make_managed<Gtk::RadioButton>(group, candidates_[i].displayName);
    row->set_size_request(-1, 34);
    // Preselects the first candidate before the handler is connected, so this choice does not pass
    // through it; chosen_ has to start at the first row for the two to agree.
    row->set_active(i == 0);
    row->signal_toggled().connect([this, i, row] {
      // Both the row switched off and the row switched on emit toggled; just the active one may
      // store its index.
      if (row->get_active()) chosen_ = i;
    });
    list_.pack_start(*row, Gtk::PACK_SHRINK);
    // The list owns the managed rows; these pointers are valid only as long as it does.
    rows_.push_back(row);
  }
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
  // The list takes its natural height up to 320 and scrolls beyond that. Rows are at least 34
  // high, so ten of them need 340 or more and scroll.
  scroll_.set_max_content_height(320);
  scroll_.add(list_);
  get_content_area()->set_spacing(8);
  get_content_area()->set_border_width(12);
  get_content_area()->pack_start(description_, Gtk::PACK_SHRINK);
  get_content_area()->pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
  add_button(std::string(l10n::CommonMessages(catalog).cancelAction()), Gtk::RESPONSE_CANCEL);
  confirm_ = add_button(description, Gtk::RESPONSE_OK);
  confirm_->get_style_context()->add_class("destructive-action");
  show_all_children();
}

}  // namespace qzv::widgets
