// The exports that the settings' import-and-export section and the shell's shortcuts run, filled by
// the subsystem that writes them.
#pragma once

#include <gtkmm/widget.h>

#include <functional>

namespace qzv::settings {

// What the import-and-export section runs of the subsystem that writes the library archive; the
// row is shown once it is set.
struct ImportExportLinks {
  std::function<void(Gtk::Widget& context)> exportLibraryArchive;
  // The selected song alone as a ChordPro file.
  std::function<void(Gtk::Widget& context)> exportCurrentSong;
};

}  // namespace qzv::settings
