// The strip of chord diagrams beside or above the song sheet: one cell per chord name and voicing
// the song uses, in order of first use, labelled with the numbers the sheet prints, where the
// song's display settings ask (left, right or top; none for off and for diagrams inside the lines).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "song_view/render/sheet_model.h"
#include "song_view/screen/chord_strip.h"

namespace qzv::song_view {

// One chord's diagram in the strip: its label while the shapes load, when they fail or when there
// are none; else the assigned shape (when the list has it) or the first one.
class SongChordStripCell : public Gtk::Box {
 public:
  SongChordStripCell(core::Container& services, const std::string& chord, const std::string& instrument,
                     const std::string& tuningId, int capo, int width, int height, std::optional<std::string> assignedId);
  bool showsDiagram() const { return diagram_ != nullptr; }

 private:
  Gtk::Label fallback_;
  Gtk::Widget* diagram_ = nullptr;
  core::Lifetime lifetime_;
};

class SongChordStrip : public Gtk::ScrolledWindow {
 public:
  explicit SongChordStrip(core::Container& services);
  // Rebuilds the cells for the song's text (already transposed), inputs and distinct chord
  // occurrences (`distinctChordOccurrences`; none while they load: no cells); nothing changes when
  // they did not. With a tap action each
  // cell is a button that runs it with its chord and occurrence; without one (chords locked) a
  // cell only shows.
  void update(const std::string& text, const SheetInputs& inputs, chordpro::ChordNotation notation,
              bool subscripts, bool nameBelow, const std::vector<StripOccurrence>* entries,
              std::function<void(const std::string& chord, int occurrence)> onTap = nullptr);
  // The tappable cells (empty while locked).
  const std::vector<Gtk::Button*>& cellButtons() const { return buttons_; }
  const std::vector<std::string>& labels() const { return labels_; }
  std::vector<SongChordStripCell*> cells() const { return cells_; }
  // The framed boxes around the cell columns (empty without the diagram frame).
  const std::vector<Gtk::Box*>& frames() const { return frames_; }

 private:
  core::Container& services_;
  Gtk::Box row_;
  chordpro::ChordChartPosition position_ = chordpro::ChordChartPosition::off;
  std::vector<Gtk::Box*> frames_;
  std::vector<std::string> labels_;
  std::vector<SongChordStripCell*> cells_;
  std::vector<Gtk::Button*> buttons_;
  std::function<void(const std::string&, int)> onTap_;
  std::string key_;
};

}  // namespace qzv::song_view
