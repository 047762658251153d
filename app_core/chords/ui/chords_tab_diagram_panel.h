// The chords tab's diagram area: one voicing tile per shape of the selected chord that passes the
// shape filter, in the list's order; a progress indicator while the list loads, and a line saying
// that the chord has no diagrams when none passes.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <vector>

#include "chords/chord_records.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::chords {

class ChordTabVoicingStream;
class VoicingTile;

// What a tile's copy and edit actions open (the chord diagram editor), given the shape and the mode.
using OpenShapeEditor = std::function<core::Task<void>(Gtk::Widget& context, ChordVoicing voicing, bool edit)>;

class ChordsTabDiagramPanel : public Gtk::Box {
 public:
  explicit ChordsTabDiagramPanel(core::Container& services, OpenShapeEditor openEditor = nullptr);
  ~ChordsTabDiagramPanel() override;
  std::vector<VoicingTile*> tiles() const;
  Gtk::Label& message() { return message_; }

 private:
  void rebuild();
  core::Container& services_;
  OpenShapeEditor openEditor_;
  std::shared_ptr<ChordTabVoicingStream> stream_;
  Gtk::Spinner spinner_;
  Gtk::Label message_;
  Gtk::FlowBox flow_;
  core::Connections watches_;
  int shownCapo_ = -1;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
