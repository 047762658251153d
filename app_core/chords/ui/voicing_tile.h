// One playable chord shape as a tile: the chord's name, its fretted or piano diagram, and a row of
// actions under it (play, favourite, copy, and edit and delete for the user's own shapes).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <vector>

#include "chords/chord_records.h"
#include "core/lifetime.h"

namespace qzv::chords {

class FretboardDiagramView;
class PianoDiagramView;

struct VoicingTileInputs {
  ChordVoicing voicing;
  std::string chordName;
  bool selected = false;
  bool actionRow = true;
  double scale = 1.0;
  std::optional<std::vector<int>> openStringNotes;  // overrides the voicing's tuning
  int capo = 0;
  bool showFrame = true;
  bool coloured = true;
  bool rootAndBassColours = true;
  double nameSizeFactor = 0;
  std::function<void()> onFavourite, onCopy, onEdit, onDelete;
};

// Sizes of a tile at scale s: fretted 140 × s wide with a 130 × s diagram, piano 210 × s and 52 × s.
struct VoicingTileSize {
  double width = 0;
  double diagramHeight = 0;
  double nameFontSize = 0;
};
VoicingTileSize voicingTileSize(bool piano, double scale, double nameSizeFactor, std::optional<double> styleSize = {});

class VoicingTile : public Gtk::EventBox {
 public:
  explicit VoicingTile(VoicingTileInputs inputs);
  ~VoicingTile() override;
  const VoicingTileInputs& inputs() const { return inputs_; }
  // The action buttons shown, in their order (for the tests).
  std::vector<Gtk::Button*> actionButtons() const { return actions_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Button* addAction(const char* icon, const std::string& tooltip, std::function<void()> action);
  VoicingTileInputs inputs_;
  Gtk::Box column_;
  Gtk::Label name_;
  Gtk::Box actionRow_;
  std::vector<Gtk::Button*> actions_;
  Gtk::Button* play_ = nullptr;
  std::vector<sigc::connection> watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
