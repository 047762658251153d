// The menu of further actions on rows that stand for another account: the row's own items, then
// the safety actions against that account, and the confirmation dialog those actions ask first.
#pragma once

#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/container.h"
#include "core/task.h"
#include "song_view/neighbours/safety_actions.h"
#include "widgets/ui/list_rows.h"

namespace qzv::song_view {

// One of the row's own items.
struct SafetyMenuItem {
  std::string label;
  std::function<void()> action;
  bool enabled = true;
};

// What reporting, blocking and disconnecting do belongs to the bands' safety service, which
// installs these: report opens its report dialog; the other actions go to the service, which asks
// `confirmSafetyAction` first. Without the service the safety items do nothing.
struct SafetyActionLinks {
  std::function<void(Gtk::Widget& context, const SafetySubject& subject, const std::string& name)> report;
  std::function<void(Gtk::Widget& context, SafetyAction action, const SafetySubject& subject, const std::string& name)>
      act;
  static std::shared_ptr<SafetyActionLinks> create(core::Container&) { return std::make_shared<SafetyActionLinks>(); }
};

// A compact button with three vertical dots that opens the menu. The menu is made when it first
// opens (a list of many rows makes none until one is asked for); the dots are drawn by the button
// (a picture inside would be a second widget in every row).
class SafetyActionsMenuButton : public widgets::DrawnContentButton<Gtk::MenuButton> {
 public:
  SafetyActionsMenuButton(std::optional<SafetySubject> subject, std::string displayName, bool connected,
                          std::vector<SafetyMenuItem> items);
  ~SafetyActionsMenuButton() override;
  // The menu, made now when it was not yet.
  Gtk::Menu& menu();

 protected:
  void on_clicked() override;

 private:
  std::optional<SafetySubject> subject_;
  std::string displayName_;
  bool connected_ = false;
  std::vector<SafetyMenuItem> items_;
  std::unique_ptr<Gtk::Menu> menu_;
};

// The confirmation of a safety action: the title, the message about 460 wide, cancel and the
// confirm label as the main action in the error colours. True only when confirmed.
core::Task<bool> confirmSafetyAction(Gtk::Widget& context, std::string confirmLabel, std::string message,
                                     std::string title);

}  // namespace qzv::song_view
