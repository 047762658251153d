// Small text fields that commit a validated value when the user presses Enter or leaves the field,
// never on each keystroke: a duration in minutes and seconds, a whole number up to 999, a song key
// (with an error border and tooltip while the text is not a key), a password with a show/hide
// button, and the labelled time field of the loop controls. Their look follows the theme in force:
// filled with the surface colour, 28 px high, a primary outline while focused.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "settings/theme_data.h"
#include "widgets/ui/controls.h"

namespace qzv::library::ui {

// The style sheet of the compact fields for a theme.
std::string compactFieldCss(const settings::AppThemeData& theme);

// The characters a validating editor's field asks room for: a duration as "88:88".
inline constexpr int kCompactFieldChars = 5;

// The field of the three validating editors: Enter and leaving the field commit; Escape leaves
// the field (which commits) where the editor asks for it.
class CommitField : public widgets::CompactTextField {
 public:
  CommitField(const std::string& name, const std::string& hint, const std::string& unitText, bool escapeLeaves,
              std::function<void()> commit);
};

class DurationField : public CommitField {
 public:
  DurationField(const std::string& name, std::chrono::seconds value, const std::string& hint,
                const std::string& unitText, std::function<void(std::chrono::seconds)> onChanged);
  // The owner's value changed.
  void setValue(std::chrono::seconds value);

 private:
  void commit();
  std::chrono::seconds value_;
  std::function<void(std::chrono::seconds)> onChanged_;
};

class WholeNumberField : public CommitField {
 public:
  WholeNumberField(const std::string& name, int value, const std::string& unitText, std::function<void(int)> onChanged);
  void setValue(int value);

 private:
  void commit();
  std::function<void(int)> onChanged_;
};

class KeyNameField : public CommitField {
 public:
  KeyNameField(const std::string& name, std::optional<std::string> value, const std::string& hint,
               std::function<void(std::optional<std::string>)> onChanged);
  bool invalid() const { return invalid_; }

 private:
  void commit();
  void showInvalid(bool invalid);
  std::optional<std::string> lastCommitted_;
  std::function<void(std::optional<std::string>)> onChanged_;
  bool invalid_ = false;
};

// A password entry with a button that shows or hides the text; Enter submits.
class PasswordField : public Gtk::Box {
 public:
  PasswordField(const std::string& name, bool compact, std::function<void()> onSubmitted);
  Gtk::Entry& entry() { return entry_; }
  Gtk::Button& toggle() { return toggle_; }
  bool obscured() const { return !entry_.get_visibility(); }

 private:
  void relabel();
  Gtk::Entry entry_;
  Gtk::Button toggle_;
  Gtk::Image eye_;
};

// A label over a dense entry for a time in minutes, seconds and tenths ("0:00.0" as its hint).
// What a typed time means belongs to its owner, which is told of each edit, of Enter and of the
// field losing the focus.
class LabelledTimeField : public Gtk::Box {
 public:
  struct Handlers {
    std::function<void()> changed;
    std::function<void()> submitted;
    std::function<void()> focusLost;
  };
  LabelledTimeField(const std::string& label, Handlers handlers);
  Gtk::Entry& entry() { return entry_; }
  const Gtk::Label& label() const { return label_; }

 private:
  Gtk::Label label_;
  Gtk::Entry entry_;
};

}  // namespace qzv::library::ui
