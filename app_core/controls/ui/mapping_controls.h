// The controls the three mapping screens share: the banner, section headers with their Add
// button, hints, column header rows, the drag handle that reorders a row within its list, the
// action and MIDI type choosers, the match chips, the last-inbound strip and the number field.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <glibmm/main.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controls/app_action.h"
#include "controls/midi/midi_message.h"

namespace qzv::controls {

// Runs the last function given once the main loop is idle: a screen rebuilds its rows after the
// signal of the control that changed them has returned, never from inside it.
class IdleOnce {
 public:
  ~IdleOnce() { connection_.disconnect(); }
  void schedule(std::function<void()> fn) {
    fn_ = std::move(fn);
    if (pending_) return;
    pending_ = true;
    connection_ = Glib::signal_idle().connect([this] {
      // A schedule from inside the function runs it again on a later turn.
      pending_ = false;
      auto fn = std::move(fn_);
      if (fn) fn();
      return false;
    });
  }

 private:
  bool pending_ = false;
  std::function<void()> fn_;
  sigc::connection connection_;
};

// The rows of one list, each kept by its mapping's id. A pass names the rows in their new order
// with a key of everything a row shows: a row whose key is unchanged stays as it is (with the text
// typed into it and not committed yet, and the focus), a changed one is built again, and rows not
// named are removed.
class KeyedRowList : public Gtk::Box {
 public:
  KeyedRowList();
  void begin();
  void row(const std::string& id, std::string key, const std::function<Gtk::Widget&()>& build);
  void end();
  // The rows in their order (for tests and the accessibility walk).
  std::vector<Gtk::Widget*> rows() { return get_children(); }

 private:
  struct Entry {
    Gtk::Widget* widget = nullptr;
    std::string key;
  };
  std::map<std::string, Entry> rows_;
  std::vector<std::string> order_;
};

Gtk::Widget& mappingBanner(const std::string& text);
Gtk::Label& mappingHint(const std::string& text);
// A bold title with an "Add" button (disabled without a callback).
Gtk::Box& mappingSectionHeader(const Gtk::Widget& context, const std::string& title, std::function<void()> add);

struct ColumnCell {
  std::string title;
  int width = 0;
  std::string tooltip;  // empty: none; an arrow column has an empty title
  std::string shorterTitle = {};  // shown instead when the title does not fit the width
};
Gtk::Box& mappingColumnHeader(const std::vector<ColumnCell>& cells, int trailing);

// An icon button with a tooltip that is also its accessible name.
Gtk::Button& iconButton(const char* icon, const std::string& name, std::function<void()> clicked);

// The handle of row `index` in the list `list`: dropping a handle of the same list on a row
// calls `reorder` with the old position and the gap before which the row was dropped.
class MappingDragHandle : public Gtk::EventBox {
 public:
  MappingDragHandle(std::string list, int index, const std::string& name);
};
// Makes `row` (at `index` of `list`) a drop place of that list's handles.
void acceptRowDrops(Gtk::Widget& row, std::string list, int index, std::function<void(int from, int to)> reorder);

// The 21 actions by their labels; `chosen` is called with the one picked.
Gtk::ComboBoxText& actionChooser(const Gtk::Widget& context, std::optional<AppAction> current,
                                 std::function<void(AppAction)> chosen);
// "Unknown", NoteOn, NoteOff, CC, PC, Start, Continue, Stop (a type not offered shows CC).
Gtk::ComboBoxText& midiTypeChooser(const Gtk::Widget& context, MidiMessageType current,
                                   std::function<void(MidiMessageType)> chosen);
// A compact field of an integer in [min, max] under its small label: Enter (or leaving it) takes
// the clamped value.
Gtk::Box& mappingNumberField(const std::string& label, const std::string& tooltip, int value, int min, int max,
                             std::function<void(int)> changed);
// "label value" or "label any"; a tap toggles between `whenNone` and none.
Gtk::Button& matchChip(const Gtk::Widget& context, const std::string& label, const std::optional<std::string>& value,
                       const std::string& tooltip, int width, std::function<void()> tapped);
// "Last inbound:" and the message text ("—" without one), then "→ action" when given.
Gtk::Box& lastInboundStrip(const Gtk::Widget& context, const std::optional<std::string>& message,
                           const std::optional<AppAction>& action);

// One entry of a device chooser: a value (none: any) and its label.
struct DeviceEntry {
  std::optional<std::string> value;
  std::string label;
  bool offline = false;
};
// The device chooser: "any" first and the connected ports; disabled with `noneText` when no port
// is connected; an offline entry (in italics) for the row's device when it is not among them.
Gtk::ComboBoxText& deviceChooser(const std::vector<DeviceEntry>& connected, const std::optional<std::string>& current,
                                 const std::string& anyText, const std::string& noneText,
                                 const std::function<std::string(const std::string&)>& offlineLabel,
                                 const std::string& tooltip, int width, std::function<void(std::optional<std::string>)> chosen);

}  // namespace qzv::controls
