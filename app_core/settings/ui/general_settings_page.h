// The general tab of the settings panel: theme mode, language and the main-menu switch, then the
// collapsible sections (appearance, editor, theater mode, import and export, song display), one
// open at a time. Every control shows the preferences record, a persisted flag or a small
// setting's holder and writes through its setter; the page keeps no copy of a preference.
#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "l10n/app_localizations.h"
#include "settings/settings_page_rules.h"
#include "settings/ui/settings_rows.h"
#include "widgets/ui/setting_fields.h"

namespace qzv::core {
class Container;
}

namespace qzv::settings {

// The label of a UI scale: its own message for 0.85, 1.15, 1.3 and 1.5, the default's for the rest.
std::string uiScaleLabel(const l10n::AppLocalizations& catalog, double scale);

// True while this device refuses edits of synced preferences (its sync direction only receives);
// follows the sync engine's published state once the engine exists, false until then.
class ReceiveOnlyLockWatch : public core::Notifier<bool> {
 public:
  explicit ReceiveOnlyLockWatch(core::Container& services);
  ~ReceiveOnlyLockWatch() override;

 private:
  core::Container& services_;
  void update();
  core::Connections watches_;
};

// Wraps a control that writes a synced preference: while the lock is on, the control takes no
// changes, its tooltip and accessible description give the receive-only message, and a press on it
// shows the receive-only notice.
class ReceiveOnlyGuard : public Gtk::EventBox {
 public:
  // A press on the guarded area while the lock is on opens the receive-only notice.
  ReceiveOnlyGuard(core::Container& services, Gtk::Widget& control, bool receiveOnly);
  void setReceiveOnly(bool receiveOnly);
  bool receiveOnly() const { return receiveOnly_; }

 private:
  core::Container& services_;
  Gtk::Widget& control_;
  bool receiveOnly_ = false;
};

// The instrument and tuning that new songs start with.
class NewSongDefaultsEditor : public Gtk::Box {
 public:
  explicit NewSongDefaultsEditor(core::Container& services);
  ~NewSongDefaultsEditor() override;
  SettingsDropdown& instrumentDropdown() { return *instrument_; }
  // None while the instrument is the piano.
  SettingsDropdown* tuningDropdown() { return tuning_; }

 private:
  core::Container& services_;
  void rebuildTuning();
  SettingsDropdown* instrument_ = nullptr;
  SettingsDropdown* tuning_ = nullptr;
  SettingsRow* tuningRow_ = nullptr;
  std::vector<std::string> tuningIds_;
  std::string shownInstrument_;
  core::Connections watches_;
};

// The fonts section, the layout tools, the theater layout's chooser and the receive-only notice come
// from the subsystems above the settings screens (settings/ui/settings_parts.h).

class GeneralSettingsPage : public SettingsPage {
 public:
  GeneralSettingsPage(core::Container& services, std::optional<int> initialSection = std::nullopt);
  ~GeneralSettingsPage() override;

  int openSection() const { return openSection_; }
  // The section's expander; none for a section this page does not show.
  widgets::SettingsSection* section(GeneralSection which);
  // What expanding or collapsing a section by the user does.
  void setSectionExpanded(GeneralSection which, bool expanded);

  // Controls the tests reach by name.
  Gtk::Widget* control(const std::string& name);

 private:
  core::Container& services_;
  void buildTop();
  void buildAppearance(Gtk::Box& body);
  void buildEditor(Gtk::Box& body);
  void buildTheater(Gtk::Box& body);
  void buildImportExport(Gtk::Box& body);
  void buildSongDisplay(Gtk::Box& body);
  // A collapsible section of the accordion; its body, for the section's rows.
  Gtk::Box& addSection(GeneralSection which, const std::string& heading, const std::string& icon);
  // A switch row over a persisted flag.
  void flagRow(Gtk::Box& body, const char* key, std::string_view title, std::string_view description,
               const char* controlName);
  // Registers what updates a control from the state when the state changes.
  void onRefresh(std::function<void()> refresh) { refreshers_.push_back(std::move(refresh)); }
  void refresh();
  void name(const std::string& name, Gtk::Widget& control) { controls_[name] = &control; }
  void resetImportChoices();

  int openSection_;
  bool applyingAccordion_ = false;
  std::map<GeneralSection, widgets::SettingsSection*> sections_;
  std::map<std::string, Gtk::Widget*> controls_;
  std::vector<std::function<void()>> refreshers_;
  std::unique_ptr<ReceiveOnlyLockWatch> lock_;
  core::Connections watches_;
};

}  // namespace qzv::settings
