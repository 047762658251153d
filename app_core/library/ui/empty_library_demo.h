// What the empty-library card offers from the help subsystem above the library (the demo songs and
// the getting-started checklist): filled by it at start-up; unset, the card shows no demo button
// and no checklist.
#pragma once

#include <gtkmm/widget.h>

#include <functional>

#include "core/notifier.h"

namespace qzv::library::ui {

struct EmptyLibraryDemoSongs {
  // Downloads and imports the demo songs, its messages shown over the context's screen.
  std::function<void(Gtk::Widget& context)> download;
  // True while a demo download runs (the button is then disabled and says so).
  core::Notifier<bool> running{false};
  // Makes the getting-started checklist card (a managed widget that shows and hides itself), put
  // inside the empty-library card above its buttons.
  std::function<Gtk::Widget*()> checklist;
};

}  // namespace qzv::library::ui
