// Setting the chord instrument and tuning of many songs at once: of every song, or of the songs a
// tag filter picks (every included tag required, no excluded tag). The dialog counts the songs,
// asks, and hands the work to the maintenance action that rewrites each song's display settings.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chordpro/music/tunings.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/library_database.h"
#include "settings/state_holders.h"

namespace qzv::chords {

// A tag filter in the order the tags were marked.
using TagStates = std::vector<std::pair<std::string, settings::TagFilterMode>>;

// Whether a song with these tags passes: every included tag present, no excluded one.
bool songMatchesTagStates(const std::set<std::string>& songTags, const TagStates& states);
// The live songs (archived ones included) that the choice picks: all of them when `allSongs` or
// when no tag is marked.
core::Task<std::set<std::string>> matchingSongIds(database::LibraryDatabase& database, bool allSongs,
                                                  TagStates states);

// `TuningPicker`'s content.
class TuningPickerView : public Gtk::Box {
 public:
  TuningPickerView(core::Container& services, std::function<void()> close);
  ~TuningPickerView() override;

  Gtk::ComboBoxText& instrumentMenu() { return instrument_; }
  Gtk::ComboBoxText& tuningMenu() { return tuning_; }
  Gtk::RadioButton& allSongsOption() { return all_; }
  Gtk::RadioButton& taggedSongsOption() { return tagged_; }
  std::vector<Gtk::Button*> tagChips() const { return chips_; }
  Gtk::Label& countLine() { return count_; }
  Gtk::Button& applyButton() { return apply_; }
  Gtk::Button& cancelButton() { return cancel_; }
  std::optional<std::int64_t> matchCount() const { return matchCount_; }
  bool tagsShown() const { return tagsEnabled_; }

 private:
  void rebuild();
  void refreshCount();
  core::Task<void> applyToMatchingSongs();

  core::Container& services_;
  std::function<void()> close_;
  chordpro::ChordInstrument chosenInstrument_ = chordpro::ChordInstrument::guitar;
  chordpro::TuningPreset chosenTuning_;
  bool allSongs_ = true;
  TagStates tagStates_;
  std::optional<std::int64_t> matchCount_;
  bool tagsEnabled_ = true;
  std::vector<std::pair<std::string, std::string>> tags_;  // id, name by name
  Gtk::ComboBoxText instrument_, tuning_;
  Gtk::Box tagsBox_;
  Gtk::RadioButton all_, tagged_;
  Gtk::FlowBox chipWrap_;
  Gtk::Label hint_, count_;
  std::vector<Gtk::Button*> chips_;
  Gtk::Button cancel_, apply_;
  bool updating_ = false;
  std::uint64_t countRequest_ = 0;
  core::Lifetime lifetime_;
};

// Opens the dialog over the context's navigator.
core::Task<void> showTuningPicker(core::Container& services, Gtk::Widget& context);

// The maintenance row: a title, a description and the button that opens the dialog ("…" after the
// apply text), disabled while `busy` says another maintenance action runs.
class ApplyInstrumentRow : public Gtk::Box {
 public:
  explicit ApplyInstrumentRow(core::Container& services, std::function<bool()> busy = [] { return false; });
  Gtk::Button& button() { return button_; }

 private:
  core::Container& services_;
  Gtk::Button button_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
