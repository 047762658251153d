// Test support: the display tests of the sync's screens share this set-up. A temporary home with
// a library database of its own, and a window holding an overlay layer over a stack whose base page
// is a column of the screens under test, with the root navigator on that stack; the tear-down pops
// what the test pushed and closes the database. Not part of the program.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "database/library_database.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::cloud::ui::testing {

class SyncScreenTest : public widgets::testing::DisplayTest {
 protected:
  struct WindowShape {
    int width = 520, height = 420;
    Gtk::Orientation column = Gtk::ORIENTATION_VERTICAL;
    int spacing = 8, border = 0;
  };

  void TearDown() override;
  // The library database in the temporary home; `install` puts it in the container too.
  void openLibrary(bool install);
  // The window, localised, with the root navigator on its stack; not shown yet.
  void openWindow(const WindowShape& shape);
  // Activates, through its accessible, the one control (the one button when `buttonsOnly`) of
  // that accessible name under `root`.
  static void press(Gtk::Widget& root, const std::string& name, bool buttonsOnly = true);

  // The dialog or screen on top of the navigator, as T (none when another is on top).
  template <class T>
  T* top() {
    return navigator_ && navigator_->top() ? dynamic_cast<T*>(&navigator_->top()->widget()) : nullptr;
  }

  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<widgets::OverlayLayer> layer_;
  std::unique_ptr<Gtk::Stack> stack_;
  std::unique_ptr<Gtk::Box> column_;
  std::unique_ptr<widgets::Navigator> navigator_;
};

}  // namespace qzv::cloud::ui::testing
