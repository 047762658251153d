// The dialog that picks one saved display layout (applying a layout to every song asks with it): a
// hint, one row per layout with a radio mark, the first selected at the start, and cancel and
// confirm buttons.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/radiobutton.h>

#include <sigc++/connection.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "database/rows.h"
#include "database/library_database.h"

namespace qzv::core {
class Container;
}

namespace qzv::settings {
class SettingsDropdown;
class SettingsStyleSections;
}
namespace qzv::library {
class SongListLayouts;
}

namespace qzv::styles {

class DisplayLayoutChoiceDialog : public Gtk::Dialog {
 public:
  // `layouts`: at least one.
  explicit DisplayLayoutChoiceDialog(std::vector<database::DisplayLayout> layouts);

  // How the dialog closes: with the chosen layout (a database::DisplayLayout) or nothing.
  void setCloser(std::function<void(std::any)> closer) { closer_ = std::move(closer); }
  const database::DisplayLayout& selected() const { return layouts_.at(selected_); }
  // A tap on the row of the layout at `index`.
  void select(std::size_t index);
  Gtk::RadioButton& row(std::size_t index) { return *rows_.at(index); }
  Gtk::Button& confirmButton() { return confirm_; }
  Gtk::Button& cancelButton() { return cancel_; }

 private:
  void redraw();
  void close(std::any result);
  std::vector<database::DisplayLayout> layouts_;
  std::size_t selected_ = 0;
  std::vector<Gtk::RadioButton*> rows_;
  Gtk::Button cancel_, confirm_;
  bool updating_ = false;
  std::function<void(std::any)> closer_;
};

// Shows the dialog over the context's navigator; the chosen layout, or none when cancelled (or
// when there is no layout to choose).
core::Task<std::optional<database::DisplayLayout>> showDisplayLayoutChoiceDialog(
    Gtk::Widget& context, std::vector<database::DisplayLayout> layouts);

// The maintenance row that applies one saved layout to every song: without saved layouts (a list
// still loading counts as none) a short notice says so; otherwise the choice dialog asks which, and
// the layout's settings replace every song's (band copies through their member preferences). The
// button is disabled while the apply runs.
class ApplyLayoutToAllRow : public Gtk::Box {
 public:
  explicit ApplyLayoutToAllRow(core::Container& services);
  ~ApplyLayoutToAllRow() override;
  Gtk::Button& button() { return button_; }
  core::Task<void> run();

 private:
  core::Container& services_;
  Gtk::Button button_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> query_;
  core::Lifetime lifetime_;
};

// The apply of one saved layout to every song, for a control on `context`: without layouts a short
// notice says so; otherwise the choice dialog asks which, and the layout's settings replace every
// song's. Ends when the apply ended (or nothing was chosen).
core::Task<void> applySavedLayoutToAllSongs(core::Container& services, Gtk::Widget& context,
                                            std::vector<database::DisplayLayout> layouts);

// The display layout that theater mode uses: a drop-down of the library's named layouts, or a
// note when there is none.
class TheaterLayoutChooser : public Gtk::Box {
 public:
  explicit TheaterLayoutChooser(core::Container& services);
  ~TheaterLayoutChooser() override;
  settings::SettingsDropdown* dropdown() { return dropdown_; }
  void showLayouts(const std::vector<database::DisplayLayout>& layouts);

 private:
  core::Container& services_;
  settings::SettingsDropdown* dropdown_ = nullptr;
  std::vector<std::string> ids_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> query_;
  core::Connections watches_;
};

// The general settings page's fonts section (the font manager), layout tools (the row that
// applies a layout to every song) and theater layout chooser, registered by the composition root.
std::shared_ptr<settings::SettingsStyleSections> styleSectionsPart(core::Container& services);
// The song list's saved layouts (registered by the composition root).
std::shared_ptr<library::SongListLayouts> songListLayoutsPart(core::Container& services);

}  // namespace qzv::styles
