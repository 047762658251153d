// The chords tab: the chord library screen with the finder button and the voicing grid in the
// centre column, and its panel in the sidebar.
#pragma once

#include <gtkmm/widget.h>

namespace qzv::chords {

// The centre column's chords tab (made when the tab is first shown).
Gtk::Widget* buildChordsTab();
// The sidebar's chords section.
Gtk::Widget* buildChordsTabPanel();

}  // namespace qzv::chords
