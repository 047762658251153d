// The receive-only notice of a refused edit.
#include "library/ui/receive_only_notice.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <any>

#include "core/container.h"
#include "core/report.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/question_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/compact_rows.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/file_chooser.h"
#include "widgets/ui/navigator.h"

namespace qzv::library::ui {

ReceiveOnlyNoticeDialog::ReceiveOnlyNoticeDialog(cloud::ReceiveOnlyLock lock, bool canSwitch) {
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::AccountDevicesMessages m(catalog);
  const std::string title(m.receiveOnlyLockTitle());
  // Kept as a member because it serves the body label, the accessible description and message().
  message_ = receiveOnlyLockMessage(lock, catalog);
  set_title(title);
  set_modal(true);
  set_resizable(false);
  get_style_context()->add_class("qzv-dialog");
  auto* box = get_content_area();
  box->set_spacing(12);
  box->set_border_width(16);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* lockIcon = Gtk::make_managed<Gtk::Image>();
  lockIcon->set_from_icon_name("system-lock-screen-symbolic", Gtk::ICON_SIZE_BUTTON);
  lockIcon->set_pixel_size(20);
  auto* titleLabel = Gtk::make_managed<Gtk::Label>();
  widgets::setBoldText(*titleLabel, title);
  titleLabel->set_xalign(0);
  titleLabel->set_line_wrap(true);
  heading->pack_start(*lockIcon, false, false);
  heading->pack_start(*titleLabel, true, true);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* body = Gtk::make_managed<Gtk::Label>(message_);
  body->set_line_wrap(true);
  body->set_xalign(0);
  body->set_max_width_chars(52);
  body->set_size_request(-1, -1);
  box->pack_start(*body, Gtk::PACK_SHRINK);
  // The ids 0, 1 and 2 given to the buttons are what the response handler below turns into a
  // Choice; change both together.
  close_ = add_button(std::string(l10n::CommonMessages(catalog).closeAction()), 0);
  settings_ = add_button(std::string(l10n::ControlRowsMessages(catalog).syncSettingsTitle()), 1);
  // Without `canSwitch` the pointer stays null, so callers of switchButton() must check it.
  if (canSwitch) {
    switch_ = add_button(std::string(m.switchToBidirectionalButton()), 2);
    switch_->get_style_context()->add_class("suggested-action");
  }
  widgets::setAccessible(*this, title, ATK_ROLE_ALERT, message_);
  signal_response().connect([this](int response) {
    if (!widgets::Navigator::routeOf(*this)) return;
    // Other responses, such as closing the window (a negative GTK id), leave this empty, and
    // showReceiveOnlyNotice then does nothing.
    std::any choice;
    if (response == 0) choice = Choice::close;
    if (response == 1) choice = Choice::settings;
    if (response == 2) choice = Choice::bidirectional;
    widgets::popRouteSafely(*this, choice);
  });
  show_all_children();
}

core::Task<void> showReceiveOnlyNotice(Gtk::Widget* context, cloud::ReceiveOnlyLock lock) {
  auto& links = core::Container::global().get<cloud::ReceiveOnlyLinks>();
  // `context` is used only here, before the first wait, so the widget may be destroyed while the
  // notice is up. With neither a navigator of its own nor a root one, the task completes without
  // showing anything.
  widgets::Navigator* navigator = context ? widgets::Navigator::of(*context) : nullptr;
  if (!navigator) navigator = widgets::Navigator::root();
  if (!navigator) co_return;
  // The switch button is offered only if a function to set the sync direction is present at this
  // moment.
  auto& route = navigator->pushDialog(std::make_unique<ReceiveOnlyNoticeDialog>(lock, static_cast<bool>(links.setSyncDirection)));
  // The result is taken from the route first, so that nothing here touches the route once the
  // dialog has closed.
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  // The pointer form of any_cast gives null for an empty or differently typed answer instead of
  // throwing.
  const auto* choice = std::any_cast<ReceiveOnlyNoticeDialog::Choice>(&answer);
  if (!choice) co_return;
  // ensureLibraryEditable starts this task without awaiting it, so a failing action is reported
  // here rather than thrown to a caller.
  try {
    if (*choice == ReceiveOnlyNoticeDialog::Choice::settings) {
      // The context may have gone while the notice was up: the preferences open over the window.
      if (Gtk::Window* window = widgets::applicationWindow()) widgets::openPreferencesDialog(*window, 1, std::nullopt);
    } else if (*choice == ReceiveOnlyNoticeDialog::Choice::bidirectional && links.setSyncDirection) {
      // The function is tested again just before the call, because the earlier test was made
      // before the user answered.
      co_await links.setSyncDirection(settings::SyncDirection::bidirectional);
    }
  } catch (...) {
    core::report(core::ReportLevel::warning, "user_visible", "receive_only: action failed", std::current_exception());
  }
}

// The caller gets false at once, while the notice is still to be answered. A later switch to
// two-way sync does not resume the refused edit; the user has to start it again.
bool ensureLibraryEditable(Gtk::Widget* context, cloud::ReceiveOnlyLock lock, bool locked) {
  if (!locked) return true;
  core::spawn(showReceiveOnlyNotice(context, lock), "receive-only notice", "ui");
  return false;
}

// Reads the lock from the global container, then takes the same path as the overload above.
bool ensureLibraryEditable(Gtk::Widget* context, cloud::ReceiveOnlyLock lock) {
  return ensureLibraryEditable(context, lock, cloud::isLibraryLockedReceiveOnly(core::Container::global()));
}

}  // namespace qzv::library::ui
