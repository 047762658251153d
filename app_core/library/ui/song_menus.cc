// The song screen's and set-list bar's pop-up menus, and the toolbar's add command.
#include "library/ui/song_menus.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include "core/completer.h"
#include "core/container.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/band_player.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/export_trash.h"
#include "core/seams.h"
#include "library/song_action_seams.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/song_details.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::library::ui {

namespace {

// Runs `fn` once the current frame is done (the menu has closed by then).
void afterFrame(std::function<void()> fn) {
  // The callback is moved into the closure, so what it captured lives until the idle source has
  // run; `connect_once` runs it a single time from the main loop, never inside the caller.
  Glib::signal_idle().connect_once([fn = std::move(fn)] { fn(); });
}

// Builds one row: the text and, when there is a hint, a second muted line that wraps. The widgets
// are managed, so the item owns its box and labels, and the menu it is appended to owns the item.
// `header` only mutes the text; whether the row can be chosen is left to the caller.
Gtk::MenuItem* textItem(const std::string& text, const std::optional<std::string>& hint, bool header) {
  auto* item = Gtk::make_managed<Gtk::MenuItem>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  if (header) label->get_style_context()->add_class("qzv-muted");
  box->pack_start(*label, Gtk::PACK_SHRINK);
  if (hint) {
    auto* second = Gtk::make_managed<Gtk::Label>(*hint);
    second->set_xalign(0);
    second->set_line_wrap(true);
    second->get_style_context()->add_class("qzv-muted");
    box->pack_start(*second, Gtk::PACK_SHRINK);
  }
  item->add(*box);
  // The item holds a box instead of a plain label, so its accessible name is given here by hand,
  // with the hint or an empty string beside it.
  widgets::setAccessible(*item, text, std::nullopt, hint.value_or(""));
  return item;
}

// Pops the menu up at `rect` of the widget's window and waits until it closes.
core::Task<void> popUp(Gtk::Widget& over, std::unique_ptr<Gtk::Menu> menu, Gdk::Rectangle rect) {
  core::Completer<void> closed;
  auto future = closed.future();
  // Connected before the menu is shown, so a menu that closes at once still completes the future.
  // The handler keeps its own copy of the completer.
  menu->signal_deactivate().connect([closed]() mutable { closed.complete(); });
  menu->attach_to_widget(over);
  menu->show_all();
  // Both anchors are north-west: the menu's top left corner goes to the rectangle's top left
  // corner, and the rectangle's size does not shift it.
  widgets::popUpMenuAtRect(*menu, over.get_window(), rect, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST);
  // GTK deactivates a menu before it activates the chosen item, so the item's handler may still be
  // due when this wait ends. Destroying the menu right here would take the item away first. It is
  // therefore handed to an idle callback, in a shared pointer because `std::function` needs a
  // closure that can be copied.
  co_await std::move(future);
  // The menu goes when its item's action has been scheduled.
  afterFrame([menu = std::shared_ptr<Gtk::Menu>(std::move(menu))] {});
}

}  // namespace

std::unique_ptr<Gtk::Menu> buildSnippetMenu(const Gtk::Widget& context, const std::vector<SnippetEntry>& entries,
                                            bool offerPin, std::function<void()> pin) {
  auto menu = std::make_unique<Gtk::Menu>();
  for (const auto& item : snippetMenuItems(entries, offerPin)) {
    switch (item.kind) {
      case SnippetMenuItem::Kind::pin: {
        auto* pinItem = textItem(std::string(l10n::BandSongViewMessages(*widgets::catalogOf(context)).pinToSidebar()),
                                 std::nullopt, false);
        // The row appears whenever the item list has a pin item; with an empty `pin` it simply
        // does nothing when chosen.
        pinItem->signal_activate().connect([pin] {
          if (pin) afterFrame(pin);
        });
        menu->append(*pinItem);
        break;
      }
      case SnippetMenuItem::Kind::divider:
        menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
        break;
      case SnippetMenuItem::Kind::header: {
        auto* header = textItem(item.text, std::nullopt, true);
        // Insensitive, so the heading can be read but not chosen.
        header->set_sensitive(false);
        menu->append(*header);
        break;
      }
      case SnippetMenuItem::Kind::entry: {
        auto* entry = textItem(item.text, item.hint, false);
        entry->set_sensitive(item.enabled);
        // `entryIndex` points back into `entries` and is used without a range check, so it must
        // come from this same list. The action is copied out, so the menu does not depend on the
        // vector after this function returns.
        auto action = entries[static_cast<std::size_t>(item.entryIndex)].action;
        entry->signal_activate().connect([action] { afterFrame(action); });
        menu->append(*entry);
        break;
      }
    }
  }
  return menu;
}

