// The library's state at the right of the library panel's header: the progress of a running folder
// import, an import that waits for the user's choices (a tap cancels it), or else the size of the
// library (songs not archived, chords and fingerings not deleted).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "database/library_database.h"

namespace qzv::settings {
class SettingsStatusIndicator;
}
namespace qzv::core {
class Container;
}
namespace qzv::import_export {
class SongImportController;
}
namespace qzv::library {
class SongWatchers;
}

namespace qzv::song_view {

// The settings panel's title-bar indicator (registered by the composition root).
std::shared_ptr<settings::SettingsStatusIndicator> libraryStatusIndicatorPart(core::Container& services);

class LibraryStatusIndicator : public Gtk::EventBox {
 public:
  explicit LibraryStatusIndicator(core::Container& services);
  ~LibraryStatusIndicator() override;
  // What it shows, its texts joined by blanks (for the eye and for tests).
  std::string shownText() const;
  // A tap: cancels an import that waits for its choices; nothing otherwise.
  void tap();

 private:
  void rebuild();
  import_export::SongImportController& imports_;
  library::SongWatchers& library_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 3};
  Gtk::Spinner spinner_;
  Gtk::Label status_;
  Gtk::Image close_;
  Gtk::Image songIcon_, chordIcon_, fingeringIcon_;
  Gtk::Label songs_, chords_, fingerings_;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> chordCount_, fingeringCount_;
  core::Connections watches_;
};

}  // namespace qzv::song_view
