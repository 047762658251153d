// The user's own tunings: the list of one instrument's custom tunings (choose, edit, delete, add)
// and the dialog in which a tuning gets its name and one open note per string.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <vector>

#include "chordpro/music/tunings.h"
#include "chords/custom_tunings_notifier.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/control_rules.h"

namespace qzv::chords {

using chordpro::ChordInstrument;
using chordpro::TuningPreset;

// A modal dialog over the context's navigator holding the view that `build` makes; the view closes
// it through the function it is given. The dialog is a keyboard-fit dialog: a view that lays
// itself out by the room it has takes the second form and is built again when its compact or
// short flag changes. Ends when the dialog has closed.
core::Task<void> showInDialog(Gtk::Widget& context, const std::string& title,
                              std::function<Gtk::Widget*(std::function<void()> close)> build);
core::Task<void> showInDialog(
    Gtk::Widget& context, const std::string& title,
    std::function<Gtk::Widget*(std::function<void()> close, const widgets::DialogFitMetrics& metrics)> build);

// `StringNotePicker`: a small label above a menu of the twelve note names.
class StringNotePicker : public Gtk::Box {
 public:
  StringNotePicker(const std::string& label, int pitchClass, std::function<void(int)> onChange);
  Gtk::ComboBoxText& menu() { return menu_; }

 private:
  Gtk::ComboBoxText menu_;
};

// `CustomTuningDialog`'s content: the name field and one note picker per string; save stores the
// tuning (a new one, or the edited one) and closes.
class CustomTuningEditorView : public Gtk::Box {
 public:
  CustomTuningEditorView(core::Container& services, ChordInstrument instrument, std::optional<TuningPreset> editing,
                         std::function<void()> close);
  Gtk::Entry& nameField() { return name_; }
  std::vector<StringNotePicker*> pickers() const { return pickers_; }
  const std::vector<int>& notes() const { return notes_; }
  Gtk::Button& saveButton() { return save_; }

 private:
  CustomTuningsNotifier& tunings_;
  ChordInstrument instrument_;
  std::optional<TuningPreset> editing_;
  std::function<void()> close_;
  std::vector<int> notes_;
  Gtk::Entry name_;
  std::vector<StringNotePicker*> pickers_;
  Gtk::Button cancel_, save_;
  core::Lifetime lifetime_;
};

// `CustomTuningRow`: the tuning's label, its notes, and edit and delete buttons; a tap chooses it.
class CustomTuningRow : public Gtk::Box {
 public:
  CustomTuningRow(const TuningPreset& tuning, std::function<void()> onTap, std::function<void()> onEdit,
                  std::function<void()> onDelete);
  Gtk::Button& chooseButton() { return choose_; }
  Gtk::Button& editButton() { return edit_; }
  Gtk::Button& deleteButton() { return delete_; }

 private:
  Gtk::Button choose_, edit_, delete_;
};

// `CustomTuningsDialog`'s content: the instrument's custom tunings, the add button and close.
class CustomTuningsView : public Gtk::Box {
 public:
  CustomTuningsView(core::Container& services, ChordInstrument instrument, std::function<void()> close);
  ~CustomTuningsView() override;
  std::vector<CustomTuningRow*> rows() const { return rows_; }
  Gtk::Button& addButton() { return add_; }

 private:
  void rebuild();
  core::Container& services_;
  CustomTuningsNotifier& tunings_;
  ChordInstrument instrument_;
  std::function<void()> close_;
  Gtk::Box list_;
  Gtk::Label empty_;
  std::vector<CustomTuningRow*> rows_;
  Gtk::Button add_, closeButton_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

core::Task<void> showCustomTuningEditor(core::Container& services, Gtk::Widget& context, ChordInstrument instrument,
                                        std::optional<TuningPreset> editing);
core::Task<void> showCustomTuningsDialog(core::Container& services, Gtk::Widget& context, ChordInstrument instrument);

}  // namespace qzv::chords
