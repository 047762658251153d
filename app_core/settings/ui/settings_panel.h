// The settings panel: one modal dialog with the settings title bar, a strip of tabs and the pages
// of the tabs (general settings, synchronisation, features, maintenance, about). The synchronisation and about
// tabs are shown once their pages are part of the program. Escape closes the panel.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/task.h"
#include "settings/settings_page_rules.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/tween.h"
#include "widgets/ui/frames.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {
class PreferencesDialogOpener;
}

namespace qzv::settings {

// The help anchor by which tours and the manual find the panel (its widget name).
inline constexpr const char* kSettingsPanelAnchor = "manual.settingsPanel";

// The panel's title bar: the settings title, the account line (the signed-in address, else the
// not-signed-in message) and a close button whose tooltip names its Escape shortcut.
class SettingsTitleBar : public Gtk::Box {
 public:
  SettingsTitleBar(core::Container& services, std::function<void()> onClose);
  ~SettingsTitleBar() override;
  Gtk::Button& closeButton() { return close_; }
  std::string accountLine() const { return account_.get_text(); }

 private:
  core::Container& services_;
  void showAccount();
  Gtk::Label title_;
  Gtk::Label account_;
  Gtk::Button close_;
  std::function<void()> onClose_;
  sigc::connection user_;
};

// The title bar's library status indicator and the about page are made by the subsystems above
// the settings screens (settings/ui/settings_parts.h).

// The panel's size over a window of the given size: 640 x 480, larger in a larger window (48 kept
// free on every side, at most 880 wide), so that a long page such as the account's shows its end
// before it needs to scroll. A smaller window leaves the panel at 640 x 480, its pages scrolling.
std::pair<int, int> settingsPanelSize(int windowWidth, int windowHeight);

class SettingsPanel : public widgets::KeyboardFitDialog {
 public:
  // `initialTab` is clamped to the five tabs; `initialSection` goes to the general tab only.
  explicit SettingsPanel(core::Container& services, int initialTab = 0,
                         std::optional<int> initialSection = std::nullopt);

  // The tabs shown, in order.
  const std::vector<SettingsTab>& shownTabs() const { return shownTabs_; }
  SettingsTab currentTab() const { return current_; }
  void selectTab(SettingsTab tab);
  Gtk::Notebook* notebook() { return notebook_; }
  // How often the content was built (again after a change of language or of the fit layout).
  int builds() const { return builds_; }
  // The left and right inset of the content now (40 while compact; changes move over 100 ms).
  double contentInset() const { return insets_ ? insets_->value() : 0; }

  static constexpr int kWidth = 640, kHeight = 480, kMinContentHeight = 300, kMaxWidth = 880, kWindowMargin = 48;
  ~SettingsPanel() override;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  void on_show() override;

 private:
  core::Container& services_;
  void build(Gtk::Box& content, const widgets::DialogFitMetrics& metrics);
  // Builds the content again in the language now in force, on the same tab and section.
  void relocalize();
  void close();
  std::vector<SettingsTab> shownTabs_;
  SettingsTab current_;
  std::optional<int> initialSection_;
  Gtk::Notebook* notebook_ = nullptr;
  sigc::connection switchPage_;
  int builds_ = 0;
  sigc::connection localeWatch_;
  std::unique_ptr<widgets::Tween> insets_;
};

// The tab the panel shows for a request: the clamped tab when it is shown, else the nearest shown
// tab before it (the general tab at least).
SettingsTab shownSettingsTab(int requested, const std::vector<SettingsTab>& shown);

// Opens the panel over the context's navigator on a tab (0 general, 1 sync, 2 features, 3 maintenance, 4 about)
// with a section of the general tab open; completes when the panel closes.
core::Task<void> showSettingsDialog(core::Container& services, Gtk::Widget& context, int initialTab = 0,
                                    std::optional<int> initialSection = std::nullopt);
// The same for the widget kit's rows that open the preferences (registered by the composition root).
std::shared_ptr<widgets::PreferencesDialogOpener> preferencesDialogPart(core::Container& services);

// Opens the custom tuning editor for the chords tab's instrument and completes when it closes;
// nothing for the piano.
core::Task<void> openCustomTuningEditor(core::Container& services, Gtk::Widget& context);

}  // namespace qzv::settings