core::Task<void> showDirectiveSnippetMenu(Gtk::Widget& screen, std::optional<std::pair<double, double>> pointer,
                                          std::vector<SnippetEntry> entries, bool offerPin, std::function<void()> pin) {
  auto* layer = widgets::OverlayLayer::of(screen);
  // Without a realized overlay there is no window to place the menu in, and the task completes
  // with nothing shown.
  if (!layer || !layer->get_window()) co_return;
  const auto size = layer->get_allocation();
  if (size.get_width() <= 0 || size.get_height() <= 0) co_return;
  int ox = 0, oy = 0;
  layer->get_window()->get_origin(ox, oy);
  // An allocation is relative to the window it lies in, so it is added to the window's root
  // position: a window at (100, 50) and an allocation at (0, 40) give the global origin (100, 90),
  // comparable with the global pointer.
  ox += size.get_x();
  oy += size.get_y();
  const MenuAnchor a = snippetMenuAnchor(pointer, ox, oy, size.get_width(), size.get_height());
  auto menu = buildSnippetMenu(screen, entries, offerPin, std::move(pin));
  if (menu->get_children().empty()) co_return;
  // The anchor holds insets from the overlay's edges, and what remains is the rectangle. With a
  // width of 800, left 200 and right 500 it is 100 wide; if the insets use up the whole width, it
  // is still 1.
  const int width = std::max(1, static_cast<int>(size.get_width() - a.left - a.right));
  const int height = std::max(1, static_cast<int>(size.get_height() - a.top - a.bottom));
  // The rectangle is relative to the overlay's window, so the allocation's offset is added here
  // but not the window's root position.
  co_await popUp(*layer, std::move(menu),
                 Gdk::Rectangle(size.get_x() + static_cast<int>(a.left), size.get_y() + static_cast<int>(a.top),
                                width, height));
}

void pinDirectiveSidebar(settings::PreferencesNotifier& preferences) {
  // The write is started and not awaited, so the caller goes on before the preference is stored.
  core::spawn(preferences.set(&settings::AppPreferences::chordProInsertSidebarPinned, true), "pin the directive sidebar", "ui");
}

std::unique_ptr<Gtk::Menu> buildSetlistQuickMenu(const Gtk::Widget& context, const std::vector<QuickMenuItem>& items,
                                                 std::function<void(const QuickMenuItem&)> choose) {
  l10n::BandPlayerMessages text(*widgets::catalogOf(context));
  l10n::BandStartMessages band(*widgets::catalogOf(context));
  auto menu = std::make_unique<Gtk::Menu>();
  menu->set_size_request(240, -1);
  using Kind = QuickMenuItem::Kind;
  for (const auto& item : items) {
    Gtk::MenuItem* row = nullptr;
    switch (item.kind) {
      case Kind::currentHeading:
        row = textItem(std::string(text.currentSetlist()), std::nullopt, true);
        break;
      case Kind::switchHeading:
        row = textItem(std::string(text.switchSetlist()), std::nullopt, true);
        break;
      case Kind::noEntries:
        row = textItem(std::string(l10n::SongActionsMessages(*widgets::catalogOf(context)).setlistQuickMenuNoEntries()),
                       std::nullopt, true);
        break;
      case Kind::noOtherSetlists:
        row = textItem(std::string(text.noOtherSetlists()), std::nullopt, true);
        break;
      case Kind::divider:
        menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
        // `continue` skips the shared code after the switch, which dereferences `row`; a separator
        // leaves that null.
        continue;
      case Kind::entry:
        // The number comes first, then a check mark for the active entry or a note sign for the
        // others: number 3, active, title Intro reads "3 ✓ Intro".
        row = textItem(item.number + " " + (item.active ? "\u2713 " : "\u266A ") + item.title, std::nullopt, false);
        break;
      case Kind::setlist:
        row = textItem(item.title, item.bandSetlist ? std::optional<std::string>(band.bandLabel()) : std::nullopt,
                       false);
        break;
    }
    row->set_sensitive(item.selectable());
    // `choose` and the item are copied into both closures, since the handler runs after this
    // function has returned and the choice one idle pass later still.
    if (item.selectable()) row->signal_activate().connect([choose, item] { afterFrame([choose, item] { choose(item); }); });
    menu->append(*row);
  }
  return menu;
}

