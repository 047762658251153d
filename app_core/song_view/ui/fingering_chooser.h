// The fingering chooser: the dialog in which the user picks the voicing a song's chord diagrams
// draw for one chord occurrence (or the occurrences one diagram stands for, or every occurrence):
// its header, the shape filter and size slider for fretted instruments, the tiles of the chord's
// candidate voicings, and the reset, cancel, apply-to-all and apply buttons. Opened from a chord
// chip of the song sheet and from a cell of the chord strip.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chords/chord_records.h"
#include "chords/chord_shape_filter.h"
#include "chords/diagram_draft.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "song_view/screen/fingering_choice.h"
#include "widgets/ui/layouts.h"

namespace qzv::core {
class Container;
}

namespace qzv::chords {
class VoicingFilterBar;
class VoicingTile;
}  // namespace qzv::chords

namespace qzv::song_view {

// The chooser's header row: the chord in the user's notation, the instrument (and a tuning that is
// not the standard one), a badge with the transposition when there is one, the button that opens
// the chord-diagram preferences and the close button.
class FingeringChooserHeader : public Gtk::Box {
 public:
  FingeringChooserHeader(core::Container& services, const std::string& chord, const chordpro::DisplaySettings& settings,
                         int transposition, std::function<void()> onClose);
  Gtk::Label& chordLabel() { return chord_; }
  Gtk::Label& instrumentLabel() { return instrument_; }
  // The transposition badge's text; none without a transposition.
  std::optional<std::string> badgeText() const { return badgeText_; }
  Gtk::Button& tuningButton() { return tuning_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  core::Container& services_;
  Gtk::Label chord_, instrument_;
  std::optional<std::string> badgeText_;
  Gtk::Button tuning_, close_;
  core::Lifetime lifetime_;
};

class FingeringChooserDialog : public Gtk::Box {
 public:
  // Completes the chooser: new settings on apply, none on cancel and close.
  using Close = std::function<void(std::optional<chordpro::DisplaySettings>)>;
  FingeringChooserDialog(core::Container& services, FingeringChooserRequest request, Close close);
  ~FingeringChooserDialog() override;

  const std::optional<std::string>& selection() const { return selected_; }
  double scale() const { return scale_; }
  const chords::ChordShapeFilter& filter() const { return filter_; }
  bool loading() const { return loading_; }
  FingeringChooserHeader& header() { return header_; }
  // The filter bar (fretted instruments only).
  chords::VoicingFilterBar* filterBar() { return filterBar_; }
  Gtk::Scale& sizeSlider() { return size_; }
  std::vector<chords::VoicingTile*> tiles() const;
  Gtk::Label& message() { return message_; }
  Gtk::Button* createButton() { return create_; }
  Gtk::Button& resetButton() { return reset_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Button* applyToAllButton() { return applyToAll_; }
  Gtk::Button& applyButton() { return apply_; }
  // Selects a voicing as a tap on its tile does.
  void select(std::optional<std::string> id);

 private:
  core::Container& services_;
  core::Task<void> load();
  void showList();
  void scheduleShowList();
  void updateButtons();
  void setFilter(chords::ChordShapeFilter filter);
  void onScaleMoved();
  void applySelection();
  void openEditor(chords::ChordEditMode mode, std::optional<chords::ChordVoicing> source);

  FingeringChooserRequest request_;
  Close close_;
  bool piano_ = false;
  chords::ChordShapeFilter filter_;
  double scale_ = 1.0;
  std::optional<std::string> selected_;
  bool loading_ = true;
  std::optional<std::string> error_;
  std::vector<chords::ChordVoicing> candidates_;

  FingeringChooserHeader header_;
  chords::VoicingFilterBar* filterBar_ = nullptr;
  Gtk::Box sizeRow_;
  Gtk::Scale size_;
  Gtk::Spinner spinner_;
  Gtk::Box messageBox_;
  Gtk::Label message_;
  Gtk::Button* create_ = nullptr;
  Gtk::ScrolledWindow scroller_;
  Gtk::FlowBox grid_;
  widgets::EndAlignedFlowBox actions_;
  Gtk::Button reset_, cancel_, apply_;
  Gtk::Button* applyToAll_ = nullptr;
  sigc::connection pendingShow_;
  core::Lifetime lifetime_;
};

// Opens the chooser as a dialog over the context's window, at most 580 × 620; the settings it
// closes with, or none.
inline constexpr int kFingeringChooserMaxWidth = 580;
inline constexpr int kFingeringChooserMaxHeight = 620;
core::Task<std::optional<chordpro::DisplaySettings>> openFingeringChooser(core::Container& services, Gtk::Widget& context,
                                                                          FingeringChooserRequest request);

}  // namespace qzv::song_view
