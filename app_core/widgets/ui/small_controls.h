// Small controls that other screens place: a toolbar button that drops its icon when narrow, the
// sort-order chip of the song picker, a switch row of the display options menu, the number and
// monospace fields of the mapping screens, a collapsible settings section, a path box with Open and
// Copy, the type-to-confirm dialog, a row of the live song picker and the choice of a new owner.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/expander.h>
#include <gtkmm/image.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/color.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::widgets {

// What a number field shows and reports once an edit is committed: none (the current value shown
// again, nothing reported) when the text is not a whole number, else the number clamped.
std::optional<int> committedInteger(std::string_view text, int min, int max);
// The confirm button's state: the typed text, trimmed and lower-cased, equals the name lower-cased.
bool typedNameConfirms(std::string_view typed, std::string_view name);
// The argument vector that opens the folder holding `path` with the desktop opener: no shell, so
// quotes, blanks or a leading "-" in the path open the right folder.
std::vector<std::string> openFolderCommand(const std::filesystem::path& path);

class LabelledToolbarButton : public Gtk::Button {
 public:
  LabelledToolbarButton(const std::string& label, const std::string& icon, std::function<void()> action);
  bool iconShown() const { return icon_.get_visible(); }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Image icon_;
  Gtk::Label label_;
};

class SortOrderChip : public Gtk::Button {
 public:
  SortOrderChip(const std::string& label, bool active, bool ascending, std::function<void()> action);
  // The list's order changed: the chip shows whether it is the order in use, and its direction.
  void setOrder(bool active, bool ascending);
  bool active() const { return active_; }
  bool arrowShown() const { return arrow_.get_visible(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label label_;
  Gtk::Image arrow_;
  bool shown_ = false, active_ = false, ascending_ = true;
};

class OptionSwitchRow : public Gtk::EventBox {
 public:
  OptionSwitchRow(const std::string& label, bool value, std::function<void(bool)> changed);
  Gtk::Switch& toggle() { return switch_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label label_;
  Gtk::Switch switch_;
  bool value_;
  std::function<void(bool)> changed_;
};

class IntegerSettingField : public Gtk::Entry {
 public:
  IntegerSettingField(const std::string& label, const std::string& tooltip, int value, int min, int max,
                      std::function<void(int)> changed);
  void commit();

 private:
  int value_, min_, max_;
  std::function<void(int)> changed_;
};

class MonospaceSettingField : public Gtk::Entry {
 public:
  MonospaceSettingField(const std::string& label, const std::string& tooltip, int width,
                        std::function<void(const std::string&)> submitted);
};

class SettingsSection : public Gtk::Expander {
 public:
  SettingsSection(const std::string& icon, const std::string& title, Gtk::Widget& child, bool expanded,
                  std::function<void(bool)> expansionChanged);

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image icon_;
  Gtk::Label title_;
};

class PathBox : public Gtk::Box {
 public:
  explicit PathBox(std::filesystem::path path);
  Gtk::Button& openButton() { return open_; }
  Gtk::Button& copyButton() { return copy_; }
  bool showsCopied() const { return copied_; }

 private:
  std::filesystem::path path_;
  Gtk::Label text_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button open_;
  Gtk::Button copy_;
  core::Timer copiedTimer_;
  bool copied_ = false;
};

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


// A row of the live-session song picker: the title ("—" when empty) and, when it has one, the
// artist below; choosing it hands the song back.
class LiveSongPickerRow : public Gtk::Button {
 public:
  LiveSongPickerRow(const std::string& title, const std::string& artist, std::function<void()> picked);
  const std::string& shownTitle() const { return shownTitle_; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label title_;
  Gtk::Label artist_;
  std::string shownTitle_;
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
