// The options of a set-list song book: the cover page, contents, index and song order sections
// (the header and footer section is the options panel's), the book/song scope toggle, and the
// numbering toggle of the set-list list. Each shows the settings it is given and reports a copy
// with one field changed.
#pragma once

#include <gtkmm/comboboxtext.h>

#include <functional>
#include <memory>

#include "printing/ui/print_option_controls.h"
#include "settings/print_settings.h"

namespace qzv::printing {

using BookSettingsChanged = std::function<void(settings::PrintSettings)>;

// A dense row with a label and a drop-down at its end; an empty choice is ignored.
class OptionDropDownRow : public Gtk::Box {
 public:
  OptionDropDownRow(const std::string& title, const std::string& hint, std::vector<std::string> entries, int active,
                    std::function<void(int)> onChosen);
  void setActive(int index);
  Gtk::ComboBoxText& dropDown() { return combo_; }

 private:
  OptionLabel label_;
  Gtk::ComboBoxText combo_;
  bool setting_ = false;
};

class CoverPageSection : public OptionSection {
 public:
  CoverPageSection(settings::PrintSettings settings, BookSettingsChanged onChanged);
  void setSettings(const settings::PrintSettings& settings);
  OptionSwitchTile& includeCover() { return include_; }
  OptionSwitchTile& eventInfo() { return eventInfo_; }

 private:
  settings::PrintSettings settings_;
  BookSettingsChanged onChanged_;
  OptionSwitchTile include_, eventInfo_;
};

class ContentsSection : public OptionSection {
 public:
  ContentsSection(settings::PrintSettings settings, BookSettingsChanged onChanged);
  void setSettings(const settings::PrintSettings& settings);
  OptionSwitchTile& include() { return include_; }
  OptionDropDownRow& columns() { return columns_; }
  std::size_t visibleRows() const;

 private:
  settings::PrintSettings settings_;
  BookSettingsChanged onChanged_;
  OptionSwitchTile include_, artist_, key_;
  OptionDropDownRow columns_;
};

class IndexSection : public OptionSection {
 public:
  IndexSection(settings::PrintSettings settings, BookSettingsChanged onChanged);
  void setSettings(const settings::PrintSettings& settings);

 private:
  settings::PrintSettings settings_;
  BookSettingsChanged onChanged_;
  OptionSwitchTile include_;
};

class SongOrderSection : public OptionSection {
 public:
  SongOrderSection(settings::PrintSettings settings, BookSettingsChanged onChanged);
  void setSettings(const settings::PrintSettings& settings);
  OptionDropDownRow& order() { return order_; }
  OptionSwitchTile& newPage() { return newPage_; }
  OptionSwitchTile& evenPage() { return evenPage_; }

 private:
  settings::PrintSettings settings_;
  BookSettingsChanged onChanged_;
  OptionDropDownRow order_;
  OptionSwitchTile newPage_, evenPage_;
};

enum class OptionsScope { book, song };

// Book or song: a full-width segmented control with icons and labels.
class OptionsScopeToggle : public SegmentedChoice {
 public:
  OptionsScopeToggle(OptionsScope scope, std::function<void(OptionsScope)> onChanged);
  void setScope(OptionsScope scope) { setSelected(scope == OptionsScope::song ? 1 : 0); }
};

// Numbers or bullets for the set-list list's positions.
class ListNumberingToggle : public SegmentedChoice {
 public:
  ListNumberingToggle(settings::SetlistListPositionStyle style,
                      std::function<void(settings::SetlistListPositionStyle)> onChanged);
};

}  // namespace qzv::printing
