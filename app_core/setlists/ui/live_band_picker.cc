// The band of a new live session, chosen from the live panel's start button.
#include "setlists/ui/live_band_picker.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menuitem.h>

#include <utility>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/menu_popup.h"

namespace qzv::setlists {
namespace {

constexpr int kItemHeight = 48;
constexpr int kIconSize = 16;
constexpr int kIconGap = 8;

Gtk::MenuItem* bandItem(const LiveBandChoice& band) {
  auto* item = Gtk::make_managed<Gtk::MenuItem>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, kIconGap);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_MENU);
  icon->set_pixel_size(kIconSize);
  auto* name = Gtk::make_managed<Gtk::Label>(band.name);
  name->set_single_line_mode(true);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_xalign(0);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  box->pack_start(*name, true, true);
  item->add(*box);
  item->set_size_request(-1, kItemHeight);
  widgets::setAccessible(*item, band.name, ATK_ROLE_MENU_ITEM);
  return item;
}

}  // namespace

Gtk::Menu* pickLiveSessionBand(Gtk::Widget& button, bool sessionRunningOrJoined,
                               const std::optional<std::string>& preselectedBandId,
                               const std::vector<LiveBandChoice>& eligible,
                               std::function<void(const std::string&)> start) {
  if (sessionRunningOrJoined) return nullptr;
  if (preselectedBandId) {
    start(*preselectedBandId);
    return nullptr;
  }
  if (eligible.empty()) return nullptr;
  auto* menu = Gtk::manage(new Gtk::Menu());
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(start));
  for (const auto& band : eligible) {
    auto* item = bandItem(band);
    item->signal_activate().connect([shared, id = band.id] { (*shared)(id); });
    menu->append(*item);
  }
  menu->attach_to_widget(button);
  menu->show_all();
  widgets::popUpMenuAtWidget(*menu, button, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST);
  return menu;
}

}  // namespace qzv::setlists
