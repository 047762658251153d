// The controls the mapping screens share.
#include "controls/ui/mapping_controls.h"

#include <gtkmm/cellrenderertext.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <charconv>

#include "controls/mapping_texts.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/setting_fields.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/control_mapping.h"
#include "l10n/messages/mapping.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/layouts.h"
#include "widgets/ui/catalog.h"
#include "widgets/control_rules.h"

namespace qzv::controls {

namespace {

// Builds the small widgets that mapping rows and their headers are made of, and keeps lists of
// such rows in step with stored data. The widgets are GTK-managed and show the values given at
// construction; a user's change goes out through a callback, and the owner answers by building the
// widget again. KeyedRowList limits that rebuilding to rows whose key changed, in passes of
// begin(), row() for each mapping and end(). Choosers select their current entry before connecting
// the changed signal, so construction reports nothing. A context parameter serves only to find the
// text catalog, which must exist for that widget.
const l10n::AppLocalizations& controlsCatalog(const Gtk::Widget& w) { return *widgets::catalogOf(w); }

// Handles and drop places share this one target, so GTK alone cannot tell one list's rows from
// another's; the list name in the dragged data does that.
const std::vector<Gtk::TargetEntry>& rowTargets() {
  static const std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("qzv-mapping-row", Gtk::TARGET_SAME_APP)};
  return targets;
}

// The order here is the order in the chooser, and midiTypeChooser also searches this array to
// decide whether a stored type can be shown as itself.
constexpr MidiMessageType kOfferedTypes[] = {MidiMessageType::other,         MidiMessageType::noteOn,
                                             MidiMessageType::noteOff,       MidiMessageType::controlChange,
                                             MidiMessageType::programChange, MidiMessageType::start,
                                             MidiMessageType::continueMsg,   MidiMessageType::stop};

}  // namespace

Gtk::Widget& mappingBanner(const std::string& text) {
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  auto* label = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*label, text);
  label->set_xalign(0);
  label->set_margin_start(12);
  label->set_margin_top(8);
  label->set_margin_bottom(8);
  frame->add(*label);
  frame->get_style_context()->add_class("qzv-mapping-banner");
  return *frame;
}

// The text goes through set_markup, so it is escaped first; a plain ampersand or angle bracket
// would otherwise make Pango reject the whole string.
Gtk::Label& mappingHint(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->set_markup("<small><i>" + Glib::Markup::escape_text(text) + "</i></small>");
  label->set_xalign(0);
  label->set_line_wrap(true);
  return *label;
}

Gtk::Widget& mappingSectionHeader(const Gtk::Widget& context, const std::string& title, std::function<void()> add,
                                  bool large) {
  // The Add button moves under the title when the line cannot hold both.
  auto* row = Gtk::make_managed<widgets::TrailingWrap>(120, 8, 4);
  auto* label = Gtk::make_managed<Gtk::Label>();
  const std::string escaped = Glib::Markup::escape_text(title);
  label->set_markup(large ? "<big><b>" + escaped + "</b></big>" : "<b>" + escaped + "</b>");
  label->set_xalign(0);
  label->set_line_wrap(true);
  row->add(*label);
  auto* button = Gtk::make_managed<Gtk::Button>(std::string(l10n::ControlMappingMessages(controlsCatalog(context)).addMappingAction()));
  button->set_image_from_icon_name("list-add-symbolic", large ? Gtk::ICON_SIZE_LARGE_TOOLBAR : Gtk::ICON_SIZE_BUTTON);
  // GTK may hide the image of a button that also has a label, depending on its settings; this
  // keeps the plus icon visible.
  button->set_always_show_image(true);
  // Several sections can each have an Add button, so the accessible name carries the section title
  // to tell them apart.
  widgets::setAccessible(*button, button->get_label() + " — " + title);
  button->set_sensitive(static_cast<bool>(add));
  if (add) button->signal_clicked().connect(add);
  row->add(*button);
  return *row;
}

