// The progression builder's two outputs in the library: its ChordPro text made a new song (the
// songs list shown, a notice) or put on the clipboard (a notice).
#pragma once

#include <gtkmm/widget.h>

#include <string>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::library {

// Creates the song through the song actions (refusals and failures end here, reporting false),
// shows the songs list and a notice for 4 seconds. `context` is the builder's widget.
core::Task<bool> createSongFromProgression(core::Container& services, Gtk::Widget& context, std::string chordProText,
                                           std::string title, std::string artist, std::string createdNotice);
// Puts the text on the clipboard as plain text and shows the notice for 4 seconds.
void copyProgressionToClipboard(Gtk::Widget& context, const std::string& chordProText, const std::string& copiedNotice);

}  // namespace qzv::library
