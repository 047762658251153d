// The print layout picker: a menu button with the name of the layout in effect (or a default
// label) listing the saved layouts of one kind, each with a delete button, and a button that saves
// the current options under a name asked for by the layout name prompt. In app-wide mode (the song
// print dialog) the active layout is the remembered one of the kind; in controlled mode (a set-list
// book) the host keeps the active name.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "printing/output/named_layouts.h"
#include "settings/stored_settings.h"
#include "widgets/ui/frames.h"

namespace qzv::printing {

// The dialog asking for a layout name: a field of at most 30 characters with the focus, Cancel and
// Save. Completes with the field's text when confirmed, none when declined.
core::Task<std::optional<std::string>> askLayoutName(Gtk::Widget& context);

class LayoutNamePrompt : public widgets::KeyboardFitDialog {
 public:
  explicit LayoutNamePrompt(const Gtk::Widget& context);
  Gtk::Entry& field() { return field_; }

 private:
  Gtk::Entry field_;
};

struct PrintLayoutPickerOptions {
  settings::PrintLayoutKind kind = settings::PrintLayoutKind::song;
  std::string defaultLabel;
  std::function<settings::PrintSettings()> currentSettings;
  std::function<void(settings::PrintSettings)> apply;
  // Controlled mode: the host's active name and its callback.
  std::optional<std::string> activeName;
  std::function<void(std::optional<std::string>)> onActiveName;
  int maxWidth = -1;  // -1: unlimited
  // The name prompt (tests answer it themselves).
  std::function<core::Task<std::optional<std::string>>(Gtk::Widget&)> askName;
};

class PrintLayoutPicker : public Gtk::Box {
 public:
  PrintLayoutPicker(core::Container& services, PrintLayoutPickerOptions options);
  ~PrintLayoutPicker() override;

  // App-wide mode: the options in effect, compared with the active layout's.
  void setCurrentSettings(std::optional<settings::PrintSettings> current);
  // Controlled mode: the host's active name.
  void setActiveName(std::optional<std::string> name);

  std::string shownLabel() const { return name_.get_text(); }
  Gtk::Button& nameButton() { return nameButton_; }
  Gtk::Button& saveButton() { return saveButton_; }
  const std::vector<StoredPrintLayout>& layouts() const { return layouts_; }

  // The save button's steps; the menu's choose and delete.
  core::Task<void> saveLayoutAs();
  void showLayoutMenu();
  void closeLayoutMenu();
  core::Task<void> chooseLayout(StoredPrintLayout layout);
  core::Task<void> deleteLayout(StoredPrintLayout layout);
  // The rows of the open menu (name and delete buttons), for tests.
  std::vector<std::pair<Gtk::Button*, Gtk::Button*>> menuRows() const;

 private:
  core::Container& services_;
  bool controlled() const { return static_cast<bool>(options_.onActiveName); }
  settings::ActivePrintLayoutHolder& activeHolder() const;
  core::Task<void> setActivePrintLayout(std::optional<std::string> name, settings::PrintSettings settings);
  void refresh();

  PrintLayoutPickerOptions options_;
  std::optional<settings::PrintSettings> current_;
  std::vector<StoredPrintLayout> layouts_;
  Gtk::Button nameButton_;
  Gtk::Box nameBox_;
  Gtk::Label name_;
  Gtk::Image arrow_;
  Gtk::Button saveButton_;
  std::unique_ptr<Gtk::Popover> menu_;
  std::vector<std::pair<std::unique_ptr<Gtk::Button>, std::unique_ptr<Gtk::Button>>> rows_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::PrintLayout>>> query_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::printing
