// The chords tab's parts put together.
#include "chords/ui/chords_tab.h"

#include "chords/ui/chord_editor.h"
#include "chords/ui/chord_finder_dialog.h"
#include "chords/ui/chord_library_screen.h"
#include "chords/ui/chords_tab_diagram_panel.h"
#include "chords/ui/chords_tab_panel.h"
#include "chords/ui/training/side_panels.h"
#include "chords/chord_screen_rules.h"
#include "chords/ui/diagram_views.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {

// Assembles the chords tab from its separately written parts and sizes the diagram images made
// ahead of it. The screen receives the finder button, the grid and the side panel as managed
// widgets, and the editor actions as coroutines that borrow the container, which therefore has to
// outlive the widgets. The image size follows the selected instrument and its grid scale.
Gtk::Widget* buildChordsTab(core::Container& services) {
  ChordLibraryParts parts;
  parts.finderButton = Gtk::make_managed<ChordFinderButton>(services);
  parts.grid = Gtk::make_managed<ChordsTabDiagramPanel>(
      services, [&services](Gtk::Widget& context, ChordVoicing voicing, bool edit) -> core::Task<void> {
        co_await openShapeInEditor(services, context, std::move(voicing), edit);
      });
  parts.sidePanel = Gtk::make_managed<ChordsTabSidePanel>(services);
  parts.newShape = [&services](Gtk::Widget& context) -> core::Task<void> {
    co_await openNewFingeringFromChordsTab(services, context);
  };
  return Gtk::make_managed<ChordLibraryScreen>(services, std::move(parts));
}

Gtk::Widget* buildChordsTabPanel(core::Container& services) { return Gtk::make_managed<ChordsTabPanel>(services); }

std::optional<std::pair<int, int>> chordsTabImageSize(core::Container& c) {
  const ChordInstrument instrument = c.get<settings::ChordSelectionNotifier>().state().instrument;
  // An empty result makes prepareChordsTabImages do nothing.
  if (instrument == ChordInstrument::piano) return std::nullopt;
  const double scale = clampedChordGridScale(c.get<settings::PreferencesNotifier>().state(), instrument);
  // The quarter added to the width below is an integer division: a width of 102 gives 102 + 25 =
  // 127, while the height stays as computed.
  const auto [width, height] = voicingTileDiagramSize(voicingTileSize(false, scale, 0), scale);
  // The tiles share their line's width left over: a quarter of a tile more each at most where four
  // or more stand on a line.
  return std::pair{width + width / 4, height};
}

void prepareChordsTabImages(core::Container& services, Gtk::Widget& widget) {
  // Two rows of a wide window's tiles.
  constexpr int kTiles = 24;
  if (const auto size = chordsTabImageSize(services)) prepareDiagramImages(widget, size->first, size->second, kTiles);
}

}  // namespace qzv::chords
