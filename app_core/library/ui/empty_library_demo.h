// What the empty-library card offers from the help subsystem above the library (the demo songs),
// filled by it at start-up (unset, the card shows no demo button), and where the getting-started
// checklist goes while the list's empty state is shown.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include <functional>

#include "core/notifier.h"

namespace qzv::library::ui {

struct EmptyLibraryDemoSongs {
  // Downloads and imports the demo songs, its messages shown over the context's screen.
  std::function<void(Gtk::Widget& context)> download;
  // True while a demo download runs (the button is then disabled and says so).
  core::Notifier<bool> running{false};
  // True while the song list shows its empty state (the empty-library card, which holds the
  // getting-started checklist above its buttons, or the message of a list with nothing to show,
  // which holds it above the message), in `checklistPlace` (so the slot above the songs pane leaves
  // it out); set by the song list as that state comes and goes. The one checklist moves with it.
  core::Notifier<bool> checklistInMainArea{false};
  Gtk::Box* checklistPlace = nullptr;
};

}  // namespace qzv::library::ui
