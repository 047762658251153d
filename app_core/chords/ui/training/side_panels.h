// The chords tab's side column: chord chips, the diatonic chords of the selected chord's key, the
// chords that can stand in for it, and the buttons that open the flashcards and the progression
// builder.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/togglebutton.h>

#include <optional>
#include <string>
#include <vector>

#include "chordpro/music/harmony.h"
#include "chords/ui/chord_picker_controls.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"

namespace qzv::chords {

struct ChordChipItem {
  std::string root;
  std::string quality;
  std::string caption;  // a numeral or a reason; may be empty
};

// The display name of a chord in the chord notation preference ("Am7"; German "B7" for Bb7).
std::string chordDisplayName(const std::string& root, const std::string& quality, chordpro::ChordNotation notation);

// `ChordChipWrap`: one chord choice tile per item, drawn selected when it names the selected chord
// (the bass not compared); a tap selects its root and quality and keeps a readable bass.
class ChordChipWrap : public Gtk::FlowBox {
 public:
  explicit ChordChipWrap(core::Container& services);
  ~ChordChipWrap() override;
  void setItems(std::vector<ChordChipItem> items);
  std::vector<ChordChoiceTile*> chips() const { return chips_; }

 private:
  void rebuild();
  core::Container& services_;
  std::vector<ChordChipItem> items_;
  std::vector<ChordChoiceTile*> chips_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// `DiatonicChordsPanel`: the seven chords of the key of the selected chord, with the mode (the
// user's pick, else from the chord's quality) and triads or sevenths.
class DiatonicChordsPanel : public Gtk::Box {
 public:
  explicit DiatonicChordsPanel(core::Container& services);
  ~DiatonicChordsPanel() override;
  std::optional<chordpro::KeyMode> keyModeOverride() const { return keyModeOverride_; }
  bool showSevenths() const { return showSevenths_; }
  Gtk::RadioButton& majorButton() { return major_; }
  Gtk::RadioButton& minorButton() { return minor_; }
  Gtk::RadioButton& triadsButton() { return triads_; }
  Gtk::RadioButton& seventhsButton() { return sevenths_; }
  ChordChipWrap& chips() { return chips_; }
  Gtk::Label& keyLine() { return keyLine_; }

 private:
  void rebuild();
  core::Container& services_;
  std::optional<chordpro::KeyMode> keyModeOverride_;
  bool showSevenths_ = false;
  Gtk::Label title_, keyLine_;
  Gtk::RadioButton major_, minor_, triads_, sevenths_;
  ChordChipWrap chips_;
  bool updating_ = false;
  core::Connections watches_;
};

// `SubstitutionPanel`: the substitutions of the selected chord with their reasons.
class SubstitutionPanel : public Gtk::Box {
 public:
  explicit SubstitutionPanel(core::Container& services);
  ~SubstitutionPanel() override;
  ChordChipWrap& chips() { return chips_; }

 private:
  void rebuild();
  core::Container& services_;
  Gtk::Label title_;
  ChordChipWrap chips_;
  sigc::connection watch_;
};

// `ChordsTabSidePanel`: the two panels, then the training buttons while their feature toggles allow.
class ChordsTabSidePanel : public Gtk::Box {
 public:
  explicit ChordsTabSidePanel(core::Container& services);
  ~ChordsTabSidePanel() override;
  DiatonicChordsPanel& diatonic() { return diatonic_; }
  SubstitutionPanel& substitutions() { return substitutions_; }
  Gtk::Button& builderButton() { return builder_; }
  Gtk::Button& flashcardsButton() { return flashcards_; }

 private:
  void refresh();
  core::Container& services_;
  DiatonicChordsPanel diatonic_;
  SubstitutionPanel substitutions_;
  Gtk::Box training_;
  Gtk::Button builder_, flashcards_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
