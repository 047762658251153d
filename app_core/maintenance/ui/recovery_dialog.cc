// The dialog that tells the user their library was recovered at open.
#include "maintenance/ui/recovery_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "l10n/messages/common.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::maintenance {

// Builds a one-button notice and gives its caller a task to await until the notice is gone. The
// constructor lays out icon, heading and button from the notice text, and showRecoveryNoticeDialog
// finds the navigator for the context, moves the dialog into it and turns the route's result into
// a task without a value. A response of any id leads to the same step, popping the route.
RecoveryNoticeDialog::RecoveryNoticeDialog(const RecoveryNoticeText& text) {
  get_style_context()->add_class("qzv-dialog");
  set_title(text.title);
  set_resizable(false);
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  // A mark of success only where nothing was lost beyond what the text names.
  icon->set_from_icon_name(text.lossPossible ? "dialog-warning-symbolic" : "emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<widgets::DialogHeading>(text.title, text.body, 50), Gtk::PACK_SHRINK);
  close_ = add_button(std::string(l10n::CommonMessages(*widgets::catalogOf(*this)).okAction()), Gtk::RESPONSE_OK);
  close_->get_style_context()->add_class("suggested-action");
  widgets::setAccessible(*close_, close_->get_label());
  widgets::setAccessible(*this, text.title);
  show_all_children();
}

std::optional<core::Task<void>> showRecoveryNoticeDialog(Gtk::Widget& context, RecoveryNoticeText text) {
  widgets::Navigator* navigator = widgets::Navigator::of(context);
  if (!navigator) return std::nullopt;
  auto dialog = std::make_unique<RecoveryNoticeDialog>(text);
  RecoveryNoticeDialog* raw = dialog.get();
  // The raw pointer is captured because ownership moves to the navigator below. A response that
  // arrives when the dialog has no route does nothing.
  raw->signal_response().connect([raw](int) {
    if (widgets::Navigator::routeOf(*raw)) widgets::popRouteSafely(*raw);
  });
  widgets::Route& route = navigator->pushDialog(std::move(dialog));
  // The lambda captures nothing, so the coroutine can outlive it: the awaited task lives in the
  // coroutine's own frame.
  auto wait = [](core::Task<std::any> result) -> core::Task<void> { co_await std::move(result); };
  return wait(route.result());
}

}  // namespace qzv::maintenance