// Lays out a blank 16 wide for the drag handle, one label per cell, and a closing blank `trailing`
// wide. The titles line up with the rows below only while the rows use the same widths and the
// same spacing of 6.
Gtk::Box& mappingColumnHeader(const std::vector<ColumnCell>& cells, int trailing) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->pack_start(*Gtk::make_managed<Gtk::Label>(), false, false);  // the handle's place
  row->get_children().front()->set_size_request(16, -1);
  for (const auto& c : cells) {
    // This test comes before the one for an empty title, so a cell with a shorter title is never
    // drawn as an arrow. Only these cells get a fixed width; the others set a minimum size
    // request.
    if (!c.shorterTitle.empty()) {
      // Small bold, the shorter title when the title does not fit.
      core::TextStyle style;
      style.size = 10;
      style.weight = 700;
      auto* fitting = Gtk::make_managed<widgets::FittingLabel>(widgets::buildFittingText(c.title, c.shorterTitle, style));
      fitting->setFixedWidth(c.width);
      if (!c.tooltip.empty()) fitting->set_tooltip_text(c.tooltip);
      row->pack_start(*fitting, false, false);
      continue;
    }
    auto* label = Gtk::make_managed<Gtk::Label>();
    if (c.title.empty()) {
      label->set_text("→");
    } else {
      label->set_markup("<small><b>" + Glib::Markup::escape_text(c.title) + "</b></small>");
      label->set_ellipsize(Pango::ELLIPSIZE_END);
    }
    label->set_xalign(0);
    // An arrow column is 14 wide whatever its cell says; c.width counts for titled cells only.
    label->set_size_request(c.title.empty() ? 14 : c.width, -1);
    if (!c.tooltip.empty()) label->set_tooltip_text(c.tooltip);
    row->pack_start(*label, false, false);
  }
  row->pack_start(*Gtk::make_managed<Gtk::Label>(), false, false);
  row->get_children().back()->set_size_request(trailing, -1);
  return *row;
}

KeyedRowList::KeyedRowList() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {}

// Only the order is forgotten. The widgets and keys of the last pass stay in rows_, so that row()
// can compare against them and end() can find what was not named again.
void KeyedRowList::begin() { order_.clear(); }

// Adds the next row of the pass and calls `build` only when the slot is new or its key differs.
// The key must therefore cover everything the row shows or captures, or a kept row goes on using
// old values. `build` must return a fresh widget each time, since it is packed into this box.
void KeyedRowList::row(const std::string& id, std::string key, const std::function<Gtk::Widget&()>& build) {
  // A second row of one id (a stored list may hold one) is a row of its own.
  std::string slot = id;
  // Three rows with the id "a" take the slots "a", "a#2" and "a#3". The search runs over this
  // pass's order, so the same sequence of ids gives the same slots next time and unchanged
  // duplicates are kept as well.
  for (int n = 2; std::find(order_.begin(), order_.end(), slot) != order_.end(); ++n) slot = id + "#" + std::to_string(n);
  order_.push_back(slot);
  auto it = rows_.find(slot);
  if (it != rows_.end() && it->second.key == key) return;
  // The old widget leaves the box before its successor is built; the entry still points to it
  // until the assignment at the end of this method replaces it.
  if (it != rows_.end()) widgets::deleteChild(*this, *it->second.widget);
  auto& widget = build();
  pack_start(widget, false, false);
  widget.show_all();
  rows_[slot] = {&widget, std::move(key)};
}

