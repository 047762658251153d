// The chords tab: the chord library screen with the finder button and the voicing grid in the
// centre column, and its panel in the sidebar.
#pragma once

#include <gtkmm/widget.h>

namespace qzv::chords {

// The centre column's chords tab (made when the tab is first shown).
Gtk::Widget* buildChordsTab();
// The sidebar's chords section.
Gtk::Widget* buildChordsTabPanel();
// Makes the shared images of a screenful of the chords tab's diagrams, at their size for the
// selected instrument, on `widget`'s display ahead of the tab's first grid (`prepareDiagramImages`);
// for idle time after the start-up. Nothing for the piano, whose tab shows no grid of tiles.
void prepareChordsTabImages(Gtk::Widget& widget);

}  // namespace qzv::chords
