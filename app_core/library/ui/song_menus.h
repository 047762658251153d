// The pop-up menus of the song screen and the set-list bar: the directive snippet menu (with the
// apply-transposition entry) and the set-list quick menu; and the root toolbar's add command.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/task.h"
#include "library/setlist_quick_menu.h"
#include "library/snippet_menu.h"
#include "library/song_actions.h"
#include "settings/navigation_state.h"

namespace qzv::settings {
class PreferencesNotifier;
}

namespace qzv::library::ui {

// The menu of the snippet items; choosing an entry runs its action after the menu has closed
// (`pin` for the pin entry).
std::unique_ptr<Gtk::Menu> buildSnippetMenu(const Gtk::Widget& context, const std::vector<SnippetEntry>& entries,
                                            bool offerPin, std::function<void()> pin);
// Shows the menu at the pointer (global coordinates) or, without one, at a fixed place of the
// screen's overlay; completes when an entry was chosen or the menu was dismissed.
core::Task<void> showDirectiveSnippetMenu(Gtk::Widget& screen, std::optional<std::pair<double, double>> pointer,
                                          std::vector<SnippetEntry> entries, bool offerPin, std::function<void()> pin);
// The menu's pin entry (run after the menu's frame): the snippet list becomes a sidebar, through
// the preference "chordpro_insert_sidebar_pinned".
void pinDirectiveSidebar(settings::PreferencesNotifier& preferences);

// The quick menu of the set-list bar; `choose` gets the chosen item.
std::unique_ptr<Gtk::Menu> buildSetlistQuickMenu(const Gtk::Widget& context, const std::vector<QuickMenuItem>& items,
                                                 std::function<void(const QuickMenuItem&)> choose);
// Opens it 8 pixels above `pressed` and waits for the choice.
core::Task<void> showSetlistQuickMenu(Gtk::Widget& pressed, std::vector<QuickMenuItem> items,
                                      std::function<void(const QuickMenuItem&)> choose);

// The set-list bar's position chip: the queue icon and the performance's position ("3 / 12", or
// "—"); a click opens the quick menu of the running set list's entries and the other set lists.
class SetlistPositionChip : public Gtk::Button {
 public:
  // `menuItems` gives the menu as it stands when it opens; `choose` acts on the chosen item.
  SetlistPositionChip(std::function<std::vector<QuickMenuItem>()> menuItems,
                      std::function<void(const QuickMenuItem&)> choose);
  void setPositionText(const std::string& text);
  std::string positionText() const { return text_.get_text(); }
  // Opens the menu at the chip (nothing while the chip has no window yet).
  void openSetlistPositionMenu();

 private:
  std::function<std::vector<QuickMenuItem>()> menuItems_;
  std::function<void(const QuickMenuItem&)> choose_;
  Gtk::Box box_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image icon_;
  Gtk::Label text_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// What the add button does on each section: a new song on the songs (and devices) section; on the
// bands section a new band (a receive-only device says why no band is made); nothing on the chords
// and set-list sections.
struct NewItemActions {
  std::function<void(SongCreateOutcome)> showSongCreateOutcome;
};
core::Task<void> runNewItemCommand(Gtk::Widget& toolbar, SongActionsController& controller, settings::TabType section,
                                   NewItemActions actions);
// Creates a song from the built-in template under the catalog's new-song title and, while
// `songList` is still shown, reports the outcome through `showOutcome`.
core::Task<void> createSongFromTemplateAction(Gtk::Widget& songList, SongActionsController& controller,
                                              std::function<void(SongCreateOutcome)> showOutcome);

}  // namespace qzv::library::ui
