// The parts of the settings panel that subsystems above the settings screens make: small
// interfaces that those subsystems implement and the composition root registers (core/seams.h).
#pragma once

#include <string_view>
#include <vector>

#include "core/seams.h"

namespace Gtk {
class Widget;
}

namespace qzv::settings {

// The library status indicator of the panel's title bar (the song view's widgets make it).
class SettingsStatusIndicator {
 public:
  static constexpr std::string_view kSeamName = "settings::SettingsStatusIndicator";
  virtual ~SettingsStatusIndicator() = default;
  virtual Gtk::Widget* makeIndicator() = 0;
};

// The about page, the panel's last tab (the help subsystem makes it).
class SettingsAboutPage {
 public:
  static constexpr std::string_view kSeamName = "settings::SettingsAboutPage";
  virtual ~SettingsAboutPage() = default;
  virtual Gtk::Widget* makeAboutPage() = 0;
};

// The account page, the panel's synchronisation tab (the cloud account's screens make it).
class SettingsAccountPage {
 public:
  static constexpr std::string_view kSeamName = "settings::SettingsAccountPage";
  virtual ~SettingsAccountPage() = default;
  virtual Gtk::Widget* makeAccountPage() = 0;
};

// The maintenance page, the tab before the about tab (the maintenance subsystem makes it).
class SettingsMaintenancePage {
 public:
  static constexpr std::string_view kSeamName = "settings::SettingsMaintenancePage";
  virtual ~SettingsMaintenancePage() = default;
  virtual Gtk::Widget* makeMaintenancePage() = 0;
};

// The display styles' parts of the general page: what fills the fonts section (the font manager),
// what ends the song display section (the row that applies a saved display layout to every song),
// and the chooser of the saved layout that theater mode uses, shown while its switch is on.
class SettingsStyleSections {
 public:
  static constexpr std::string_view kSeamName = "settings::SettingsStyleSections";
  virtual ~SettingsStyleSections() = default;
  virtual Gtk::Widget* makeFontsSection() = 0;
  virtual Gtk::Widget* makeLayoutTools() = 0;
  virtual Gtk::Widget* makeTheaterLayoutChooser() = 0;
};

// What a press on a control locked by the receive-only library opens: the library's notice of the
// refused change of a synced preference, over the pressed control's screen.
class ReceiveOnlyNoticeOpener {
 public:
  static constexpr std::string_view kSeamName = "settings::ReceiveOnlyNoticeOpener";
  virtual ~ReceiveOnlyNoticeOpener() = default;
  virtual void openReceiveOnlyNotice(Gtk::Widget& context) = 0;
};

// The seams above, which the composition root registers and checks at start-up.
std::vector<core::SeamKey> settingsPanelSeams();

}  // namespace qzv::settings
