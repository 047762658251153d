// The chord finder: notes tapped on a fretboard (or picked as note chips on the piano) and up to
// eight chord names they make, best first; choosing one selects it in the chords tab.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>
#include <memory>

#include "chords/chord_finder.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::chords {

class EditableFretboard;
class BaseFretStepper;

class ChordFinderView : public Gtk::Box {
 public:
  ChordFinderView(core::Container& services, ChordInstrument instrument, std::string tuningId,
                  std::function<void()> close);
  ~ChordFinderView() override;
  const ChordFinderState& state() const { return state_; }
  void setState(ChordFinderState state);
  // The candidate chips shown, best first.
  std::vector<Gtk::Button*> matchChips() const;
  Gtk::ToggleButton& noteChip(int pitchClass) { return notes_[static_cast<std::size_t>(pitchClass)]; }
  EditableFretboard* fretboard() { return fretboard_; }
  Gtk::Button& clearButton() { return clear_; }
  Gtk::Button& closeButton() { return close_; }
  // What a long press on a note chip does.
  void longPressNote(int pitchClass);

 private:
  void refresh();
  core::Container& services_;
  ChordFinderState state_;
  std::function<void()> closeFn_;
  EditableFretboard* fretboard_ = nullptr;
  BaseFretStepper* stepper_ = nullptr;
  std::array<Gtk::ToggleButton, 12> notes_;
  std::vector<Glib::RefPtr<Gtk::Gesture>> gestures_;
  Gtk::Label bassHint_, empty_;
  Gtk::FlowBox matches_;
  Gtk::Button clear_, close_;
  bool updating_ = false;
  core::Lifetime lifetime_;
};

// Opens the finder for the instrument and tuning; returns when it closes.
core::Task<void> showChordFinder(core::Container& services, Gtk::Widget& context, ChordInstrument instrument,
                                 std::string tuningId);

// `ChordFinderButton`: a text button with a search icon that opens the finder for the chords
// tab's instrument and tuning.
class ChordFinderButton : public Gtk::Button {
 public:
  explicit ChordFinderButton(core::Container& services);

 private:
  core::Container& services_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
