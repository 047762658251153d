// The controls around the song list: the header's view switch, minimum-rating stars and reset,
// the toolbar with the sort control, the selection and edit switches and the new-song button, the
// banner of the archive and trash views, the selection bar with its bulk actions, and the two
// snack bars that report library actions.
#pragma once

#include <cairomm/context.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/spinner.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/color.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "widgets/ui/layouts.h"
#include "l10n/app_localizations.h"
#include "library/library_list.h"
#include "library/song_actions.h"
#include "library/song_list_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {
class OverlayLayer;
}

namespace qzv::library::ui {

// A result with one action (such as undo), shown for 10 s; an information, shown for 4 s. Each
// first hides the snack bar that is shown. `layer` is looked up before the action awaits anything.
void showActionSnackBar(widgets::OverlayLayer* layer, const std::string& text, const std::string& actionLabel,
                        std::function<void()> action);
void showInfoSnackBar(widgets::OverlayLayer* layer, const std::string& text);

// Five stars from (x, y), each `size` wide with one pixel between; the first `filled` are filled.
void drawRatingStars(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double size, int filled,
                     core::Argb emptyColor);
// The stars filled for a rating under a hovered star (-1: none).
int filledStars(int rating, int hoverIndex);

// The header's minimum-rating filter: five stars that preview the hovered choice; a tap reports
// the star count, the arrow keys step it.
class RatingFilterStars : public Gtk::DrawingArea {
 public:
  explicit RatingFilterStars(std::function<void(int)> onChanged);
  void setValue(int value);
  int value() const { return value_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  int starAt(double x) const;
  void relabel();
  std::function<void(int)> onChanged_;
  int value_ = 0;
  int hover_ = -1;
};

// The menu of a compact select button (the chip that shows the current choice): one 48-pixel
// item per choice, an 18 × s wide slot holding a 14 × s check mark for the selected value (s the
// UI scale), 4 × s of space and the label on one line, cut with an ellipsis. Choosing an item
// gives `onSelected` its value; dismissing the menu calls nothing.
struct SelectMenuItem {
  std::string label;
  int value = 0;
};
void fillSelectMenu(Gtk::Menu& menu, const std::vector<SelectMenuItem>& items, int selected,
                    const std::function<void(int)>& onSelected, double uiScale);
// Opens `menu` under `button`, along its bottom edge from its bottom-left to its bottom-right corner.
void showSelectMenu(Gtk::Widget& button, Gtk::Menu& menu);

// The sort chooser of a list: the current field's label opening a menu of the fields, and the
// direction. A field is a value of the list's own sort enumeration (the songs' or the set lists'),
// carried as its number.
class SortControl : public Gtk::Box {
 public:
  struct Option {
    template <class Field>
    Option(std::string label, Field field) : label(std::move(label)), value(static_cast<int>(field)) {}
    std::string label;
    int value;
  };
  // `onSelected` is given the chosen option's value (cast it back to the list's enumeration).
  SortControl(std::function<void(int)> onSelected, std::function<void()> onToggleDirection);
  template <class Field>
  void show(std::vector<Option> options, Field current, bool ascending) {
    showOptions(std::move(options), static_cast<int>(current), ascending);
  }
  std::string fieldLabel() const { return chipLabel_.get_text(); }
  Gtk::Button& chip() { return chip_; }
  Gtk::Menu& menu() { return menu_; }
  Gtk::Button& directionButton() { return direction_; }

 private:
  void showOptions(std::vector<Option> options, int current, bool ascending);
  // What the chooser shows: the same again (every filter change asks, every search keystroke
  // among them) builds nothing.
  struct Shown {
    std::vector<std::pair<std::string, int>> options;
    int current = 0;
    bool ascending = true;
    double scale = 1;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> shown_;
  std::function<void(int)> onSelected_;
  Gtk::Button chip_;
  Gtk::Label chipLabel_;
  Gtk::Menu menu_;
  Gtk::Button direction_;
  Gtk::Image directionIcon_;
};

// The list's view (normal, archived, trash) in the header-chip look, labelled by its view: the
// trash can on the trash look while the trash shows, the archive box on the active look while the
// archive shows, on the inactive look otherwise. A tap calls `onTap` (the caller moves on to the
// next view). A label left empty is the catalog's text for that view.
class ListViewButton : public Gtk::Button {
 public:
  struct Labels {
    std::string normal, archived, trash;
  };
  explicit ListViewButton(std::function<void()> onTap, Labels labels = {});
  void setView(bool archived, bool trash);
  std::string label() const { return get_tooltip_text(); }

 private:
  Labels labels_;
  Gtk::Image icon_;
  bool archived_ = false, trash_ = false;
};

// The set-list menu's text for a visibility (current, archived or all set lists).
std::string setlistMenuVisibilityLabel(SetlistMenuVisibility visibility, const l10n::AppLocalizations& catalog);

// The header's set-list chip: the title of the set list that filters the song list, and a menu of
// the set lists (current, archived or all), with an item that clears the filter. Choosing a set
// list starts it (or, on a device that follows another's live session, only filters the list).
class SetlistFilterChip : public Gtk::Button {
 public:
  explicit SetlistFilterChip(core::Container& services);
  ~SetlistFilterChip() override;
  // The menu as it would open now, and choosing in it.
  SetlistMenu menu() const;
  void chooseVisibility();
  void chooseClear();
  void chooseSetlist(const std::string& setlistId);

