// The safety actions menu and its confirmation.
#include "song_view/neighbours/ui/safety_menu.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include "l10n/messages/common.h"
#include "l10n/messages/consent.h"
#include "l10n/messages/preferences.h"
#include "widgets/ui/question_dialog.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::song_view {

namespace {

// The wording comes from two message sets: block and disconnect take their labels from the
// preferences messages, the other actions from the consent messages.
std::string actionLabel(const l10n::ConsentMessages& text, SafetyAction action, const l10n::PreferencesMessages& prefs) {
  switch (action) {
    case SafetyAction::report: return std::string(text.reportMenu());
    case SafetyAction::block: return std::string(prefs.connectionBlockAction());
    case SafetyAction::disconnect: return std::string(prefs.connectionDisconnectAction());
    case SafetyAction::disconnectAndBlock: return std::string(text.disconnectAndBlock());
    case SafetyAction::declineAndBlock: return std::string(text.blockDeclineAndBlock());
  }
  // Reached only for a value none of the cases names. As the switch has no default, a compiler
  // that checks enum switches can point out an action added without a label.
  return {};
}

}  // namespace

SafetyActionsMenuButton::SafetyActionsMenuButton(std::optional<SafetySubject> subject, std::string displayName,
                                                 bool connected, std::vector<SafetyMenuItem> items)
    : DrawnContentButton(widgets::DrawnButtonLook{{}, "view-more-symbolic", 16}),
      subject_(std::move(subject)),
      displayName_(std::move(displayName)),
      connected_(connected),
      items_(std::move(items)) {
  set_relief(Gtk::RELIEF_NONE);
  set_focus_on_click(false);
  // GTK leaves a menu button without a menu insensitive, so a press would never reach on_clicked,
  // which makes the menu: the button takes presses before it has one.
  set_sensitive(true);
  const auto& catalog = *widgets::catalogOf(*this);
  const std::string tooltip(l10n::CommonMessages(catalog).moreActionsLabel());
  set_tooltip_text(tooltip);
  widgets::setAccessible(*this, tooltip, ATK_ROLE_TOGGLE_BUTTON);
}

SafetyActionsMenuButton::~SafetyActionsMenuButton() = default;

// The menu has to exist before the base class handles the click, because the base opens whatever
// popup is set at that moment.
void SafetyActionsMenuButton::on_clicked() {
  menu();
  Gtk::MenuButton::on_clicked();
}

Gtk::Menu& SafetyActionsMenuButton::menu() {
  // Later calls return the same menu, so the items, the subject and the connected flag are read
  // once, on the first call.
  if (menu_) return *menu_;
  menu_ = std::make_unique<Gtk::Menu>();
  for (auto& item : items_) {
    auto* row = Gtk::make_managed<Gtk::MenuItem>(item.label);
    row->set_sensitive(item.enabled);
    // An item without an action still gets its row; activating it does nothing.
    if (item.action) row->signal_activate().connect(item.action);
    menu_->append(*row);
  }
  const auto actions = safetyActionsFor(subject_, connected_);
  // The separator stands between two groups, so it is left out when either of them is empty.
  if (!actions.empty() && !items_.empty()) menu_->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
  const auto& catalog = *widgets::catalogOf(*this);
  const l10n::ConsentMessages text(catalog);
  const l10n::PreferencesMessages prefs(catalog);
  for (const auto action : actions) {
    auto* row = Gtk::make_managed<Gtk::MenuItem>(actionLabel(text, action, prefs));
    // Dereferencing the subject relies on the action list being empty without one. The row keeps
    // its own copies of subject and name; it also keeps the button's address, which holds because
    // the button owns the menu.
    row->signal_activate().connect([this, action, subject = *subject_, displayName = displayName_] {
      // The links are looked up on activation, not while the menu is built, so a service that
      // installs them later is still found.
      auto& links = core::Container::global().get<SafetyActionLinks>();
      if (action == SafetyAction::report) {
        if (links.report) links.report(*this, subject, displayName);
      } else if (links.act) {
        links.act(*this, action, subject, displayName);
      }
    });
    menu_->append(*row);
  }
  // GTK 3 widgets start hidden, so the rows have to be shown before the menu can open with
  // content.
  menu_->show_all();
  set_popup(*menu_);
  return *menu_;
}

core::Task<bool> confirmSafetyAction(Gtk::Widget& context, std::string confirmLabel, std::string message,
                                     std::string title) {
  const std::string cancel(l10n::CommonMessages(*widgets::catalogOf(context)).cancelAction());
  auto dialog = std::make_unique<widgets::QuestionDialog>(
      title, std::move(message), std::vector<std::pair<std::string, std::any>>{{cancel, false}, {confirmLabel, true}});
  dialog->set_size_request(460, -1);
  // Response 1 is the position of the confirm answer in the list above, so reordering the answers
  // would colour the wrong button.
  if (auto* confirm = dialog->get_widget_for_response(1)) {
    confirm->get_style_context()->remove_class("suggested-action");
    confirm->get_style_context()->add_class("destructive-action");
  }
  const std::any answer = co_await widgets::askQuestion(&context, std::move(dialog));
  // The pointer form of any_cast gives null instead of throwing when the answer holds no bool, and
  // that counts as not confirmed.
  const bool* confirmed = std::any_cast<bool>(&answer);
  co_return confirmed && *confirmed;
}

}  // namespace qzv::song_view
