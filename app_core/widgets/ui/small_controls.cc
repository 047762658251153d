// Small controls of other screens.
#include "widgets/ui/small_controls.h"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtkmm/clipboard.h>

#include <algorithm>
#include <charconv>

#include "chordpro/text_util.h"
#include "core/task.h"
#include "import_export/desktop_handoff.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/library_actions.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/setting_controls.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::widgets {

namespace {

Gdk::RGBA statusColor(database::WorkflowStatus s) {
  switch (s) {
    case database::WorkflowStatus::red: return Gdk::RGBA("#FF3B30");
    case database::WorkflowStatus::yellow: return Gdk::RGBA("#FFB300");
    case database::WorkflowStatus::green: return Gdk::RGBA("#34C759");
  }
  return Gdk::RGBA("#888888");
}

std::string statusName(std::optional<database::WorkflowStatus> s) {
  if (!s) return "none";
  switch (*s) {
    case database::WorkflowStatus::red: return "red";
    case database::WorkflowStatus::yellow: return "yellow";
    case database::WorkflowStatus::green: return "green";
  }
  return "none";
}

}  // namespace

std::optional<int> committedInteger(std::string_view text, int min, int max) {
  const std::string_view t = chordpro::trimView(text);
  long long n = 0;
  if (t.empty() || !chordpro::parseInteger(t, n)) return std::nullopt;
  return static_cast<int>(std::clamp<long long>(n, min, max));
}

bool typedNameConfirms(std::string_view typed, std::string_view name) {
  return chordpro::toLowerCase(chordpro::trimView(typed)) == chordpro::toLowerCase(name);
}

std::vector<std::string> openFolderCommand(const std::filesystem::path& path) {
  return {"xdg-open", import_export::folderToOpen(path).string()};
}

LabelledToolbarButton::LabelledToolbarButton(const std::string& label, const std::string& icon,
                                             std::function<void()> action) {
  icon_.set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(14);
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
  // The icon stays while the label fits in the width less the room of the icon and its gaps.
  int labelMin = 0, labelNatural = 0;
  label_.set_ellipsize(Pango::ELLIPSIZE_NONE);
  label_.get_preferred_width(labelMin, labelNatural);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  icon_.set_visible(labelNatural <= allocation.get_width() - 40);
  Gtk::Button::on_size_allocate(allocation);
}

SortOrderChip::SortOrderChip(const std::string& label, bool active, bool ascending, std::function<void()> action) {
  label_.set_text(label);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_single_line_mode(true);
  box_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  if (active) {
    arrow_.set_from_icon_name(ascending ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_MENU);
    arrow_.set_pixel_size(9);
    box_.pack_start(arrow_, Gtk::PACK_SHRINK);
    get_style_context()->add_class("qzv-sort-chip-active");
    auto attrs = Pango::AttrList();
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attrs.insert(weight);
    label_.set_attributes(attrs);
  }
  add(box_);
  set_relief(active ? Gtk::RELIEF_NORMAL : Gtk::RELIEF_NONE);
  setAccessible(*this, label, ATK_ROLE_TOGGLE_BUTTON);
  if (auto* acc = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    (void)acc;
  }
  signal_clicked().connect(std::move(action));
  show_all_children();
}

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
    if (switch_.get_active() == value_) return;
    const bool wanted = switch_.get_active();
    switch_.set_active(value_);
    changed_(wanted);
  });
  show_all_children();
}

WorkflowStatusBadge::WorkflowStatusBadge(std::optional<database::WorkflowStatus> status, std::function<void()> tap,
                                         int size, bool enabled)
    : status_(status), tap_(std::move(tap)) {
  set_size_request(size, size);
  set_tooltip_text(statusName(status));
  if (tap_ && enabled) {
    add_events(Gdk::BUTTON_RELEASE_MASK);
    const std::string label(l10n::BandStartMessages(*catalogOf(*this)).setWorkflowStatusAction());
    setAccessible(*this, label, ATK_ROLE_PUSH_BUTTON);
  } else {
    tap_ = nullptr;
  }
  set_sensitive(enabled);
}

bool WorkflowStatusBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double r = std::min(w, h) / 2;
  cr->arc(w / 2, h / 2, status_ ? r : r - 0.5, 0, 2 * M_PI);
  if (status_) {
    const auto c = statusColor(*status_);
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), 1);
    cr->fill();
  } else {
    const auto fg = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    cr->set_source_rgba(fg.get_red(), fg.get_green(), fg.get_blue(), 0.5 * 0.6);
    cr->set_line_width(1);
    cr->stroke();
  }
  return true;
}

