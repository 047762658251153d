// Printing the song on screen: the menu's Print, Ctrl+P and the song view's print button post a
// print request, and `printCurrentSong` opens the song print dialog for the selected song.
#pragma once

#include <gtkmm.h>

#include <optional>

#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/task.h"
#include "printing/output/song_pdf_output.h"

namespace qzv::commands {
class CommandRegistry;
}

namespace qzv::printing {

// The inputs of the song's print from its stored row: the text transposed by the song's steps,
// with the key before and after.
std::optional<SongPrintInput> songPrintInputFor(const std::string& title, const std::optional<std::string>& chordProText,
                                                const std::optional<std::string>& songKey, int transposeSteps);

// Reads the selected song once and opens the song print dialog with its text, transposed by the
// song's steps; a sheet song prints its stored file. Nothing happens without a selected song or with
// an empty text.
core::Task<void> printCurrentSong(core::Container& services, Gtk::Window& window);

// Sets where PDF output finds the application's font assets (the folder holding "assets/"), and
// watches the application's print requests for the program's lifetime.
void registerPrintStartupSteps(core::Container& services, core::StartupSteps& steps, std::string assetsRoot);
// The print command: the print dialog of the song on screen over the application's window.
void registerPrintCommands(core::Container& services, commands::CommandRegistry& registry);

}  // namespace qzv::printing