 private:
  core::Container& services_;
  void refresh();
  void openMenu();
  std::vector<database::Setlist> setlists() const;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 3};
  Gtk::Image icon_, arrow_;
  Gtk::Label title_;
  std::unique_ptr<Gtk::Menu> menu_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Setlist>>> setlists_;
  core::Connections watches_;
};

// The colour-mark filter of a scope's list (red, yellow and green dots), shown while colour marks
// are on: picking a mark keeps the songs with it, picking the shown mark again turns it off.
class WorkflowStatusFilter : public Gtk::Box {
 public:
  WorkflowStatusFilter(core::Container& services, SongListScope scope);
  ~WorkflowStatusFilter() override;
  const std::vector<Gtk::ToggleButton*>& marks() const { return markButtons_; }

 private:
  core::Container& services_;
  void refresh();
  LibraryFilters& filters_;
  SongListScope scope_;
  std::vector<Gtk::ToggleButton*> markButtons_;
  bool updating_ = false;
  core::Connections watches_;
};

// Above the song list while the songs section shows: the view switch (normal, archived, trash),
// the set-list chip, the minimum-rating filter and the reset of the song filters.
class LibraryHeaderControls : public widgets::WrapRow {
 public:
  explicit LibraryHeaderControls(core::Container& services);
  ~LibraryHeaderControls() override;

 private:
  core::Container& services_;
  void refresh();
  LibraryFilters& filters_;
  ListViewButton view_;
  SetlistFilterChip setlistChip_{services_};
  RatingFilterStars rating_;
  WorkflowStatusFilter marks_{services_, SongListScope::library};
  Gtk::Button reset_;
  core::Connections watches_;
};

// The song list's toolbar: sort, selection mode, edit mode, import (when an importer is set) and
// new song; and, while the list is filtered to a band, that band with a button that clears it.
class SongListToolbar : public Gtk::Box {
 public:
  explicit SongListToolbar(core::Container& services);
  ~SongListToolbar() override;
  // Creates a song from the template and selects it (the Ctrl+N command too).
  void newSong();

 private:
  core::Container& services_;
  void refresh();
  LibraryFilters& filters_;
  SongListModes& modes_;
  widgets::WrapRow firstLine_, actions_;
  Gtk::Box bandLine_;
  SortControl sort_;
  Gtk::ToggleButton selectionMode_, editMode_;
  Gtk::Image selectionIcon_, editIcon_;
  Gtk::Button import_, new_;
  // The import button's face: the drawn folder-and-globe icon, or a ring while an import runs.
  Gtk::Box importFace_;
  Gtk::DrawingArea importIcon_;
  Gtk::Spinner importRing_;
  Gtk::Label bandName_;
  Gtk::Button clearBand_;
  bool updating_ = false;
  bool syncWatched_ = false;  // following the receive-only lock's state
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The strip that says the list shows the archive or the trash, with a button back to the list.
class LibraryViewBanner : public Gtk::Box {
 public:
  explicit LibraryViewBanner(core::Container& services);
  ~LibraryViewBanner() override;

 private:
  core::Container& services_;
  void refresh();
  LibraryFilters& filters_;
  Gtk::Image icon_;
  Gtk::Label text_;
  Gtk::Button close_;
  core::Connections watches_;
};

// Above the list in selection mode: select or deselect all, the count, and the actions on the
// selected songs (each works on a copy of the selection taken when it starts).
class SelectionActionBar : public Gtk::Box {
 public:
  explicit SelectionActionBar(core::Container& services);
  ~SelectionActionBar() override;

  // The actions, for screens and tests.
  void toggleAll();
  void deleteSelected();
  void archiveSelected();
  void restoreSelected();
  void rateSelected(int rating);
  void markSelected(int status);
  void tagSelected();
  void exportSelected();
  // Applies the saved display layout to the selected songs.
  void applyLayoutToSelected(const database::DisplayLayout& layout);
  // The saved layouts the layout menu offers.
  std::vector<database::DisplayLayout> layouts() const;

 private:
  core::Container& services_;
  void refresh();
  void rebuildLayoutMenu();
  std::vector<std::string> visibleLibraryIds() const;
  std::vector<std::string> snapshot() const;

  LibraryFilters& filters_;
  SongListModes& modes_;
  SongActionsController& actions_;
  Gtk::Button toggle_;
  Gtk::Label count_;
  widgets::WrapRow buttons_;
  Gtk::Button tag_, export_, restore_, archive_, delete_;
  Gtk::MenuButton rating_, status_, layout_;
  Gtk::Menu ratingMenu_, statusMenu_, layoutMenu_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::DisplayLayout>>> layouts_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::library::ui
