// The chords tab: the chord library screen with the finder button and the voicing grid in the
// centre column, and its panel in the sidebar.
#pragma once

#include <gtkmm/widget.h>

#include <optional>
#include <utility>

namespace qzv::core {
class Container;
}

namespace qzv::chords {

// The centre column's chords tab (made when the tab is first shown).
Gtk::Widget* buildChordsTab(core::Container& services);
// The sidebar's chords section.
Gtk::Widget* buildChordsTabPanel(core::Container& services);
// The size of the images made for the chords tab's diagrams ahead of it: their width widened by the
// room a line of tiles shares out, by their height; none for the piano, whose tab shows no grid of
// tiles.
std::optional<std::pair<int, int>> chordsTabImageSize(core::Container& services);
// Makes the shared images of a screenful of the chords tab's diagrams (`chordsTabImageSize`) on
// `widget`'s display ahead of the tab's first grid (`prepareDiagramImages`); for idle time after the
// start-up. A diagram uses an image larger than itself by less than twice each way.
void prepareChordsTabImages(core::Container& services, Gtk::Widget& widget);

}  // namespace qzv::chords
