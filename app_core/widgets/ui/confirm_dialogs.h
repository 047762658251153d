// The confirmations of the account deletion and the band owner transfer: the dialog that asks to type
// a name before its destructive button takes a press, and the choice of the member who takes over.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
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

// The member who takes over (an account's bands when it is deleted, or a band's ownership): one
// row per candidate, the first chosen at the start; confirm answers the chosen one.
struct OwnerCandidate {
  std::string userId;
  std::string displayName;
  bool operator==(const OwnerCandidate&) const = default;
};

class NewOwnerChoicePanel : public Gtk::Dialog {
 public:
  NewOwnerChoicePanel(std::vector<OwnerCandidate> candidates, const std::string& title,
                      const std::string& description);
  const OwnerCandidate& chosen() const { return candidates_[chosen_]; }
  const std::vector<Gtk::RadioButton*>& rows() const { return rows_; }
  Gtk::Button& confirmButton() { return *confirm_; }

 private:
  std::vector<OwnerCandidate> candidates_;
  std::size_t chosen_ = 0;
  Gtk::Label description_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
  std::vector<Gtk::RadioButton*> rows_;
  Gtk::Button* confirm_ = nullptr;
};

}  // namespace qzv::widgets
