// The progression builder dialog: typed chords, the options of the next generation, the
// transport (detected key, tempo, tap tempo, play), the sections with their chord tiles, and the
// actions clear, copy, close and new song. Everything shown is the one builder state of the
// process, which outlives the dialog.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chords/ui/chord_picker_controls.h"
#include "chords/training/progression.h"
#include "chords/training/progression_builder.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::chords {


// `ProgressionOptionsPanel`: genre, mood and complexity chips, the key (automatic, a note, major or
// minor), the extra sections and the generate button.
class ProgressionOptionsPanel : public Gtk::Box {
 public:
  explicit ProgressionOptionsPanel(core::Container& services);
  ~ProgressionOptionsPanel() override;
  OptionChipRow& genreChips() { return *genres_; }
  OptionChipRow& moodChips() { return *moods_; }
  OptionChipRow& complexityChips() { return *complexities_; }
  OptionChip& automaticKey() { return *auto_; }
  Gtk::ComboBoxText& keyMenu() { return key_; }
  Gtk::RadioButton& majorButton() { return major_; }
  Gtk::RadioButton& minorButton() { return minor_; }
  Gtk::CheckButton& chorusBox() { return chorus_->box(); }
  Gtk::CheckButton& bridgeBox() { return bridge_->box(); }
  Gtk::Button& generateButton() { return generate_; }

 private:
  void refresh();
  ProgressionBuilderNotifier& builder_;
  OptionChipRow* genres_ = nullptr;
  OptionChipRow* moods_ = nullptr;
  OptionChipRow* complexities_ = nullptr;
  OptionChip* auto_ = nullptr;
  Gtk::ComboBoxText key_;
  Gtk::RadioButton major_, minor_;
  CheckRow* chorus_ = nullptr;
  CheckRow* bridge_ = nullptr;
  Gtk::Button generate_;
  bool updating_ = false;
  sigc::connection watch_;
};

// The dialog's width for its included sections: n × 230 + 16 + (n − 1) × 8 from two sections on,
// else 560; at most the screen width − 40.
int progressionBuilderWidth(int includedSections, int screenWidth);
// The dialog's height: the screen height − 120 within 430..620.
int progressionBuilderHeight(int screenHeight);
// The margins around the dialog's content: with little room left above the on-screen keyboard 40
// at the sides and none above and below, else 12 on every side.
struct ProgressionBuilderMargins {
  int sides = 12, vertical = 12;
  bool operator==(const ProgressionBuilderMargins&) const = default;
};
ProgressionBuilderMargins progressionBuilderMargins(bool littleRoom);

class ProgressionBuilderView : public Gtk::Box {
 public:
  // On a low window (`shortWindow`) the actions wrap in rows under the content; with little room
  // left above the on-screen keyboard (`littleRoomHeight`, the height left) the margins shrink
  // and the view takes at most that height.
  explicit ProgressionBuilderView(core::Container& services, std::function<void()> close, bool shortWindow = false,
                                  std::optional<double> littleRoomHeight = std::nullopt);
  ~ProgressionBuilderView() override;

  Gtk::TextView& chordInput() { return input_; }
  Gtk::Button& applyButton() { return apply_; }
  Gtk::Label& rejectsLine() { return rejects_; }
  ProgressionOptionsPanel& options() { return options_; }
  Gtk::Label& detectedKey() { return detectedKey_; }
  Gtk::Scale& tempoSlider() { return tempo_; }
  Gtk::Button& tapButton() { return tap_; }
  Gtk::Button& playButton() { return play_; }
  Gtk::Button& clearButton() { return clear_; }
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::Button& newSongButton() { return newSong_; }
  // The chord tiles' play buttons by chord id, and the sections' columns.
  std::map<std::string, Gtk::Button*> chordButtons() const { return chordButtons_; }
  std::vector<Gtk::Widget*> sectionColumns() const { return columns_; }
  // Whether the actions wrap under the content (a low window).
  bool actionsWrap() const { return actionsWrap_; }
  // The chord rows in the order shown (section by section).
  std::vector<ProgressionChordRow*> chordRows() const { return chordRows_; }

 private:
  void refresh();
  void rebuildSections();
  // The size of the included sections' dialog, once the view is in its window.
  void fitDialog();
  Gtk::Widget* sectionColumn(ProgressionSection section, bool withHeader);
  Gtk::Widget* chordTile(const ProgressionChord& chord, int positionInSection, int sectionSize, int position);
  void applyText();

  core::Container& services_;
  ProgressionBuilderNotifier& builder_;
  std::function<void()> closeAction_;
  std::optional<double> littleRoomHeight_;
  Gtk::TextView input_;
  Gtk::Label rejects_, detectedKey_, tempoText_;
  Gtk::Button apply_, tap_, play_, clear_, copy_, close_, newSong_;
  ProgressionOptionsPanel options_;
  Gtk::Scale tempo_;
  Gtk::Box sections_;
  std::vector<Gtk::Widget*> columns_;
  std::map<std::string, Gtk::Button*> chordButtons_;
  std::vector<ProgressionChordRow*> chordRows_;
  std::vector<std::string> lastRejects_;
  bool applied_ = false;
  bool actionsWrap_ = false;
  bool updating_ = false;
  std::string shownSections_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

core::Task<void> showProgressionBuilderDialog(core::Container& services, Gtk::Widget& context);

}  // namespace qzv::chords