core::Task<void> showSetlistQuickMenu(Gtk::Widget& pressed, std::vector<QuickMenuItem> items,
                                      std::function<void(const QuickMenuItem&)> choose) {
  auto* layer = widgets::OverlayLayer::of(pressed);
  if (!layer || !layer->get_window()) co_return;
  int x = 0, y = 0;
  // Gives the top left corner of `pressed` in the overlay's coordinates. It fails when the two
  // widgets share no toplevel or are not realized, and then no menu opens.
  if (!pressed.translate_coordinates(*layer, 0, 0, x, y)) co_return;
  const auto size = layer->get_allocation();
  const MenuAnchor a = setlistQuickMenuAnchor(x, y, size.get_width(), size.get_height());
  auto menu = buildSetlistQuickMenu(pressed, items, std::move(choose));
  // The clamp yields 280, which replaces the 240 set by the builder and matches the width of the
  // rectangle below.
  menu->set_size_request(std::clamp(280, 240, 320), -1);
  co_await popUp(*layer, std::move(menu),
                 Gdk::Rectangle(size.get_x() + static_cast<int>(a.left), size.get_y() + static_cast<int>(a.top), 280, 1));
}

SetlistPositionChip::SetlistPositionChip(std::function<std::vector<QuickMenuItem>()> menuItems,
                                         std::function<void(const QuickMenuItem&)> choose)
    : menuItems_(std::move(menuItems)), choose_(std::move(choose)) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("qzv-setlist-position-chip");
  icon_.set_from_icon_name("view-list-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(14);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(text_, Gtk::PACK_SHRINK);
  box_.set_margin_start(2);
  box_.set_margin_end(2);
  add(box_);
  set_size_request(60, 26);
  signal_clicked().connect([this] { openSetlistPositionMenu(); });
  // Goes through the setter so that the tooltip and the accessible name exist before the first
  // real position arrives.
  setPositionText("\u2014");
  show_all_children();
}

void SetlistPositionChip::setPositionText(const std::string& text) {
  text_.set_text(text);
  const std::string tip(l10n::BandPlayerMessages(*widgets::catalogOf(*this)).switchSetlistTooltip());
  set_tooltip_text(tip);
  // The accessible name includes the position, so it is set again with each new text.
  widgets::setAccessible(*this, text + ", " + tip, ATK_ROLE_PUSH_BUTTON);
}

void SetlistPositionChip::openSetlistPositionMenu() {
  // GTK reports a width of 1 for a widget that has not been laid out, which is taken as not yet on
  // screen.
  if (!menuItems_ || get_allocated_width() <= 1) return;
  // The choice is acted on only while the chip is still shown.
  auto choose = [this, alive = std::weak_ptr<int>(alive_)](const QuickMenuItem& item) {
    // The token is tested before `choose_`, because that member is read through `this`. The choice
    // arrives in a later idle pass, when the chip may already be destroyed.
    if (!alive.expired() && choose_) choose_(item);
  };
  // `menuItems_` is called at each opening, so the menu shows the state of that moment.
  core::spawn(showSetlistQuickMenu(*this, menuItems_(), std::move(choose)), "set-list position menu", "setlist");
}

core::Task<void> runNewItemCommand(Gtk::Widget& toolbar, SongActionsController& controller, settings::TabType section,
                                   NewItemActions actions) {
  const auto& catalog = *widgets::catalogOf(toolbar);
  switch (section) {
    case settings::TabType::chords:
    case settings::TabType::setlists:
      co_return;
    case settings::TabType::bands:
      if (controller.receiveOnlyLocked()) {
        if (auto* layer = widgets::OverlayLayer::of(toolbar)) {
          // A message still showing is taken away first, so that repeated presses show this one at
          // once.
          layer->hideSnackBar();
          layer->showSnackBar({std::string(l10n::AccountDevicesMessages(catalog).receiveOnlyLockBand()),
                               std::chrono::milliseconds(4000), std::nullopt, {}});
        }
        co_return;
      }
      co_await core::seams().get<SongBands>().createBand(std::string(l10n::ExportTrashMessages(catalog).newBand()));
      co_return;
    case settings::TabType::songs:
    case settings::TabType::devices:
      co_await createSongFromTemplateAction(toolbar, controller, std::move(actions.showSongCreateOutcome));
      co_return;
  }
}

core::Task<void> createSongFromTemplateAction(Gtk::Widget& songList, SongActionsController& controller,
                                              std::function<void(SongCreateOutcome)> showOutcome) {
  const std::string title(l10n::CommonMessages(*widgets::catalogOf(songList)).newSongAction());
  const auto outcome = co_await controller.createSongFromTemplate(title);
  // The outcome is dropped if the list was hidden while the song was being created; the creation
  // itself is not undone. `songList` is read after the wait, so it must outlive the task.
  if (songList.get_mapped() && showOutcome) showOutcome(outcome);
}

}  // namespace qzv::library::ui
