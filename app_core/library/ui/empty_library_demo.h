// What the empty-library card offers of the demo songs, which belong to the help subsystem above
// the library: filled by it at start-up; unset, the card shows no demo button.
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
};

}  // namespace qzv::library::ui
