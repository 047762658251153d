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
#include <gtkmm/togglebutton.h>

#include <glibmm/main.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "controls/midi/midi_message.h"
#include "widgets/ui/fitting_label.h"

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
// A bold title with an "Add" button (disabled without a callback) that moves under the title when
// the line is too narrow; `large`: a slightly larger title and icon (the footswitch screen's).
Gtk::Widget& mappingSectionHeader(const Gtk::Widget& context, const std::string& title, std::function<void()> add,
                                  bool large = false);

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
Gtk::ComboBoxText& actionChooser(const Gtk::Widget& context, std::optional<commands::CommandId> current,
                                 std::function<void(commands::CommandId)> chosen);
// "Unknown", NoteOn, NoteOff, CC, PC, Start, Continue, Stop (a type not offered shows CC).
Gtk::ComboBoxText& midiTypeChooser(const Gtk::Widget& context, MidiMessageType current,
                                   std::function<void(MidiMessageType)> chosen);
// A compact field of an integer in [min, max] under its small label: Enter (or leaving it) takes
// the clamped value.
Gtk::Box& mappingNumberField(const std::string& label, const std::string& tooltip, int value, int min, int max,
                             std::function<void(int)> changed);
// A tappable match box of a mapping row, `width` wide and 34 high, showing what its owner passes
// and keeping nothing: a tap reports the state asked for, and the owner's next value shows it.
// Assistive technology reads it as a toggle button, pressed while a value is set.
class MatchToggle : public Gtk::ToggleButton {
 public:
  bool hasValue() const { return hasValue_; }

 protected:
  MatchToggle(Gtk::Widget& content, bool hasValue, const std::string& name, const std::string& tooltip, int width,
              std::function<void()> tapped);

  // Exactly `width` wide: the content chooses what it shows within it.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  void on_toggled() override;
  int width_;
  bool hasValue_;
  bool syncing_ = false;
  std::function<void()> tapped_;
};

// The on/off value field of the mapping editors: the caption in small type followed by the value,
// or "any" without one. A tap asks for "1" when there is no value and for none when there is one.
class ToggleValueField : public MatchToggle {
 public:
  ToggleValueField(const Gtk::Widget& context, const std::string& caption, const std::optional<std::string>& value,
                   std::function<void(std::optional<std::string>)> onChanged, const std::string& tooltip = {},
                   int width = 90);
};

// The value match of an inbound MIDI row: "caption value" or "caption any", the value (or "any")
// alone when that does not fit. A tap asks for 127 when there is no value and for none when there
// is one.
class MidiValueMatchChip : public MatchToggle {
 public:
  MidiValueMatchChip(const Gtk::Widget& context, const std::string& caption, std::optional<int> value,
                     std::function<void(std::optional<int>)> onChanged, const std::string& tooltip, int width = 120);
  const widgets::FittingLabel& text() const { return *text_; }

 private:
  widgets::FittingLabel* text_ = nullptr;
};
// "Last inbound:" and the message text ("—" without one), then "→ action" when given.
Gtk::Box& lastInboundStrip(const Gtk::Widget& context, const std::optional<std::string>& message,
                           const std::optional<commands::CommandId>& action);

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
