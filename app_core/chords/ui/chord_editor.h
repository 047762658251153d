// The chord diagram editor: the editable fretboard the user taps and drags on, the base-fret
// stepper, the finger choice, and the panel that saves the drawn shape as the user's own fingering
// of a chord; opened as a dialog, or as a page on a window narrower than 600 px.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chords/custom_fingerings.h"
#include "chords/diagram_draft.h"
#include "chords/editable_fretboard.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::chords {

// `EditableFretboard`: draws the draft; a tap on a cell sets or clears a note, a tap above the grid
// toggles open and muted, a drag along one row lays a barre. Every change goes to the callback.
class EditableFretboard : public Gtk::DrawingArea {
 public:
  EditableFretboard(ChordDiagramDraft draft, std::function<void(ChordDiagramDraft)> onChange,
                    std::optional<int> rootPitchClass = std::nullopt);
  void setDraft(ChordDiagramDraft draft);
  const ChordDiagramDraft& draft() const { return draft_; }
  FretboardMetrics metrics() const;
  // What a tap and a drag at these points do (the gestures call them).
  void tapAt(FretboardPoint point);
  void dragBetween(FretboardPoint start, FretboardPoint end);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  ChordDiagramDraft draft_;
  std::function<void(ChordDiagramDraft)> onChange_;
  std::optional<int> root_;
  Glib::RefPtr<Gtk::GestureMultiPress> tap_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  std::optional<FretboardPoint> dragStart_, dragEnd_;
};

// `BaseFretStepper`: "−", the base fret's label and value, "+" (1..20).
class BaseFretStepper : public Gtk::Box {
 public:
  explicit BaseFretStepper(std::function<void(int step)> onStep);
  void setValue(int value);
  Gtk::Button& minus() { return minus_; }
  Gtk::Button& plus() { return plus_; }

 private:
  Gtk::Button minus_, plus_;
  Gtk::Label value_;
};

// `FingerSelector`: automatic, 1, 2, 3 or 4 for the next note placed.
class FingerSelector : public Gtk::Box {
 public:
  explicit FingerSelector(std::function<void(std::optional<int>)> onChoose);
  void setSelected(std::optional<int> finger);
  Gtk::ToggleButton& chip(int index) { return chips_[static_cast<std::size_t>(index)]; }

 private:
  std::array<Gtk::ToggleButton, 5> chips_;
  bool updating_ = false;
};

// `ChordDiagramEditor`: the editor's panel for one opened draft; `close` ends the editor with the
// stored fingering's id, or none when cancelled.
class ChordDiagramEditor : public Gtk::Box {
 public:
  ChordDiagramEditor(core::Container& services, ChordDiagramDraft opened,
                     std::function<void(std::optional<std::string>)> close, bool asPage = false);
  ~ChordDiagramEditor() override;

  const ChordDiagramDraft& draft() const { return draft_; }
  void setDraft(ChordDiagramDraft draft);
  void save();
  EditableFretboard& fretboard() { return fretboard_; }
  BaseFretStepper& stepper() { return stepper_; }
  FingerSelector& fingers() { return fingers_; }
  Gtk::Button& clearButton() { return clear_; }
  Gtk::Button& playButton() { return play_; }
  Gtk::Button& resetButton() { return reset_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button& saveButton() { return save_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::Label& message() { return message_; }
  std::string title() const { return title_; }

 private:
  void refresh();
  core::Container& services_;
  ChordDiagramDraft opened_, draft_;
  std::function<void(std::optional<std::string>)> close_fn_;
  std::shared_ptr<ChordEditorSaveNotifier> saveState_;
  std::shared_ptr<bool> shown_;
  std::string title_;
  EditableFretboard fretboard_;
  BaseFretStepper stepper_;
  FingerSelector fingers_;
  Gtk::Button clear_, play_, reset_, cancel_, save_, close_;
  Gtk::Label message_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// `openChordEditor`: the editor for the draft over the context's window; the stored fingering's
// id, or none.
core::Task<std::optional<std::string>> openChordEditor(core::Container& services, Gtk::Widget& context,
                                                       ChordDiagramDraft draft);

// The chords tab's new shape: a blank draft of the selected chord (its root moved by the diagram
// capo, its chord row made when missing), instrument and tuning.
core::Task<std::optional<std::string>> openNewFingeringFromChordsTab(core::Container& services, Gtk::Widget& context);

// A stored shape opened to copy (a new fingering) or to edit (the user's own).
core::Task<std::optional<std::string>> openShapeInEditor(core::Container& services, Gtk::Widget& context,
                                                         ChordVoicing voicing, bool edit);

// A song's chord in the editor: a new shape of the chord symbol (its root moved by the capo), or
// the source shape to copy or edit, on the instrument and tuning. Nothing (none) for the piano or
// a symbol that is not a chord.
struct SongChordEditorRequest {
  ChordEditMode mode = ChordEditMode::create;
  std::string chordSymbol;
  std::string instrumentName;
  std::string tuningId;
  int capo = 0;
  std::optional<ChordVoicing> source;
};
core::Task<std::optional<std::string>> openChordEditorForSongChord(core::Container& services, Gtk::Widget& context,
                                                                   SongChordEditorRequest request);

}  // namespace qzv::chords
