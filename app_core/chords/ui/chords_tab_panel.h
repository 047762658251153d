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
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/controls.h"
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
class ChordQualityLabel : public widgets::LabelValueText {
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
  Gtk::Button& followSongButton() { return *followSong_; }
  Gtk::Scale& sizeSlider() { return size_; }
  Gtk::Switch& frameSwitch() { return frame_->toggle(); }
  Gtk::Switch& coloursSwitch() { return colours_->toggle(); }
  Gtk::Switch& favouritesSwitch() { return favourites_->toggle(); }
  Gtk::Switch& noBarreSwitch() { return noBarre_->toggle(); }
  Gtk::Switch& ownSwitch() { return own_->toggle(); }
  Gtk::ComboBoxText& levelMenu() { return level_; }
  Gtk::Scale& minFretSlider() { return minFret_; }
  Gtk::Scale& maxFretSlider() { return maxFret_; }
  // The rows shown only for fretted instruments.
  bool frettedRowsShown() const;
  ChordNoteChips& noteChips() { return notes_; }
  ChordPicker& picker() { return picker_; }

 private:
  void refresh();
  // A switch row: the label and a compact switch beside it.
  widgets::CompactLabelledSwitch* switchRow(Gtk::Box& parent, const std::string& label);
  // A slider row: the label line (the label, then the trailing element and the further one) beside
  // the control while both fit, above it otherwise.
  widgets::LabelledListRow* sliderRow(Gtk::Box& parent, const std::string& label, Gtk::Widget& control,
                                      std::string controlText = {}, Gtk::Widget* trailing = nullptr,
                                      std::string trailingText = {}, Gtk::Widget* further = nullptr);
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
  Gtk::Button customTunings_;
  widgets::SideIconButton* followSong_ = nullptr;
  Gtk::Scale capo_, size_, minFret_, maxFret_;
  widgets::CompactLabelledSwitch *frame_ = nullptr, *colours_ = nullptr, *favourites_ = nullptr, *noBarre_ = nullptr,
                                 *own_ = nullptr;
  widgets::LabelledControlRow* instrumentRow_ = nullptr;
  widgets::LabelledControlRow* tuningRow_ = nullptr;
  widgets::LabelledListRow* capoRow_ = nullptr;
  Gtk::Label capoValue_;
  widgets::LabelledListRow* levelRow_ = nullptr;
  widgets::LabelledListRow* rangeRow_ = nullptr;
  std::vector<Gtk::Widget*> frettedOnly_;
  bool updating_ = false;
  int shownCapo_ = -1;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