// Finishes a pass: first drops the rows that were not named, then puts the rest in order. The
// removal has to come first so that the positions used below count only the remaining rows.
void KeyedRowList::end() {
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (std::find(order_.begin(), order_.end(), it->first) == order_.end()) {
      widgets::deleteChild(*this, *it->second.widget);
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  // New and rebuilt rows were packed at the end, so each row is moved to its final place, front to
  // back. With children a, b, c and the order b, c, a, the steps give b, a, c, then b, c, a, and
  // the last changes nothing.
  for (int i = 0; i < static_cast<int>(order_.size()); ++i) reorder_child(*rows_.at(order_[static_cast<std::size_t>(i)]).widget, i);
}

Gtk::Button& iconButton(const char* icon, const std::string& name, std::function<void()> clicked) {
  auto* b = Gtk::make_managed<Gtk::Button>();
  b->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  b->set_relief(Gtk::RELIEF_NONE);
  b->set_tooltip_text(name);
  widgets::setAccessible(*b, name);
  b->signal_clicked().connect(clicked);
  return *b;
}

// The list name and index are copied into the drag handler, so a handle reports the position it
// was built with. If its row sits in a KeyedRowList, the position has to be part of the row's key,
// or a kept row that moved would send its old index.
MappingDragHandle::MappingDragHandle(std::string list, int index, const std::string& name) {
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("list-drag-handle-symbolic", Gtk::ICON_SIZE_BUTTON);
  add(*icon);
  widgets::setAccessible(*this, name);
  drag_source_set(rowTargets(), Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
  // The cursor belongs to the GDK window, which does not exist until the widget is realized.
  signal_realize().connect([this] {
    if (auto w = get_window()) w->set_cursor(Gdk::Cursor::create(get_display(), "grab"));
  });
  // Row 3 of a list named "in" sends "in:3"; acceptRowDrops takes this text apart again, so both
  // must keep the same form.
  signal_drag_data_get().connect([list, index](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint,
                                               guint) { data.set("qzv-mapping-row", list + ":" + std::to_string(index)); });
}

void acceptRowDrops(Gtk::Widget& row, std::string list, int index, std::function<void(int, int)> reorder) {
  row.drag_dest_set(rowTargets(), Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
  row.signal_drag_data_received().connect([&row, list, index, reorder](const Glib::RefPtr<Gdk::DragContext>& context, int,
                                                                       int y, const Gtk::SelectionData& data, guint,
                                                                       guint time) {
    const std::string text = data.get_data_as_string();
    // Searching from the right finds the colon before the index even when the list name contains
    // colons itself.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || text.substr(0, colon) != list) return context->drag_finish(false, false, time);
    // Stays -1 when no number follows the colon, and the check below then skips the reorder.
    int from = -1;
    std::from_chars(text.data() + colon + 1, text.data() + text.size(), from);
    // The result is a gap between rows, counted before anything moves. For row 2 with a height of
    // 40, a drop at y 10 gives gap 2 and one at y 30 gives gap 3, so `to` can equal the list's
    // length and `reorder` must allow for the row leaving its old place.
    const int to = y < row.get_allocated_height() / 2 ? index : index + 1;
    context->drag_finish(true, false, time);
    if (from >= 0 && reorder) reorder(from, to);
  });
}

Gtk::ComboBoxText& actionChooser(const Gtk::Widget& context, std::optional<commands::CommandId> current,
                                 std::function<void(commands::CommandId)> chosen) {
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  const auto& l10n = controlsCatalog(context);
  for (auto a : commands::remoteCommands()) combo->append(std::string(core::enumName(a)), commands::commandLabel(a, l10n));
  // Without a current command, or with one that is not among the remote commands, no entry is
  // selected. The enum name serves as the id here and is turned back into a command in the changed
  // handler.
  if (current) combo->set_active_id(std::string(core::enumName(*current)));
  combo->set_size_request(180, -1);
  combo->set_tooltip_text(std::string(l10n::AccountModesMessages(l10n).actionLabel()));
  widgets::setAccessible(*combo, std::string(l10n::AccountModesMessages(l10n).actionLabel()));
  combo->signal_changed().connect([combo, chosen] {
    if (auto a = commands::remoteCommandNamed(combo->get_active_id().raw())) chosen(*a);
  });
  return *combo;
}

Gtk::ComboBoxText& midiTypeChooser(const Gtk::Widget& context, MidiMessageType current,
                                   std::function<void(MidiMessageType)> chosen) {
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  const auto& l10n = controlsCatalog(context);
  for (auto t : kOfferedTypes) combo->append(std::string(core::enumName(t)), midiMessageTypeLabel(l10n, t));
  // A type outside the list is displayed as controlChange, but nothing is reported for it, because
  // the signal is connected further down.
  const bool offered = std::find(std::begin(kOfferedTypes), std::end(kOfferedTypes), current) != std::end(kOfferedTypes);
  combo->set_active_id(std::string(core::enumName(offered ? current : MidiMessageType::controlChange)));
  combo->set_size_request(92, -1);
  widgets::setAccessible(*combo, std::string(l10n::ControlMappingMessages(l10n).typeLabel()));
  combo->signal_changed().connect([combo, chosen] {
    if (auto t = core::enumFromName<MidiMessageType>(combo->get_active_id().raw())) chosen(*t);
  });
  return *combo;
}

// The field compares with the value it was built with, not with the last one it reported. Built
// with 5, it reports 7 but stays silent on 5, so the owner has to supply a new field once a change
// is stored.
Gtk::Box& mappingNumberField(const std::string& label, const std::string& tooltip, int value, int min, int max,
                             std::function<void(int)> changed) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* caption = Gtk::make_managed<Gtk::Label>();
  caption->set_markup("<small>" + Glib::Markup::escape_text(label) + "</small>");
  caption->set_xalign(0);
  caption->get_style_context()->add_class("qzv-muted");
  // The same value again changes nothing stored.
  auto* field = Gtk::make_managed<widgets::IntegerSettingField>(label, tooltip, value, min, max,
                                                                   [value, changed = std::move(changed)](int v) {
                                                                     if (v != value) changed(v);
                                                                   });
  box->pack_start(*caption, false, false);
  box->pack_start(*field, false, false);
  return *box;
}

// set_active() emits the toggled signal when it changes the state, which would reach on_toggled()
// and look like a tap. syncing_ is raised around the call so that showing the initial value does
// not run tapped_.
MatchToggle::MatchToggle(Gtk::Widget& content, bool hasValue, const std::string& name, const std::string& tooltip,
                         int width, std::function<void()> tapped)
    : width_(width), hasValue_(hasValue), tapped_(std::move(tapped)) {
  add(content);
  set_size_request(-1, 34);
  syncing_ = true;
  set_active(hasValue_);
  syncing_ = false;
  if (!tooltip.empty()) set_tooltip_text(tooltip);
  widgets::setAccessible(*this, name, std::nullopt, tooltip);
  get_style_context()->add_class("qzv-match-toggle");
}

// Minimum and natural width are the same, so longer content cannot widen the box and move the
// columns after it. GTK may ask through either width function depending on the request mode, so
// both give the same answer.
void MatchToggle::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = width_; }

void MatchToggle::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = width_;
}

