// Setting rows and fields: the switch row of the display options menu, the number and monospace
// fields of the mapping screens and the collapsible section of the settings and maintenance pages.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/expander.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <functional>
#include <optional>
#include <string>

namespace qzv::widgets {

// What a number field shows and reports once an edit is committed: none (the current value shown
// again, nothing reported) when the text is not a whole number, else the number clamped.
std::optional<int> committedInteger(std::string_view text, int min, int max);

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

}  // namespace qzv::widgets
