// The display tests' fixture of the settings screens: a window whose page stack is the root
// navigator (dialogs open over it), a temporary home, and the wait for preference writes still
// running when a test ends.
#pragma once

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/temp_home.h"
#include "core/worker.h"
#include "settings/ui/help_links.h"
#include "settings/ui/import_export_links.h"
#include "settings/ui/settings_parts.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::settings {

// The parts of the panel that the subsystems above it make: labels for the account, maintenance and
// about pages and the theater layout's chooser, no status indicator, fonts section or layout tools
// unless a test makes them; the
// receive-only notice's openings, the help entries opened ("browser", "manual", "tours") and the
// library archive exports are recorded.
struct SettingsPartFakes : SettingsStatusIndicator, SettingsAboutPage, SettingsAccountPage, SettingsStyleSections,
                           ReceiveOnlyNoticeOpener, SettingsMaintenancePage, HelpEntries, LibraryArchiveExport {
  std::function<Gtk::Widget*()> indicator;
  std::function<Gtk::Widget*()> theaterLayoutChooser;
  std::vector<Gtk::Widget*> noticeContexts;
  std::vector<std::string> helpOpened;
  Gtk::Widget* makeIndicator() override { return indicator ? indicator() : nullptr; }
  Gtk::Widget* makeAboutPage() override { return Gtk::make_managed<Gtk::Label>("about"); }
  Gtk::Widget* makeAccountPage() override { return Gtk::make_managed<Gtk::Label>("account"); }
  Gtk::Widget* makeMaintenancePage() override { return Gtk::make_managed<Gtk::Label>("maintenance"); }
  Gtk::Widget* makeFontsSection() override { return nullptr; }
  Gtk::Widget* makeLayoutTools() override { return nullptr; }
  Gtk::Widget* makeTheaterLayoutChooser() override {
    return theaterLayoutChooser ? theaterLayoutChooser() : Gtk::make_managed<Gtk::Label>("theater layout");
  }
  void openReceiveOnlyNotice(Gtk::Widget& context) override { noticeContexts.push_back(&context); }
  void openHelpBrowser(Gtk::Widget&, std::optional<std::string>) override { helpOpened.push_back("browser"); }
  void openBuiltInManual(Gtk::Widget&) override { helpOpened.push_back("manual"); }
  void openToursPanel() override { helpOpened.push_back("tours"); }
  int archiveExports = 0;
  void exportLibraryArchive(Gtk::Widget&) override { ++archiveExports; }
  static std::shared_ptr<SettingsPartFakes> install() {
    auto fakes = std::make_shared<SettingsPartFakes>();
    auto& seams = core::seams();
    seams.provide<SettingsStatusIndicator>(fakes);
    seams.provide<SettingsAboutPage>(fakes);
    seams.provide<SettingsAccountPage>(fakes);
    seams.provide<SettingsStyleSections>(fakes);
    seams.provide<ReceiveOnlyNoticeOpener>(fakes);
    seams.provide<SettingsMaintenancePage>(fakes);
    seams.provide<HelpEntries>(fakes);
    seams.provide<LibraryArchiveExport>(fakes);
    return fakes;
  }
};

class SettingsDisplayFixture : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    parts = SettingsPartFakes::install();
    core::installTempHome();
    window = std::make_unique<Gtk::Window>();
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    window->add(*stack);
    stack->add(*base, "base");
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
    settle();
  }
  std::shared_ptr<SettingsPartFakes> parts;
  void TearDown() override {
    finishWrites();
    if (navigator) widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    base.reset();
    stack.reset();
    window.reset();
  }
  // Lets the preference writes the test started end before its services go.
  static void finishWrites() {
    for (int i = 0; i < 500; ++i) {
      settle();
      if (core::detail::pendingWorkerJobs() == 0) {
        settle();
        if (core::detail::pendingWorkerJobs() == 0) return;
      }
      g_usleep(1000);
    }
  }

  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Box> base;  // the home page: the context that opens dialogs
  std::unique_ptr<widgets::Navigator> navigator;
};

}  // namespace qzv::settings