// GTK has already flipped the state when this runs. With a value set, a tap makes the button
// inactive; set_active(true) restores it and enters this method a second time, where syncing_ ends
// the call early. tapped_ thus runs once per tap, after the shown state is back to hasValue_.
void MatchToggle::on_toggled() {
  Gtk::ToggleButton::on_toggled();
  if (syncing_) return;
  // The press shows the owner's state again at once; the owner's answer arrives as a new field.
  syncing_ = true;
  set_active(hasValue_);
  syncing_ = false;
  if (tapped_) tapped_();
}

namespace {

std::string anyText(const Gtk::Widget& context) {
  return std::string(l10n::ControlMappingMessages(controlsCatalog(context)).anyMatchValue());
}

Gtk::Box& captionAndValue(const std::string& caption, const std::string& shown) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* small = Gtk::make_managed<Gtk::Label>();
  small->set_markup("<small>" + Glib::Markup::escape_text(caption) + "</small>");
  auto* value = Gtk::make_managed<Gtk::Label>(shown);
  value->set_ellipsize(Pango::ELLIPSIZE_END);
  value->set_xalign(0);
  box->pack_start(*small, false, false);
  box->pack_start(*value, true, true);
  return *box;
}

}  // namespace

// The content, the pressed state and the accessible name are all derived from the same `value`,
// and the tap handler keeps its own copy to work out what to ask for. Nothing changes here after a
// tap until the owner builds a new field.
ToggleValueField::ToggleValueField(const Gtk::Widget& context, const std::string& caption,
                                   const std::optional<std::string>& value,
                                   std::function<void(std::optional<std::string>)> onChanged, const std::string& tooltip,
                                   int width)
    : MatchToggle(captionAndValue(caption, value.value_or(anyText(context))), value.has_value(),
                  caption + " " + value.value_or(anyText(context)), tooltip, width,
                  [value, onChanged = std::move(onChanged)] {
                    if (onChanged) onChanged(widgets::toggleValueFieldTap(value));
                  }) {}

namespace {

widgets::FittingLabel& matchValueText(const std::string& caption, const std::string& shown) {
  return *Gtk::make_managed<widgets::FittingLabel>(widgets::buildFittingText(caption + " " + shown, shown));
}

}  // namespace

// The tests are on whether a value is present, not on its size: 0 is shown as "0" with the button
// pressed, and a tap on it asks for none.
MidiValueMatchChip::MidiValueMatchChip(const Gtk::Widget& context, const std::string& caption, std::optional<int> value,
                                       std::function<void(std::optional<int>)> onChanged, const std::string& tooltip,
                                       int width)
    : MatchToggle(matchValueText(caption, value ? std::to_string(*value) : anyText(context)), value.has_value(),
                  caption + " " + (value ? std::to_string(*value) : anyText(context)), tooltip, width,
                  [value, onChanged = std::move(onChanged)] {
                    if (onChanged) onChanged(value ? std::nullopt : std::optional<int>(127));
                  }) {
  // The label is created inside the base class's initializer, before this member exists, so it is
  // fetched back as the button's child.
  text_ = dynamic_cast<widgets::FittingLabel*>(get_child());
}

