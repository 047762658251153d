// The strip of chord diagrams beside or above the song sheet: one cell per chord name and voicing
// the song uses, in order of first use, labelled with the numbers the sheet prints, where the
// song's display settings ask (left, right or top; none for off and for diagrams inside the lines).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/lifetime.h"
#include "song_view/render/sheet_model.h"
#include "song_view/screen/chord_strip.h"

namespace qzv::song_view {

// One chord's diagram in the strip: its label while the shapes load, when they fail or when there
// are none; else the assigned shape (when the list has it) or the first one.
class SongChordStripCell : public Gtk::Box {
 public:
  SongChordStripCell(const std::string& chord, const std::string& instrument, const std::string& tuningId, int capo,
                     int width, int height, std::optional<std::string> assignedId);
  bool showsDiagram() const { return diagram_ != nullptr; }

 private:
  Gtk::Label fallback_;
  Gtk::Widget* diagram_ = nullptr;
  core::Lifetime lifetime_;
};

class SongChordStrip : public Gtk::ScrolledWindow {
 public:
  SongChordStrip();
  // Rebuilds the cells for the song's text (already transposed) and inputs; nothing changes when
  // they did not.
  void update(const std::string& text, const SheetInputs& inputs, chordpro::ChordNotation notation,
              bool subscripts, bool nameBelow);
  const std::vector<std::string>& labels() const { return labels_; }
  std::vector<SongChordStripCell*> cells() const { return cells_; }

 private:
  Gtk::Box row_;
  std::vector<std::string> labels_;
  std::vector<SongChordStripCell*> cells_;
  std::string key_;
};

// The signatures of the song's occurrences at transposition n: an assigned shape by its id, else
// none ("default").
std::map<std::string, std::string> stripSignatures(const std::vector<StripOccurrence>& occurrences,
                                                   const chordpro::DisplaySettings& settings, int n);
// The song's chord occurrences in reading order.
std::vector<StripOccurrence> stripOccurrences(const std::string& text);

}  // namespace qzv::song_view
