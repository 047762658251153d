// The catalog of a screen tree: found from any widget below its root, through popovers and
// dialogs, and replaced whole when the locale changes.
#include "l10n/ui/localization_root.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include "core/container.h"
#include "l10n/messages/common.h"
#include "l10n/providers.h"

namespace qzv::l10n {
namespace {

class LocalizationRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(LocalizationRootTest, WidgetsBelowTheRootFindItsCatalog) {
  Gtk::Window window;
  Gtk::Box box;
  Gtk::Button button;
  Gtk::Label inPopover;
  window.add(box);
  box.add(button);
  ui::installLocalizations(box, lookupAppLocalizations({"de", "", ""}));
  EXPECT_EQ(AppLocalizations::of(button).localeName(), "de");
  EXPECT_EQ(AppLocalizations::of(box).localeName(), "de");

  Gtk::Popover popover(button);
  popover.add(inPopover);
  EXPECT_EQ(AppLocalizations::of(inPopover).localeName(), "de");

  Gtk::Dialog dialog;
  dialog.set_transient_for(window);
  EXPECT_THROW(AppLocalizations::of(dialog), std::logic_error);  // the window itself holds none
  ui::installLocalizations(window, lookupAppLocalizations({"fr", "", ""}));
  EXPECT_EQ(AppLocalizations::of(*dialog.get_content_area()).localeName(), "fr");
  EXPECT_EQ(AppLocalizations::of(button).localeName(), "de");  // the nearest root wins

  Gtk::Label outside;
  EXPECT_THROW(AppLocalizations::of(outside), std::logic_error);
}

TEST_F(LocalizationRootTest, TheRootFollowsTheProviderAndRebuilds) {
  auto system = std::make_shared<SystemLocales>();
  system->read = [] { return std::vector<Locale>{{"de", "", "DE"}}; };
  core::Container::global().override(system);
  Gtk::Box root;
  Gtk::Label label;
  root.add(label);
  int rebuilds = 0;
  auto relabel = [&] { label.set_text(std::string(CommonMessages{AppLocalizations::of(label)}.saveAction())); };
  ui::LocalizationRoot localization(root, [&] {
    ++rebuilds;
    relabel();
  });
  relabel();
  auto before = AppLocalizations::sharedOf(label);
  EXPECT_EQ(before->localeName(), "de");

  appLocaleProvider().set({"ja", "", ""});
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(AppLocalizations::of(label).localeName(), "ja");
  EXPECT_EQ(before->localeName(), "de");  // a catalog taken before stays what it was
  EXPECT_EQ(label.get_text(), "保存");    // the rebuilt screen reads the Japanese catalog
}

}  // namespace
}  // namespace qzv::l10n
