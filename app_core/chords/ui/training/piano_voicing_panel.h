// The chords tab's diagram area for the piano: the selected chord's root-position, shell and
// drop-2 voicings on small keyboards, each with its kind and, while chord audio works, a button
// that sounds it.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>

#include <optional>
#include <string>
#include <vector>

#include "chords/chord_records.h"

namespace qzv::chords {

class PianoVoicingPanel : public Gtk::FlowBox {
 public:
  PianoVoicingPanel(const ChordRecord& chord, double scale, const std::optional<std::string>& bass,
                    bool rootAndBassColours);
  ~PianoVoicingPanel() override;
  // One per voicing while chord audio is available.
  std::vector<Gtk::Button*> playButtons() const { return playButtons_; }
  int voicingCount() const { return count_; }

 private:
  void refreshAudio();
  std::vector<Gtk::Button*> playButtons_;
  int count_ = 0;
  sigc::connection watch_;
};

}  // namespace qzv::chords
