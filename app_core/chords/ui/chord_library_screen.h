// The chord library screen of the chords tab: a header (the finder button and, while the shape
// filter differs from its defaults, its reset), the voicing grid and the chord's side panel, side
// by side from 580 px on and stacked below; a floating toolbar in the top right corner goes back
// and forward through the visited chords and creates a new shape.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <functional>
#include <memory>
#include <optional>

#include "chords/chord_screen_rules.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::settings {
class ChordLibraryHistory;
}

namespace qzv::chords {

// What the chords tab gives the screen: the finder button, the voicing grid and the side panel
// (none leaves the side column out), and the new-shape action.
struct ChordLibraryParts {
  Gtk::Widget* finderButton = nullptr;
  Gtk::Widget* grid = nullptr;
  Gtk::Widget* sidePanel = nullptr;
  std::function<core::Task<void>(Gtk::Widget& context)> newShape;
};

// The chord fingering import, which the import area provides: the command (it asks first) and
// whether one runs now (the button is then disabled). Without the command the button is left out.
struct ChordLibraryImportLink {
  std::function<void(Gtk::Widget& context)> importFingerings;
  core::Notifier<bool> running{false};
};

class ChordLibraryScreen : public Gtk::Box {
 public:
  ChordLibraryScreen(core::Container& services, ChordLibraryParts parts);
  ~ChordLibraryScreen() override;

  // Lays the screen out for a width (also what a size allocation does).
  void layoutFor(double width);
  const ChordLibraryLayout& layout() const { return layout_; }
  Gtk::Button& backButton() { return back_; }
  Gtk::Button& forwardButton() { return forward_; }
  Gtk::Button& newShapeButton() { return newShape_; }
  Gtk::Button& resetButton() { return reset_; }
  Gtk::Button& importButton() { return import_; }
  // The floating toolbar's last measured size (none before its first layout).
  const std::optional<ToolbarReserve>& toolbarSize() const { return toolbarSize_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void refresh();
  core::Container& services_;
  ChordLibraryParts parts_;
  std::shared_ptr<settings::ChordLibraryHistory> history_;
  ChordLibraryLayout layout_{};
  bool laidOut_ = false;
  Gtk::Overlay stack_;
  Gtk::ScrolledWindow mainScroll_, sideScroll_;
  Gtk::Box mainColumn_, header_, headerWrap_, reserve_, sideSlot_, narrowSide_;
  Gtk::Separator divider_, narrowDivider_;
  Gtk::Box toolbar_;
  Gtk::Button back_, forward_, newShape_, reset_, import_;
  std::optional<ToolbarReserve> toolbarSize_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// `selectedSongCapo`: the capo of the song on screen (0 without a song or a capo), and the capo
// chord diagrams use with it (`chordDiagramCapo`).
int selectedSongCapo(core::Container& services);
int shownChordDiagramCapo(core::Container& services);

// The history of visited chords that the chords tab shares (made on first use).
std::shared_ptr<settings::ChordLibraryHistory> chordLibraryHistory(core::Container& services);

}  // namespace qzv::chords
