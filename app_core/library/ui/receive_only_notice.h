// The notice of an edit that a receive-only library refuses: it names the refused edit and offers
// the sync settings or, while the sync engine can do it, switching this device to two-way sync.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>

#include <string>

#include "core/task.h"
#include "l10n/app_localizations.h"
#include "cloud/sync_schedule/edit_guards.h"

namespace qzv::library::ui {

// The catalog's text for a refused edit (the sync schedule's, beside the lock).
using cloud::receiveOnlyLockMessage;

// A lock icon (20 px), 8 px of space and the receive-only title above the lock's text (at most
// 420 px wide); the actions close, open the sync settings (the preferences' second tab), and,
// when `canSwitch`, switch to two-way sync. Each closes the dialog with its choice.
class ReceiveOnlyNoticeDialog : public Gtk::Dialog {
 public:
  enum class Choice { close, settings, bidirectional };
  ReceiveOnlyNoticeDialog(cloud::ReceiveOnlyLock lock, bool canSwitch);
  const std::string& message() const { return message_; }
  Gtk::Button& closeButton() { return *close_; }
  Gtk::Button& settingsButton() { return *settings_; }
  Gtk::Button* switchButton() { return switch_; }

 private:
  std::string message_;
  Gtk::Button* close_ = nullptr;
  Gtk::Button* settings_ = nullptr;
  Gtk::Button* switch_ = nullptr;
};

// Shows the notice for `lock` over the context's screen (the root one without a context) and runs
// the choice once it has closed; completes then.
core::Task<void> showReceiveOnlyNotice(Gtk::Widget* context, cloud::ReceiveOnlyLock lock);
// True when the library may be edited; otherwise starts the notice for `lock` (not awaited) and
// gives false, and the caller stops without a message of its own.
bool ensureLibraryEditable(Gtk::Widget* context, cloud::ReceiveOnlyLock lock);
// The same with the lock's answer given (a caller that holds its own reading of the lock).
bool ensureLibraryEditable(Gtk::Widget* context, cloud::ReceiveOnlyLock lock, bool locked);

}  // namespace qzv::library::ui
