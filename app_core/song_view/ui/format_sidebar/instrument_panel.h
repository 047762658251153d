// The format sidebar's instrument tab, `ChordDiagramsPane`: what a performer sets about the chord
// diagrams of the song on screen. Top to bottom: a heading; the instrument and tuning pickers (side
// by side where their labels fit, else stacked), kept in the song's display settings; the song's
// key (the field commits on Enter or when it loses the focus; an empty field clears the key) with
// the sounding key beside it while the song is transposed; then, when the song has chords, the
// capo slider (written to the song row when the drag ends), the diagram size of the instrument
// (a preference) and the grid of the song's chord diagrams. The pane keeps no state: every change
// goes out at once and comes back through the watched song, settings and preferences.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/ui/compact_dropdown.h"
#include "chords/ui/sidebar_chord_grid.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "styles/ui/sounding_key_chip.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

class SidebarSlider;

// The record with `instrument` (a name of the chord instruments) and that instrument's default
// tuning; the fingering choices made so far stay with the old instrument and tuning.
chordpro::DisplaySettings withSongInstrument(const chordpro::DisplaySettings& record, const std::string& instrument,
                                             int transposition);

class ChordDiagramsPane : public Gtk::ScrolledWindow {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Save = std::function<void(const chordpro::DisplaySettings&)>;
  ChordDiagramsPane(core::Container& services, Current current, Save save);
  ~ChordDiagramsPane() override;

  // Shows the record, the song and the preferences as they stand now.
  void refresh();
  chords::CompactDropdown& instrumentMenu() { return *instrument_; }
  chords::CompactDropdown& tuningMenu() { return *tuning_; }
  bool pickersSideBySide() const { return pickers_.get_orientation() == Gtk::ORIENTATION_HORIZONTAL; }
  Gtk::Entry& keyField() { return key_; }
  // The sounding key beside the key field (shown while the song is transposed and has a key).
  styles::SoundingKeyChip& soundingKey() { return sounding_; }
  // Stores the field's text as the selected song's key (none when blank), unless it is the key.
  void commitKey();
  Gtk::Label& noChordsText() { return noChords_; }
  Gtk::Box& capoRow() { return capoRow_; }
  Gtk::Label& capoLabel() { return capoLabel_; }
  Gtk::Scale& capoSlider() { return capo_; }
  // Writes the slider's value as the song's capo (what the end of a drag does).
  void commitCapo();
  SidebarSlider& diagramSizeSlider() { return *size_; }
  chords::SidebarChordGrid& grid() { return grid_; }

 private:
  core::Container& services_;
  class PickerRow : public Gtk::Box {
   public:
    explicit PickerRow(ChordDiagramsPane& pane) : pane_(pane) {}

   protected:
    // At least the width of the pickers stacked: narrower than side by side, the row stacks them.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

   private:
    ChordDiagramsPane& pane_;
  };

  void followSong();
  void openChooser(const std::string& chord, int occurrence);

  Current current_;
  Save save_;
  Gtk::Box content_;
  chords::CompactDropdown* instrument_ = nullptr;
  chords::CompactDropdown* tuning_ = nullptr;
  std::map<std::string, std::string> tuningLabels_;  // the tuning picker's labels by id
  PickerRow pickers_;
  Gtk::Box keyRow_, keyFields_;
  Gtk::Entry key_;
  styles::SoundingKeyChip sounding_;
  std::optional<std::string> shownKey_;  // the song's key the field last took over
  Gtk::Label noChords_;
  Gtk::Box chordsBox_, capoRow_;
  Gtk::Label capoLabel_;
  Gtk::Scale capo_;
  bool capoDragging_ = false;
  SidebarSlider* size_ = nullptr;
  chords::SidebarChordGrid grid_;
  bool updating_ = false;
  settings::Brightness brightness_ = settings::Brightness::light;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
