// The dialog that tells the user their library was recovered at open: a healing icon, the title,
// the body and one closing button.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>

#include <optional>

#include "core/task.h"
#include "maintenance/recovery_notice.h"

namespace qzv::maintenance {

class RecoveryNoticeDialog : public Gtk::Dialog {
 public:
  explicit RecoveryNoticeDialog(const RecoveryNoticeText& text);
  Gtk::Button& closeButton() { return *close_; }

 private:
  Gtk::Button* close_ = nullptr;
};

// Shows the dialog over the context's navigator and completes once it is closed; none when the
// context has no navigator.
std::optional<core::Task<void>> showRecoveryNoticeDialog(Gtk::Widget& context, RecoveryNoticeText text);

}  // namespace qzv::maintenance
