// The confirmation of the account deletion: the dialog that asks to type a name before its
// destructive button takes a press.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

namespace qzv::widgets {

// The confirm button's state: the typed text, trimmed and lower-cased, equals the name lower-cased.
bool typedNameConfirms(std::string_view typed, std::string_view name);

class TypeToConfirmDialog : public Gtk::Dialog {
 public:
  TypeToConfirmDialog(const std::string& name, const std::string& title, const std::string& explanation);
  Gtk::Entry& field() { return field_; }
  Gtk::Button& confirmButton() { return *confirm_; }

 private:
  std::string name_;
  Gtk::Label explanation_;
  Gtk::Entry field_;
  Gtk::Button* confirm_ = nullptr;
};

}  // namespace qzv::widgets
