// The chords tab's sidebar panel: the chosen chord as a large heading with the root, quality and
// bass pickers under it, its notes and interval formula, the diagram colour legend, the options of
// the diagrams (instrument, tuning, capo, size, frame, colours) and the shape filter (favourites,
// barre chords, own shapes, selection level, fret range). Every option takes effect at once.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <optional>
#include <string>
#include <vector>

#include "chords/ui/chord_picker_controls.h"
#include "chords/ui/compact_dropdown.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "widgets/ui/labelled_rows.h"
#include "widgets/ui/layouts.h"

namespace qzv::chords {

// `ChordHeading`: the root in large type, the accidental and suffix smaller beside it in the
// primary colour, the slash bass after them.
class ChordHeading : public Gtk::Label {
 public:
  explicit ChordHeading(core::Container& services);
  void show(const std::string& root, const std::string& quality, const std::optional<std::string>& bass);

 private:
  core::Container& services_;
};

// `ChordQualityLabel`: the formula caption and the quality's interval formula.
class ChordQualityLabel : public Gtk::Label {
 public:
  ChordQualityLabel();
  void show(const std::string& quality);
};

// `ChordPicker`: root, quality and bass as compact drop-downs side by side (the quality's button
// shows its short label, its menu the full names); each choice replaces that field of the chord
// selection (the bass through the stored slash-bass preference).
class ChordPicker : public widgets::WrapRow {
 public:
  explicit ChordPicker(core::Container& services);
  ~ChordPicker() override;
  CompactDropdown& root() { return *root_; }
  CompactDropdown& quality() { return *quality_; }
  CompactDropdown& bass() { return *bass_; }

 private:
  void refresh();
  core::Container& services_;
  CompactDropdown* root_ = nullptr;
  CompactDropdown* quality_ = nullptr;
  CompactDropdown* bass_ = nullptr;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

class ChordsTabPanel : public Gtk::ScrolledWindow {
 public:
  explicit ChordsTabPanel(core::Container& services);
  ~ChordsTabPanel() override;

  Gtk::ComboBoxText& instrumentMenu() { return instrument_; }
  Gtk::ComboBoxText& tuningMenu() { return tuning_; }
  Gtk::Scale& capoSlider() { return capo_; }
  Gtk::Button& followSongButton() { return followSong_; }
  Gtk::Scale& sizeSlider() { return size_; }
  Gtk::Switch& frameSwitch() { return frame_; }
  Gtk::Switch& coloursSwitch() { return colours_; }
  Gtk::Switch& favouritesSwitch() { return favourites_; }
  Gtk::Switch& noBarreSwitch() { return noBarre_; }
  Gtk::Switch& ownSwitch() { return own_; }
  Gtk::ComboBoxText& levelMenu() { return level_; }
  Gtk::Scale& minFretSlider() { return minFret_; }
  Gtk::Scale& maxFretSlider() { return maxFret_; }
  // The rows shown only for fretted instruments.
  bool frettedRowsShown() const;
  ChordNoteChips& noteChips() { return notes_; }
  ChordPicker& picker() { return picker_; }

 private:
  void refresh();
  // A labelled row (a switch beside its label, other controls under it); `valueLabel` gets a value
  // text after the label, `labelOut` the label itself.
  Gtk::Box* row(Gtk::Box& parent, const std::string& label, Gtk::Widget& control, Gtk::Label** valueLabel = nullptr,
                Gtk::Label** labelOut = nullptr);
  // A control row of the options: the label beside the control while both fit, above it
  // otherwise.
  widgets::LabelledControlRow* controlRow(const std::string& label, Gtk::Widget& control);

  core::Container& services_;
  widgets::ScrolledColumn column_;
  ChordHeading heading_;
  ChordPicker picker_;
  ChordNoteChips notes_;
  ChordQualityLabel formula_;
  Gtk::Box legend_;
  Gtk::ComboBoxText instrument_, tuning_, level_;
  Gtk::Button customTunings_, followSong_;
  Gtk::Scale capo_, size_, minFret_, maxFret_;
  Gtk::Switch frame_, colours_, favourites_, noBarre_, own_;
  widgets::LabelledControlRow* instrumentRow_ = nullptr;
  widgets::LabelledControlRow* tuningRow_ = nullptr;
  Gtk::Label* capoLabel_ = nullptr;
  Gtk::Label* capoValue_ = nullptr;
  Gtk::Label* rangeLabel_ = nullptr;
  std::vector<Gtk::Widget*> frettedOnly_;
  bool updating_ = false;
  int shownCapo_ = -1;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
