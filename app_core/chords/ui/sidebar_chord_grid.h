// The format sidebar's chord diagrams: one diagram for every distinct chord shape the song on
// screen uses, in the order its chords first appear, drawn for the pane's instrument, tuning, size
// and capo. A click opens the fingering chooser for the chord (through the grid's callback), the
// star marks the shown fingering as a favourite, and a drag carries the chord onto a line of the
// song.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/chord_records.h"
#include "chords/chord_screen_rules.h"
#include "chords/ui/voicing_tile.h"
#include "core/lifetime.h"
#include "settings/dynamic_color.h"

namespace qzv::chords {

// The diagram look the song's display settings give for a theme brightness: the `…Dark` colours
// on a dark theme, else the light ones; the name's style and size factor, the frame.
DiagramStyle diagramStyleOf(const chordpro::DisplaySettings& settings, settings::Brightness brightness);

struct SidebarChordDiagramInputs {
  SidebarChordEntry entry;
  std::string label;
  std::string instrument;  // stored name
  std::string tuningId;
  double size = 1;
  int capo = 0;
  DiagramStyle style;
};

class SidebarChordDiagram : public Gtk::EventBox {
 public:
  enum class Shown { loading, failed, empty, diagram };
  SidebarChordDiagram(core::Container& services, SidebarChordDiagramInputs inputs, std::function<void()> onOpen);
  const SidebarChordDiagramInputs& inputs() const { return inputs_; }
  Shown shown() const { return shown_; }
  // The voicing drawn (with `Shown::diagram`) and its tile.
  const std::optional<ChordVoicing>& voicing() const { return voicing_; }
  VoicingTile* tile() { return tile_; }
  // What a click does: opens the fingering chooser for the chord.
  void open();
  // What the tile's star does: the shown fingering's favourite flag flipped, then the diagram
  // looked up again. A failure is only logged.
  void toggleFavourite();

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  core::Task<void> load();
  void place(Gtk::Widget* content);
  core::Container& services_;
  SidebarChordDiagramInputs inputs_;
  std::function<void()> onOpen_;
  Shown shown_ = Shown::loading;
  std::optional<ChordVoicing> voicing_;
  VoicingTile* tile_ = nullptr;
  bool pressed_ = false;
  core::Lifetime lifetime_;
};

class SidebarChordGrid : public Gtk::FlowBox {
 public:
  using Open = std::function<void(const std::string& chord, int occurrence)>;
  SidebarChordGrid(core::Container& services, Open onOpen);
  // Builds the diagrams again when any input changed.
  void update(const std::vector<SidebarChordEntry>& entries, const std::string& instrument,
              const std::string& tuningId, double size, int capo, const DiagramStyle& style);
  const std::vector<SidebarChordDiagram*>& diagrams() const { return diagrams_; }
  // How many times the diagrams were built (for the tests).
  int builds() const { return builds_; }

 private:
  core::Container& services_;
  Open onOpen_;
  std::string key_;
  int builds_ = 0;
  std::vector<SidebarChordDiagram*> diagrams_;
};

}  // namespace qzv::chords
