// The set-list list's header controls: the view button, the band filter chip and its menu, the
// reset.
#include "setlists/ui/setlist_band_filter.h"

#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

#include "core/container.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/library_views.h"
#include "l10n/messages/song_appearance.h"
#include "setlists/band_setlist_data.h"
#include "settings/navigation_state.h"
#include "widgets/ui/menu_popup.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"

namespace qzv::setlists {

namespace {

core::Notifier<std::optional<std::string>>& chipBandFilter(core::Container& services) {
  return services.get<SetlistListState>().bandFilter;
}

}  // namespace

SetlistBandFilterChip::SetlistBandFilterChip(core::Container& services)
    : services_(services) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("qzv-band-filter-chip");
  icon_.set_from_icon_name("system-users-symbolic", Gtk::ICON_SIZE_MENU);
  icon_.set_pixel_size(13);
  arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
  arrow_.set_pixel_size(13);
  label_.set_max_width_chars(10);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_no_show_all(true);
  box_.pack_start(icon_, Gtk::PACK_SHRINK);
  box_.pack_start(label_, Gtk::PACK_SHRINK);
  box_.pack_start(arrow_, Gtk::PACK_SHRINK);
  add(box_);
  signal_clicked().connect([this] { showSetlistBandFilterMenu(); });
  bands_ = BandSetlistData(services_.get<database::LibraryDatabase>()).watchBands();
  watches_.push_back(bands_->notifier().watch([this](const auto&) { refresh(); }));
  watches_.push_back(chipBandFilter(services_).watch([this](const auto&) { refresh(); }));
  widgets::followLanguage(*this, [this] { refresh(); });
  show_all_children();
  refresh();
}

SetlistBandFilterChip::~SetlistBandFilterChip() {
}

std::vector<database::Band> SetlistBandFilterChip::activeBands() const {
  const auto rows = bands_->current();
  return rows ? activeBandsOf(*rows) : std::vector<database::Band>{};
}

std::vector<BandFilterMenuEntry> SetlistBandFilterChip::menuEntries() const {
  const l10n::FormatPanelMessages m(*widgets::catalogOf(*this));
  return setlistBandFilterMenu(activeBands(), chipBandFilter(services_).state(), std::string(m.allBandsFilter()),
                               std::string(m.personalSetlistsFilter()));
}

void SetlistBandFilterChip::chooseValue(const std::string& value) { chipBandFilter(services_).set(bandFilterFromChoice(value)); }

void SetlistBandFilterChip::refresh() {
  const l10n::FormatPanelMessages m(*widgets::catalogOf(*this));
  const l10n::SongAppearanceMessages a(*widgets::catalogOf(*this));
  const auto& filter = chipBandFilter(services_).state();
  const std::string label =
      setlistBandChipLabel(filter, activeBands(), std::string(m.allBandsFilter()), std::string(m.personalSetlistsFilter()));
  label_.set_text(label);
  label_.set_visible(filter.has_value());
  const std::string name = filter ? a.bandFilterLabel(label) : std::string(a.filterByBand());
  set_tooltip_text(name);
  widgets::setAccessible(*this, name, ATK_ROLE_PUSH_BUTTON);
  if (filter) {
    get_style_context()->add_class("suggested-action");
  } else {
    get_style_context()->remove_class("suggested-action");
  }
}

void SetlistBandFilterChip::showSetlistBandFilterMenu() {
  menu_ = std::make_unique<Gtk::Menu>();
  for (const auto& e : menuEntries()) {
    if (e.divider) {
      menu_->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
      continue;
    }
    auto* item = Gtk::make_managed<Gtk::MenuItem>((e.ticked ? "\u2713 " : "    ") + e.label);
    widgets::setAccessible(*item, e.label, std::nullopt, e.ticked ? "checked" : "");
    const std::string value = e.value;
    item->signal_activate().connect([this, value] { chooseValue(value); });
    menu_->append(*item);
  }
  menu_->show_all();
  widgets::popUpMenuAtWidget(*menu_, *this, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST);
}

SetlistHeaderControls::SetlistHeaderControls(core::Container& services)
    : widgets::WrapRow(6, 4), services_(services) {
  set_name("setlistHeaderControls");
  set_no_show_all(true);  // shown only while the set-lists section is
  viewIcon_.set_pixel_size(12);
  view_.set_image(viewIcon_);
  view_.set_relief(Gtk::RELIEF_NONE);
  view_.signal_clicked().connect([this] { services_.get<SetlistListState>().cycleView(); });
  auto* resetIcon = Gtk::make_managed<Gtk::Image>();
  resetIcon->set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_MENU);
  reset_.set_image(*resetIcon);
  reset_.set_relief(Gtk::RELIEF_NONE);
  reset_.signal_clicked().connect([this] { services_.get<SetlistListState>().resetFilters(); });
  packStart(view_);
  packStart(bandChip_);
  packEnd(reset_);
  auto& state = services_.get<SetlistListState>();
  for (auto* view : {&state.showArchived, &state.showDeleted})
    watches_.push_back(view->watch([this](const bool&) { refresh(); }));
  watches_.push_back(services_.get<settings::MainTabHolder>().watch([this](const auto&) { refresh(); }));
  widgets::followLanguage(*this, [this] { refresh(); });
  show_all_children();
  refresh();
}

SetlistHeaderControls::~SetlistHeaderControls() {
}

void SetlistHeaderControls::refresh() {
  set_visible(services_.get<settings::MainTabHolder>().state().tab == settings::TabType::setlists);
  const std::string resetName(l10n::LibraryViewsMessages(*widgets::catalogOf(*this)).clearSearchArchiveBandFilters());
  reset_.set_tooltip_text(resetName);
  widgets::setAccessible(reset_, resetName);
  const auto& state = services_.get<SetlistListState>();
  const bool deleted = state.showDeleted.state(), archived = state.showArchived.state();
  l10n::LibraryViewsMessages views(*widgets::catalogOf(*this));
  const std::string label(deleted ? views.deletedSetlists() : archived ? views.archivedSetlists() : views.currentSetlists());
  viewIcon_.set_from_icon_name(deleted ? "user-trash-symbolic" : "folder-symbolic", Gtk::ICON_SIZE_BUTTON);
  auto style = view_.get_style_context();
  style->remove_class("destructive-action");
  style->remove_class("suggested-action");
  if (deleted) style->add_class("destructive-action");
  if (archived) style->add_class("suggested-action");
  view_.set_tooltip_text(label);
  widgets::setAccessible(view_, label);
}

}  // namespace qzv::setlists
