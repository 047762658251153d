// The building blocks that the settings, account and maintenance pages are assembled from: action
// cards (title, subtitle and one button that shows a small progress ring while its work runs), the
// status box of a value still being computed, the account form's tiles and action row, the
// confirmation before an account deletion, the library's data summary, a count with a delete
// button, the update check's section and status, and the picker of detailed log areas. None keeps
// state of its own: each shows its inputs and calls back through them.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "settings/update_check_state.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/log_categories.h"
#include "settings/persisted_flag.h"
#include "settings/state_holders.h"
#include "settings/ui/settings_rows.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/layouts.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::settings {

// The catalog's text of a sync interval ("Manual — ask for sync", "Every hour", ...).
std::string syncIntervalText(const l10n::AppLocalizations& catalog, SyncInterval interval);
// Its short form, where the label does not fit.
std::string syncIntervalShortText(const l10n::AppLocalizations& catalog, SyncInterval interval);

// A button that shows its label, or a small progress ring while busy; a busy or disabled button
// takes no presses.
class BusyButton : public Gtk::Button {
 public:
  BusyButton(const std::string& label, bool busy, std::function<void()> onPress, bool filled = false);
  bool busy() const { return busy_; }

 private:
  Gtk::Stack stack_;
  Gtk::Label label_;
  Gtk::Spinner ring_;
  bool busy_;
};

// A text block (title above subtitle, with an optional leading icon) and an action element, side
// by side while the text keeps 180 beside the action, else the action below (8 apart side by side,
// 12 when wrapped).
class CardRow : public widgets::TrailingWrap {
 public:
  CardRow(const std::string& title, const std::string& subtitle, Gtk::Widget& action,
          const std::string& iconName = {});

 private:
  Gtk::Box text_{Gtk::ORIENTATION_HORIZONTAL, 8};
};

// A card whose button asks for confirmation (destructive) before it runs the action: the button's
// label as the question's title, the confirmation as its message, the card's title as the confirm
// label (the maintenance screens' danger row).
class ActionCard : public Gtk::Box {
 public:
  ActionCard(const std::string& title, const std::string& subtitle, const std::string& buttonLabel,
             const std::string& confirmation, std::function<void()> action, bool busy = false);
  BusyButton& button() { return button_; }
  // What a press does, awaitable: the confirmation, then the action when confirmed.
  core::Task<void> press();

 private:
  std::string title_, buttonLabel_, confirmation_;
  std::function<void()> action_;
  BusyButton button_;
  core::Lifetime lifetime_;
};

// A card with a leading icon whose button runs the action at once; without an action the button is
// disabled.
class IconActionCard : public Gtk::Box {
 public:
  IconActionCard(const std::string& iconName, const std::string& title, const std::string& subtitle,
                 const std::string& buttonLabel, std::function<void()> action, bool busy = false);
  BusyButton& button() { return button_; }

 private:
  BusyButton button_;
};

// A card whose button (the catalog's run label) asks for confirmation: the generic question as title,
// the subtitle as message, the catalog's confirm label in the destructive style (the maintenance
// screens' simple danger row).
class ConfirmActionCard : public Gtk::Box {
 public:
  ConfirmActionCard(const std::string& title, const std::string& subtitle, std::function<void()> action);
  BusyButton& button() { return button_; }
  core::Task<void> press();

 private:
  std::string subtitle_;
  std::function<void()> action_;
  BusyButton button_;
  core::Lifetime lifetime_;
};

// A card whose subtitle is the catalog's message with an argument (a count, a date); without an
// action the button is disabled.
class ArgumentActionCard : public Gtk::Box {
 public:
  ArgumentActionCard(const std::string& title, const std::string& argument, std::function<void()> action);
  BusyButton& button() { return button_; }

 private:
  BusyButton button_;
};

// A small progress ring while loading, the catalog's error text on failure, else the value's view.
class AsyncStatusBox : public Gtk::Stack {
 public:
  enum class State { loading, failed, value };
  AsyncStatusBox();
  // Shows the state; with a value, `view` is shown (the box does not own it).
  void showState(State state, Gtk::Widget* view = nullptr);
  State state() const { return state_; }

 private:
  Gtk::Spinner ring_;
  Gtk::Label error_;
  Gtk::Box valueSlot_;
  State state_ = State::loading;
};

// The account form's tile for a mail that did not arrive: its title and a text button with the
// outgoing-mail icon.
class MailActionTile : public Gtk::Box {
 public:
  MailActionTile(bool busy, std::function<void()> onPress);
  Gtk::Button& button() { return button_; }

 private:
  Gtk::Label title_;
  Gtk::Button button_;
};

// The account form's actions: a filled button and a text button on the left (their labels change
// with the second mode), a text button on the right; the filled button shows a progress ring while
// busy; nothing but the filled button's ring moves while busy.
class FormActionRow : public Gtk::Box {
 public:
  FormActionRow(bool busy, bool secondMode, std::function<void()> primary, std::function<void()> secondary,
                std::function<void()> tertiary);
  BusyButton& primaryButton() { return primary_; }
  Gtk::Button& secondaryButton() { return secondary_; }
  Gtk::Button& tertiaryButton() { return tertiary_; }

 private:
  BusyButton primary_;
  Gtk::Button secondary_, tertiary_;
};

