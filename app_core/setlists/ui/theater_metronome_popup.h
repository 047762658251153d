// The metronome card of theater mode: the metronome panel in a raised card beside the metronome
// button (above it, or below it near the top of the window), over a transparent barrier that
// closes it on a press outside. The metronome button's long press in theater mode opens it.
#pragma once

#include <gtkmm/widget.h>

namespace qzv::core {
class Container;
}

namespace qzv::widgets {
class OverlayLayer;
}

namespace qzv::setlists {

// Opens the card for the button in the overlay layer that holds it (one card at a time: a second
// opening replaces the first). Nothing happens without an overlay layer.
void showTheaterMetronomePopup(Gtk::Widget& button);
// The card shown now in that layer, if any (for tests and screens).
Gtk::Widget* theaterMetronomePopup(const widgets::OverlayLayer& layer);
void closeTheaterMetronomePopup();
// Lets the metronome button reach the card.
void registerTheaterMetronomePopup(core::Container& container);

}  // namespace qzv::setlists
