// The chords tab's parts put together.
#include "chords/ui/chords_tab.h"

#include "chords/ui/chord_editor.h"
#include "chords/ui/chord_finder_dialog.h"
#include "chords/ui/chord_library_screen.h"
#include "chords/ui/chords_tab_diagram_panel.h"
#include "chords/ui/chords_tab_panel.h"
#include "chords/ui/training/side_panels.h"

namespace qzv::chords {

Gtk::Widget* buildChordsTab() {
  ChordLibraryParts parts;
  parts.finderButton = Gtk::make_managed<ChordFinderButton>();
  parts.grid = Gtk::make_managed<ChordsTabDiagramPanel>(
      [](Gtk::Widget& context, ChordVoicing voicing, bool edit) -> core::Task<void> {
        co_await openShapeInEditor(context, std::move(voicing), edit);
      });
  parts.sidePanel = Gtk::make_managed<ChordsTabSidePanel>();
  parts.newShape = [](Gtk::Widget& context) -> core::Task<void> { co_await openNewFingeringFromChordsTab(context); };
  return Gtk::make_managed<ChordLibraryScreen>(std::move(parts));
}

Gtk::Widget* buildChordsTabPanel() { return Gtk::make_managed<ChordsTabPanel>(); }

}  // namespace qzv::chords
