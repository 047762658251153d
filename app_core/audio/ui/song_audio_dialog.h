// The song-audio dialog: links a file to the selected song (its import section) and edits the
// link's markers, follow switch, count-in and its tempo, speed and pitch, and loop regions, with a
// preview and the tempo and playtime the link gives the song. Nothing reaches the song until the
// confirming button; "Remove audio" takes the link away. A write that fails is shown and the
// dialog stays open.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "audio/song_audio_editing.h"
#include "audio/ui/audio_import_section.h"
#include "audio/ui/linked_audio_rows.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/task.h"

namespace qzv::audio::ui {

// The play/pause button, the seek slider and the position and duration of the edited link.
class LinkedAudioTransportRow : public Gtk::Box {
 public:
  explicit LinkedAudioTransportRow(SongAudioEditing& editing);
  ~LinkedAudioTransportRow() override;
  // Follows the player and the engine's position.
  void refresh();
  Gtk::Button& playButton() { return play_; }
  Gtk::Scale& slider() { return slider_; }

 private:
  SongAudioEditing& editing_;
  Gtk::Button play_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Scale slider_;
  Gtk::Box times_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label position_;
  Gtk::Label duration_;
  bool updating_ = false;
  core::Timer poll_;
  sigc::connection playerWatch_;
};

class SongAudioDialog : public Gtk::Dialog {
 public:
  explicit SongAudioDialog(std::shared_ptr<SongAudioEditing> editing);
  ~SongAudioDialog() override;

  SongAudioEditing& editing() { return *editing_; }
  AudioImportSection& importSection() { return import_; }
  LinkedAudioTimeField& startField() { return start_; }
  LinkedAudioTimeField& endField() { return end_; }
  Gtk::Button& resetMarkersButton() { return resetMarkers_; }
  Gtk::Switch& followSwitch() { return follow_; }
  Gtk::Scale& tempoSlider() { return tempo_; }
  Gtk::Scale& pitchSlider() { return pitch_; }
  Gtk::Button& addRegionButton() { return addRegion_; }
  std::vector<LoopRegionRow*> regionRows() const;
  Gtk::Button* confirmButton() const { return confirm_; }
  Gtk::Button* removeButton() const { return remove_; }
  const Gtk::Label& tempoValue() const { return bpmValue_; }
  const Gtk::Label& playtimeValue() const { return playtimeValue_; }
  const Gtk::Label& failureLabel() const { return failure_; }

  // The confirming button and "Remove audio" (public for the tests).
  core::Task<void> confirm();
  core::Task<void> remove();

 private:
  void update(const SongAudioEditingState& s);
  void updateRegions(const chordpro::MediaLink& link);
  void pickLocalFile();
  // Runs one of the two song writes; the dialog closes after it, or shows its failure.
  core::Task<void> write(std::function<core::Task<void>(SongAudioEditing&)> action, const char* what);
  void finish(bool ok);

  std::shared_ptr<SongAudioEditing> editing_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label title_;
  AudioImportSection import_;
  Gtk::Label noAudio_;
  Gtk::Box linked_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box markers_{Gtk::ORIENTATION_HORIZONTAL, 12};
  LinkedAudioTimeField start_;
  LinkedAudioTimeField end_;
  Gtk::Label unknownDuration_;
  Gtk::Button resetMarkers_;
  Gtk::Box summary_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label summaryTitle_;
  Gtk::Box analysing_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Spinner spinner_;
  Gtk::Label analysingText_;
  Gtk::Box values_{Gtk::ORIENTATION_HORIZONTAL, 24};
  Gtk::Box bpmPair_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label bpmLabel_;
  Gtk::Label bpmValue_;
  Gtk::Box playtimePair_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label playtimeLabel_;
  Gtk::Label playtimeValue_;
  Gtk::Label summaryHint_;
  Gtk::Box followRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box followTexts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label followTitle_;
  Gtk::Label followHint_;
  Gtk::Switch follow_;
  CountInRow countIn_;
  CountInBpmRow countInBpm_;
  LinkedAudioTransportRow transport_;
  Gtk::Box pitchHeader_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label pitchTitle_;
  Gtk::Button resetPitch_;
  Gtk::Box tempoRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label tempoLabel_;
  Gtk::Scale tempo_;
  Gtk::Label tempoText_;
  Gtk::Box pitchRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label pitchLabel_;
  Gtk::Scale pitch_;
  Gtk::Label pitchText_;
  Gtk::Box regionHeader_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label regionTitle_;
  Gtk::Button addRegion_;
  Gtk::Box regionList_{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<LoopRegionRow>> regions_;
  Gtk::Label failure_;
  Gtk::Button* remove_ = nullptr;
  Gtk::Button* confirm_ = nullptr;
  bool updating_ = false;
  bool busy_ = false;
  core::Connections watches_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the dialog for the selected song over the context's navigator (the root one without a
// context); nothing without a selected song. Completes when the dialog closed.
core::Task<void> openSongAudioDialog(Gtk::Widget* context);

}  // namespace qzv::audio::ui
