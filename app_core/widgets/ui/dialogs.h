// The standard dialogs and route helpers: the yes/no confirmation, closing the route a control
// belongs to, a dialog's opening movement, and opening a link outside the application.
#pragma once

#include <gtkmm/dialog.h>

#include <any>
#include <chrono>
#include <optional>
#include <string>

#include "core/task.h"
#include "widgets/fresh_enter.h"

namespace qzv::widgets {

struct ConfirmDialogOptions {
  std::string confirmLabel;
  std::string message;
  std::optional<std::string> cancelLabel;  // none: the catalog's cancel label
  bool destructive = false;
  std::optional<std::string> title;
};

// The confirmation dialog itself (shown by `showConfirmDialog`): Enter confirms on a fresh press,
// Escape and the window's close give false.
class ConfirmDialog : public Gtk::Dialog {
 public:
  explicit ConfirmDialog(const ConfirmDialogOptions& options);
  Gtk::Button* confirmButton() const { return confirm_; }
  Gtk::Button* cancelButton() const { return cancel_; }

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;

 private:
  Gtk::Button* confirm_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  FreshEnterGuard enter_;
};

// Shows the confirmation over the context's navigator; true only when the user confirms.
core::Task<bool> showConfirmDialog(Gtk::Widget& context, ConfirmDialogOptions options);

// Closes the route that holds the widget with the result: the route itself when it is not the
// top-most (and still active), else the top-most route of the nearest navigator.
void popRouteSafely(Gtk::Widget& context, std::any result = {});

// The dialog's content comes in from `fromInset` pixels further inside its edges to its place over
// `duration` once the dialog is shown, slowing towards the end; at once with reduced motion
// (`isReducedMotion`).
void animateDialogOpening(Gtk::Dialog& dialog, std::chrono::milliseconds duration, int fromInset);

// Hands the link to the desktop's default handler for its scheme; true when it was handed over.
// A failure of the opener reaches the caller.
core::Task<bool> openExternalUrl(const std::string& uri);

}  // namespace qzv::widgets
