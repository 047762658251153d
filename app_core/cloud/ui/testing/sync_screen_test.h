// Test support: the display tests of the sync's screens share this set-up. A temporary home with
// a library database of its own, and a window holding an overlay layer over a stack whose base page
// is a column of the screens under test, with the root navigator on that stack; the tear-down pops
// what the test pushed and closes the database. Not part of the program.
#pragma once

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "l10n/providers.h"
#include "l10n/ui/localization_root.h"
#include "widgets/ui/accessibility_audit.h"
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

  void TearDown() override {
    if (IsSkipped()) return;
    if (navigator_) {
      while (navigator_->maybePop()) settle();
      widgets::Navigator::setRoot(nullptr);
    }
    navigator_.reset();
    window_.reset();
    settle();
    if (db_) core::runUntilComplete(db_->close());
  }

  // The library database in the temporary home; `install` puts it in the container too.
  void openLibrary(bool install) {
    const auto file = core::installTempHome().root() / "library.db";
    db_ = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    if (install) core::Container::global().override<database::LibraryDatabase>(db_);
  }

  // The window, localised, with the root navigator on its stack; not shown yet.
  void openWindow(const WindowShape& shape) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(shape.width, shape.height);
    layer_ = std::make_unique<widgets::OverlayLayer>();
    stack_ = std::make_unique<Gtk::Stack>();
    column_ = std::make_unique<Gtk::Box>(shape.column, shape.spacing);
    column_->set_border_width(shape.border);
    window_->add(*layer_);
    layer_->add(*stack_);
    stack_->add(*column_, "base");
    l10n::ui::installLocalizations(*window_, l10n::appLocalizationsProvider().state());
    navigator_ = std::make_unique<widgets::Navigator>(*stack_);
    widgets::Navigator::setRoot(navigator_.get());
  }

  // Activates, through its accessible, the one control (the one button when `buttonsOnly`) of
  // that accessible name under `root`.
  static void press(Gtk::Widget& root, const std::string& name, bool buttonsOnly = true) {
    std::vector<Gtk::Widget*> found;
    for (auto* widget : widgets::testing::widgetsNamed(root, name))
      if (!buttonsOnly || dynamic_cast<Gtk::Button*>(widget)) found.push_back(widget);
    ASSERT_EQ(found.size(), 1u) << name;
    AtkObject* accessible = found[0]->get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_ACTION(accessible));
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessible), 0));
  }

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
