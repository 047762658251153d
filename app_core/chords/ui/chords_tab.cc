// The chords tab's parts put together.
#include "chords/ui/chords_tab.h"

#include "chords/ui/chord_library_screen.h"
#include "chords/ui/chords_tab_diagram_panel.h"
#include "chords/ui/chords_tab_panel.h"

namespace qzv::chords {

Gtk::Widget* buildChordsTab() {
  ChordLibraryParts parts;
  parts.grid = Gtk::make_managed<ChordsTabDiagramPanel>();
  return Gtk::make_managed<ChordLibraryScreen>(std::move(parts));
}

Gtk::Widget* buildChordsTabPanel() { return Gtk::make_managed<ChordsTabPanel>(); }

}  // namespace qzv::chords
