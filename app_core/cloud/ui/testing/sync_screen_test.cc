// The sync screens' display-test set-up (see the header).
#include "cloud/ui/testing/sync_screen_test.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include <vector>

#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/schema_upgrade.h"
#include "l10n/providers.h"
#include "l10n/ui/localization_root.h"
#include "widgets/ui/accessibility_audit.h"

namespace qzv::cloud::ui::testing {

void SyncScreenTest::TearDown() {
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

void SyncScreenTest::openLibrary(bool install) {
  const auto file = core::installTempHome().root() / "library.db";
  db_ = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  if (install) core::Container::global().override<database::LibraryDatabase>(db_);
}

void SyncScreenTest::openWindow(const WindowShape& shape) {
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

void SyncScreenTest::press(Gtk::Widget& root, const std::string& name, bool buttonsOnly) {
  std::vector<Gtk::Widget*> found;
  for (auto* widget : widgets::testing::widgetsNamed(root, name))
    if (!buttonsOnly || dynamic_cast<Gtk::Button*>(widget)) found.push_back(widget);
  ASSERT_EQ(found.size(), 1u) << name;
  AtkObject* accessible = found[0]->get_accessible()->gobj();
  ASSERT_TRUE(ATK_IS_ACTION(accessible));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessible), 0));
}

}  // namespace qzv::cloud::ui::testing