// The strip is a snapshot with no link to later messages; a new message needs a new strip. Without
// an action the arrow part is left out altogether.
Gtk::Box& lastInboundStrip(const Gtk::Widget& context, const std::optional<std::string>& message,
                           const std::optional<commands::CommandId>& action) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  box->get_style_context()->add_class("qzv-last-inbound");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("go-down-symbolic", Gtk::ICON_SIZE_BUTTON);
  box->pack_start(*icon, false, false);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(std::string(l10n::ControlMappingMessages(controlsCatalog(context)).lastInboundLabel())),
                  false, false);
  auto* text = Gtk::make_managed<Gtk::Label>(message.value_or("—"));
  text->get_style_context()->add_class("monospace");
  // The widget name sets this label apart from the strip's other labels when it is looked up in
  // the widget tree.
  text->set_name("last-inbound-message");
  box->pack_start(*text, false, false);
  if (action) {
    box->pack_start(*Gtk::make_managed<Gtk::Label>("→ " + commands::commandLabel(*action, controlsCatalog(context))), false, false);
  }
  box->set_margin_start(12);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  return *box;
}

// Entry ids carry their kind: "any", "dev:" plus a connected device, or "off:" plus a missing one,
// so a device really called "any" becomes "dev:any" and does not clash. With A, A and B connected
// and C current, the entries are any, A, B and an offline C, which is selected. The parameter
// anyText hides the helper function of that name here.
Gtk::ComboBoxText& deviceChooser(const std::vector<DeviceEntry>& connected, const std::optional<std::string>& current,
                                 const std::string& anyText, const std::string& noneText,
                                 const std::function<std::string(const std::string&)>& offlineLabel,
                                 const std::string& tooltip, int width,
                                 std::function<void(std::optional<std::string>)> chosen) {
  auto* combo = Gtk::make_managed<Gtk::ComboBoxText>();
  combo->set_size_request(width, -1);
  combo->set_tooltip_text(tooltip);
  widgets::setAccessible(*combo, tooltip);
  // The offline entry is drawn in italics.
  if (auto* cell = dynamic_cast<Gtk::CellRendererText*>(combo->get_first_cell())) {
    combo->set_cell_data_func(*cell, [combo, cell](const Gtk::TreeModel::const_iterator& it) {
      gchar* id = nullptr;  // the id column of a text combo
      // The C call returns a newly allocated copy of the id, which is why it is freed below, after
      // the prefix test that reads it.
      gtk_tree_model_get(combo->get_model()->gobj(), const_cast<GtkTreeIter*>(it.gobj()), 1, &id, -1);
      const bool offline = id && std::string_view(id).starts_with("off:");
      g_free(id);
      // One renderer draws all entries, so the normal style must be set explicitly too, or the
      // italics would carry over to the next entry.
      cell->property_style() = offline ? Pango::STYLE_ITALIC : Pango::STYLE_NORMAL;
    });
  }
  std::vector<std::string> listed;
  if (connected.empty()) {
    combo->append("", noneText);
  } else {
    combo->append("any", anyText);
    for (const auto& e : connected) {
      // An entry without a value would repeat the "any" item added above. Of entries with the same
      // value only the first is listed, with its label.
      if (!e.value || std::find(listed.begin(), listed.end(), *e.value) != listed.end()) continue;
      listed.push_back(*e.value);
      combo->append("dev:" + *e.value, e.label);
    }
  }
  // The row keeps showing a device that is not connected now.
  const bool offline = current && std::find(listed.begin(), listed.end(), *current) == listed.end();
  if (offline) combo->append("off:" + *current, offlineLabel(*current));
  // This early return leaves the changed signal unconnected, so a disabled chooser never calls
  // `chosen`.
  if (connected.empty()) {
    combo->set_active_id(offline ? "off:" + *current : "");
    combo->set_sensitive(false);
    return *combo;
  }
  combo->set_active_id(!current ? "any" : offline ? "off:" + *current : "dev:" + *current);
  combo->signal_changed().connect([combo, chosen] {
    const std::string id = combo->get_active_id();
    if (id == "any") chosen(std::nullopt);
    // Both prefixes are four characters long, so substr(4) gives the bare device value for either.
    // Picking the offline entry reports that device like a connected one.
    if (id.rfind("dev:", 0) == 0 || id.rfind("off:", 0) == 0) chosen(id.substr(4));
  });
  return *combo;
}

}  // namespace qzv::controls
