// The layouts section of the format sidebar: save the song's look as the default layout or apply
// the default layout, see which named layout the look matches and pick one, open the layout
// manager, save the look as a named layout, and choose a layout for theater mode. It keeps no
// store of its own: every choice is reported to the sidebar as a display-settings record.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menu.h>
#include <gtkmm/treemodelcolumn.h>

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "database/rows.h"

#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "song_view/ui/format_sidebar/sidebar_controls.h"
#include "widgets/ui/frames.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

class LayoutsPanel : public Gtk::Box {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Report = std::function<void(const chordpro::DisplaySettings&)>;
  // `current`: the song's effective settings now; `report`: the sidebar's change path for a layout
  // record (laid over the song's settings); `save`: its plain change path.
  LayoutsPanel(core::Container& services, Current current, Report report, Report save);
  ~LayoutsPanel() override;

  // Recomputes the matched name and what the controls show.
  void refresh();
  const std::vector<database::DisplayLayout>& layouts() const { return layouts_; }
  std::optional<std::string> matchedName() const { return matched_; }
  std::string pickerText() const { return pickerLabel_.get_text(); }

  Gtk::Button& saveDefaultButton() { return saveDefault_; }
  Gtk::Button& applyDefaultButton() { return applyDefault_; }
  Gtk::Button& picker() { return picker_; }
  Gtk::Button& editButton() { return edit_; }
  Gtk::Button& saveAsButton() { return saveAs_; }
  Gtk::CheckButton& theaterSwitch() { return theater_; }
  SidebarButtonPair& defaultButtons() { return *defaultButtons_; }
  bool headerStacked() const { return headerStacked_; }
  // The picker's label choice at its width: one of its labels, scaled down when none fits.
  void fitPickerLabel(int width);
  const PickerLabelFit& pickerFit() const { return pickerFit_; }
  // Applies the layout as a choice from the picker's menu would.
  void chooseLayout(const database::DisplayLayout& layout);
  void chooseTheaterLayout(const database::DisplayLayout& layout);

 private:
  // The header on two rows (picker above edit and save-as) when no picker label fits beside them.
  void placeHeader(double width);
  void openMenu(Gtk::Widget& anchor, std::function<void(const database::DisplayLayout&)> chosen);
  core::Task<void> applyDefault();
  core::Task<void> loadDefault();

  core::Container& services_;
  Current current_;
  Report report_, save_;
  std::vector<database::DisplayLayout> layouts_;
  std::shared_ptr<const chordpro::DisplaySettings> defaults_;
  std::optional<std::string> matched_;
  Gtk::Box header_, actions_, pickerBox_, theaterRow_;
  Gtk::Button saveDefault_, applyDefault_, picker_, edit_, saveAs_, theaterPick_;
  Gtk::Label pickerLabel_, theaterName_;
  Gtk::Image pickerArrow_;
  std::vector<std::string> pickerLabels_;
  PickerLabelFit pickerFit_;
  Gtk::CheckButton theater_;
  SidebarButtonPair* defaultButtons_ = nullptr;
  bool headerStacked_ = false;
  std::unique_ptr<Gtk::Menu> menu_;
  bool settingTheater_ = false;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> watched_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// The save-as dialog: a name (at most 30 characters, suggestions from the saved layouts) and the
// include-instrument box. Gives the name and the box when saved.
class SaveLayoutAsDialog : public Gtk::Dialog {
 public:
  SaveLayoutAsDialog(const Gtk::Widget& context, const std::string& matchedName,
                     const std::vector<database::DisplayLayout>& layouts);
  Gtk::Entry& nameField() { return name_; }
  Gtk::CheckButton& includeMusical() { return musical_; }

 private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Gtk::TreeModelColumn<Glib::ustring> name;
    Columns() { add(name); }
  };
  Columns columns_;
  std::map<std::string, bool> musicalOf_;
  Gtk::Entry name_;
  Gtk::CheckButton musical_;
};

core::Task<void> showSaveLayoutAsDialog(core::Container& services, Gtk::Widget& context,
                                        std::optional<std::string> matchedName, chordpro::DisplaySettings current);

// The rename dialog of a saved layout: a field of at most 30 characters that starts with the name
// (Enter saves), Cancel and Save. While less than 300 of height is left above an on-screen keyboard
// it has no margin above and below and 40 at each side. Closes with true when saved.
class RenameLayoutDialog : public widgets::KeyboardFitDialog {
 public:
  RenameLayoutDialog(const Gtk::Widget& context, const std::string& name);
  Gtk::Entry& field() { return field_; }

 private:
  Gtk::Entry field_;
};

// The layout manager: the saved layouts in their order, each with a drag handle, rename and delete.
class DisplayLayoutsManager : public Gtk::Dialog {
 public:
  DisplayLayoutsManager(core::Container& services, const Gtk::Widget& context);
  ~DisplayLayoutsManager() override;
  Gtk::ListBox& list() { return list_; }
  // What a drag from position `from` to the drop position `to` does (also the keyboard's move).
  void moveRow(int from, int to);
  const std::vector<database::DisplayLayout>& shown() const { return shown_; }

 private:
  void rebuild(const std::vector<database::DisplayLayout>& layouts);
  core::Container& services_;
  Gtk::ListBox list_;
  Gtk::Label empty_;
  std::vector<database::DisplayLayout> shown_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> watched_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

core::Task<void> showDisplayLayoutsManager(core::Container& services, Gtk::Widget& context);

}  // namespace qzv::song_view
