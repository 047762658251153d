// The desktop's native file chooser as an awaitable answer, and the window it belongs to.
#pragma once

#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::widgets {

// Shows a native file chooser and gives the chosen file, or none when it was cancelled. The chooser
// is modal and transient for the window that takes the input when it opens (the dialog it was
// opened from, else its own parent or the application's window), so that it takes the clicks and
// keys itself also when a modal dialog lies below it.
core::Task<std::optional<std::string>> runFileChooser(Glib::RefPtr<Gtk::FileChooserNative> chooser);
// The same for a chooser that may take several files: the chosen files in order, none when it was
// cancelled.
core::Task<std::vector<std::string>> runFileChooserForFiles(Glib::RefPtr<Gtk::FileChooserNative> chooser);

// The application's active window, else its first visible top-level window, or none.
Gtk::Window* applicationWindow();

}  // namespace qzv::widgets