bool WorkflowStatusBadge::on_button_release_event(GdkEventButton*) {
  if (tap_) tap_();
  return static_cast<bool>(tap_);
}

WorkflowStatusControl::WorkflowStatusControl(int value, std::function<void(int)> changed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *catalogOf(*this);
  setAccessible(*this, std::string(l10n::BandStartMessages(catalog).setWorkflowStatusAction()),
                         ATK_ROLE_PANEL);
  const database::WorkflowStatus all[] = {database::WorkflowStatus::red, database::WorkflowStatus::yellow,
                                          database::WorkflowStatus::green};
  for (int i = 0; i < 3; ++i) {
    const int number = i + 1;
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(value == number ? Gtk::RELIEF_NORMAL : Gtk::RELIEF_NONE);
    auto* dot = Gtk::make_managed<WorkflowStatusBadge>(all[i], nullptr, 12);
    button->add(*dot);
    if (value != 0 && value != number) button->set_opacity(0.3);
    setAccessible(*button, l10n::MappingMessages(catalog).songWorkflowStatusLabel(statusName(all[i])),
                           ATK_ROLE_RADIO_BUTTON);
    button->signal_clicked().connect([changed, number] { changed(number); });
    pack_start(*button, Gtk::PACK_SHRINK);
    circles_.push_back(button);
  }
  show_all_children();
}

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
    return false;
  });
}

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
  title_.set_markup("<span size=\"small\" weight=\"bold\" letter_spacing=\"600\">" +
                    Glib::Markup::escape_text(title) + "</span>");
  title_.get_style_context()->add_class("dim-label");
  header_.pack_start(icon_, Gtk::PACK_SHRINK);
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  set_label_widget(header_);
  add(child);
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
      [this] { core::spawn(import_export::openWithSystem(path_.string()), "open the folder of a file", "import_song"); });
  copy_.signal_clicked().connect([this] {
    Gtk::Clipboard::get()->set_text(path_.string());
    copied_ = true;
    copy_.set_label(std::string(l10n::LibraryActionsMessages(*catalogOf(*this)).copiedNotice()));
    copy_.get_style_context()->add_class("qzv-copied");
    copiedTimer_.start(std::chrono::seconds(2), [this] {
      copied_ = false;
      copy_.set_label(std::string(l10n::LiveBandsMessages(*catalogOf(*this)).bandInviteCopy()));
      copy_.get_style_context()->remove_class("qzv-copied");
    });
  });
  show_all_children();
}

TypeToConfirmDialog::TypeToConfirmDialog(const std::string& name, const std::string& title,
                                         const std::string& explanation)
    : name_(name) {
  const auto& catalog = *catalogOf(*this);
  set_title(title);
  set_modal(true);
  explanation_.set_text(explanation);
  explanation_.set_line_wrap(true);
  explanation_.set_xalign(0);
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
  field_.signal_changed().connect([this] { confirm_->set_sensitive(typedNameConfirms(field_.get_text().raw(), name_)); });
  field_.grab_focus();
  show_all_children();
}

LiveSongPickerRow::LiveSongPickerRow(const std::string& title, const std::string& artist,
                                     std::function<void()> picked) {
  shownTitle_ = title.empty() ? "\u2014" : title;
  title_.set_text(shownTitle_);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  box_.pack_start(title_, Gtk::PACK_SHRINK);
  const std::string trimmed = chordpro::trim(artist);
  std::string name = shownTitle_;
  if (!trimmed.empty()) {
    artist_.set_text(trimmed);
    artist_.set_ellipsize(Pango::ELLIPSIZE_END);
    artist_.set_xalign(0);
    artist_.get_style_context()->add_class("dim-label");
    box_.pack_start(artist_, Gtk::PACK_SHRINK);
    name += ", " + trimmed;
  }
  add(box_);
  set_relief(Gtk::RELIEF_NONE);
  setAccessible(*this, name);
  signal_clicked().connect(std::move(picked));
  show_all_children();
}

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
    row->set_active(i == 0);
    row->signal_toggled().connect([this, i, row] {
      if (row->get_active()) chosen_ = i;
    });
    list_.pack_start(*row, Gtk::PACK_SHRINK);
    rows_.push_back(row);
  }
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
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