// The confirmation before an account deletion: the support address and the date 30 days from
// `today`, a warning box, and two buttons that close it with false and true.
class AccountDeletionConfirmDialog : public Gtk::Dialog {
 public:
  explicit AccountDeletionConfirmDialog(std::chrono::sys_days today);
  std::string message() const { return message_.get_text(); }

 private:
  Gtk::Label message_;
  Gtk::Box warning_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label warningText_;
};
// Opens it over the context's navigator; true when the user confirmed.
core::Task<bool> confirmAccountDeletion(Gtk::Widget& context);

// ---- Library data summary and count rows ----

enum class LibraryDataKind { songs, sheetSongs, setlists, bands, members, tags, layouts, printLayouts };
// "songs", "sheet_songs", ...
std::string_view libraryDataKindKey(LibraryDataKind kind);
// "Songs", "Sheet songs", ...
std::string_view libraryDataKindEnglishName(LibraryDataKind kind);

// The counted kinds above 0 in their order, then the further count, then a note when songs or
// sheet songs are counted.
class LibraryDataSummary : public Gtk::Box {
 public:
  LibraryDataSummary(const std::map<LibraryDataKind, int>& counts, const std::string& title, int furtherCount = 0,
                     bool flag = false);
  // The kinds shown as rows, in order.
  const std::vector<LibraryDataKind>& shownKinds() const { return shown_; }
  bool noteShown() const { return noteShown_; }

 private:
  std::vector<LibraryDataKind> shown_;
  bool noteShown_ = false;
};

// A card with a title, a count line and a small red delete button; without a callback the button
// is faded and inactive.
class DeleteItemRow : public Gtk::Box {
 public:
  DeleteItemRow(const std::string& title, int count, std::function<void()> onDelete);
  Gtk::Button& button() { return button_; }

 private:
  Gtk::Button button_;
};

// ---- Update check ----

// Only https addresses (plain http to this machine) are handed to the opener.
bool isOpenableDownloadUrl(const std::string& url);
// The link an update's download opens: each "+" before the query written as "%2B", and the query
// parameter "src" set to "app_update" (replacing a value of that name, after the others otherwise).
std::string appUpdateLink(const std::string& downloadAddress);

// The view of an update check's outcome: the error, no update offered, up to date, or the newer
// version with its notes and a download button.
class UpdateCheckStatus : public Gtk::Box {
 public:
  enum class Shown { error, noUpdateOffered, upToDate, newerVersion };
  // `openUrl` opens an address (defaults to the desktop's opener); a failure shows a notice.
  explicit UpdateCheckStatus(const UpdateCheckOutcome& outcome,
                             std::function<core::Task<bool>(const std::string&)> openUrl = {});
  Shown shown() const { return shown_; }
  Gtk::Button* downloadButton() { return download_; }
  bool notesShown() const { return notesShown_; }
  // What a press of the download button does, awaitable.
  core::Task<void> download();
  std::string notice() const { return notice_.get_text(); }

 private:
  Shown shown_;
  Gtk::Button* download_ = nullptr;
  bool notesShown_ = false;
  std::string url_;
  std::function<core::Task<bool>(const std::string&)> openUrl_;
  Gtk::Label notice_;
  core::Lifetime lifetime_;
};

// The update section of the maintenance page: the automatic-check switch, the check button (off
// while a check runs) with its busy line, and the status once a check has finished.
class UpdateCheckSection : public Gtk::Box {
 public:
  // `check` starts a check (manual: runs even when the automatic check is off).
  UpdateCheckSection(core::Container& services, core::Notifier<UpdateCheckState>& state,
                     std::function<void(bool manual)> check);
  ~UpdateCheckSection() override;
  Gtk::Switch& autoCheckSwitch() { return *autoCheck_; }
  Gtk::Button& checkButton() { return checkButton_; }
  UpdateCheckStatus* status() { return status_; }
  bool busyShown() const { return busy_.get_visible(); }

 private:
  void refresh();
  core::Notifier<UpdateCheckState>& state_;
  std::function<void(bool)> check_;
  Gtk::Switch* autoCheck_ = nullptr;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button checkButton_;
  Gtk::Box busy_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Spinner spinner_;
  Gtk::Label busyText_;
  Gtk::Box statusSlot_{Gtk::ORIENTATION_VERTICAL};
  UpdateCheckStatus* status_ = nullptr;
  std::optional<UpdateCheckState> shownState_;
  core::Connections watches_;
};

// ---- Detailed log areas ----

// The log areas in the picker's order; band, osc and dmx only while their features are on.
std::vector<LogCategory> logCategoryPickerOrder(bool bands, bool osc, bool dmx);

// A check tile per log area and the all and none buttons.
class LogCategoryPicker : public Gtk::Box {
 public:
  explicit LogCategoryPicker(core::Container& services);
  ~LogCategoryPicker() override;
  // The tiles shown, by area.
  const std::map<LogCategory, Gtk::CheckButton*>& tiles() const { return tiles_; }
  Gtk::Button& allButton() { return all_; }
  Gtk::Button& noneButton() { return none_; }

 private:
  void rebuild();
  void refresh();
  AdvancedLogCategories& categories_;
  PersistedFlags& flags_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label caption_;
  Gtk::Button all_, none_;
  Gtk::FlowBox wrap_;
  std::map<LogCategory, Gtk::CheckButton*> tiles_;
  bool updating_ = false;
  core::Connections watches_;
};

}  // namespace qzv::settings
