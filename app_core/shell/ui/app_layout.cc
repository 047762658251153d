// The home screen's body: the library sidebar, the centre column and the split between them.
#include "shell/ui/app_layout.h"

#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/tour_anchor.h"

#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/format_panel.h"
#include "l10n/messages/help_fonts.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/root_shell.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/wifi_logging.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "shell/guarded_zone.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/symbolic_icon.h"
#include "widgets/ui/theme_service.h"

namespace qzv::shell {

using settings::TabType;

namespace {

// Builds the home screen around a few shared holders: the main tab, the sub-tabs, the feature
// flags, the preferences and the open and theater switches. A click on a tab goes through
// selectMainTab into the main tab's holder, and the tab bar, filter bar, sidebar and centre column
// follow that holder through watches instead of calling one another. The larger widgets register
// their watches in the constructor and then refresh themselves once for the starting state.
// Notebook code raises updating_ around its own page changes, so that only the user's clicks write
// to the holders. AppLayout owns the single sidebar and decides whether it stands inline, floats
// or is hidden.
settings::MainTabHolder& mainTab(core::Container& services) { return services.get<settings::MainTabHolder>(); }
settings::PreferencesNotifier& prefs(core::Container& services) { return services.get<settings::PreferencesNotifier>(); }
settings::PersistedFlags& flags(core::Container& services) { return services.get<settings::PersistedFlags>(); }

// An account is signed in and it is not anonymous.
bool realAccountSignedIn(core::Container& services) { return services.get<core::RealAccountSignedIn>().state(); }

// The tab's icon and label and the sidebar's bands header all take the answer from here, so they
// agree on the look for the same account and flag.
bool bandsPersonal(core::Container& services) {
  return bandsTabPersonal(realAccountSignedIn(services), flags(services).flag(settings::flagkeys::kBandsEnabled).value());
}

// The flags devicesCheck waits for. A device feature whose flag is not listed does not count
// there, and the check could leave the devices tab although that feature is on.
constexpr const char* kDeviceFlags[] = {settings::flagkeys::kMidiEnabled, settings::flagkeys::kFootswitchEnabled,
                                        settings::flagkeys::kDmxEnabled, settings::flagkeys::kOscEnabled};

// The tab's own width is not known while the bar is built: the icon takes its full size.
constexpr double kUnboundedTabWidth = 1e6;

// At most one check at a time: waits for the four toggles, then leaves devices when none is on.
bool devicesCheckRunning = false;

// Holds the container by reference across its waits, so the container has to outlive the task. The
// running flag goes up before the first wait; selectMainTab reads it and starts no second check
// meanwhile.
core::Task<void> devicesCheck(core::Container& services) {
  devicesCheckRunning = true;
  try {
    bool anyOn = false;
    // The co_await stands left of the || so that each flag is really loaded. The other way round,
    // the first flag that is on would skip the waits for the rest.
    for (const char* key : kDeviceFlags) anyOn = co_await flags(services).flag(key).loaded() || anyOn;
    // The tab is read only now, after the waits: the user may have gone to another section while
    // the flags loaded, and must not be pulled to the songs from there.
    if (mainTab(services).state().tab == TabType::devices && !anyOn) mainTab(services).selectSongsTabAfterDevicesUnavailable();
  } catch (...) {
    // A failed load ends the check; the next selection of devices tries again.
  }
  // Outside the try, so it is reached after a failure too. A flag left up would keep later
  // selections of devices from starting a check.
  devicesCheckRunning = false;
}

// A tab label: the icon, named by the section for the accessibility tree and the tooltip.
Gtk::Widget* tabLabel(const std::string& icon, const std::string& name, int size) {
  auto* face = Gtk::make_managed<widgets::TabFace>(icon, name, size);
  face->show();
  return face;
}

}  // namespace

// The free functions below serve callers outside the screens (the onboarding and its commands).
std::vector<TabType> currentVisibleMainTabs(core::Container& services) {
  return visibleMainTabs(realAccountSignedIn(services), flags(services).availability().state().anyDeviceFeatureEnabled);
}

// Sets the shared state first, then logs and stores the tab. The preference holds the enumerator's
// name as text, so renaming a TabType member changes what earlier stored values mean.
void selectMainTab(core::Container& services, TabType tab) {
  mainTab(services).selectTab(tab);
  diagnostics::logAdvanced("ui", "tab", {{"tab", std::string(core::enumName(tab))}});
  // Stored before the devices check starts: a check that leaves devices at once stores the songs
  // after it.
  runGuardedTask("store active main tab", prefs(services).set(&settings::AppPreferences::activeMainTab, std::string(core::enumName(tab))), "ui");
  // A selection made while a check is running needs none of its own: the running one looks at the
  // current tab when its loads are done.
  if (tab == TabType::devices && !devicesCheckRunning) core::spawn(devicesCheck(services), "devices check", "ui");
}

// `personal` matters for the bands tab only. The switch has no default, so the compiler can warn
// when a new tab has no icon; the return after it serves values outside the enumeration.
std::string sectionIconName(TabType tab, bool personal) {
  switch (tab) {
    case TabType::songs: return "audio-x-generic-symbolic";
    case TabType::chords: return "input-keyboard-symbolic";
    case TabType::setlists: return "view-list-symbolic";
    case TabType::bands: return personal ? "avatar-default-symbolic" : "system-users-symbolic";
    case TabType::devices: return "preferences-system-symbolic";
  }
  return {};
}

// The text comes from the catalogue of the given widget at the time of the call. Callers have to
// ask again after a language change, which they do through followLanguage.
std::string sectionLabel(const Gtk::Widget& context, TabType tab, bool personal) {
  const auto catalog = widgets::catalogOf(context);
  switch (tab) {
    case TabType::songs: return std::string(l10n::SongSettingsMessages(*catalog).songsLabel());
    case TabType::chords: return std::string(l10n::FormatPanelMessages(*catalog).chordsLabel());
    case TabType::setlists: return std::string(l10n::PaperMessages(*catalog).setlistsShortLabel());
    case TabType::bands:
      return personal ? std::string(l10n::BandStartMessages(*catalog).peopleLabel())
                      : std::string(l10n::FormatPanelMessages(*catalog).bandsLabel());
    case TabType::devices: return std::string(l10n::SetlistPanelMessages(*catalog).devicesTitle());
  }
  return {};
}

// --- MainTabBar -------------------------------------------------------------------------------

MainTabBar::MainTabBar(core::Container& services)
    : services_(services) {
  set_name("main-tab-bar");
  widgets::TourAnchor::attach(*this, widgets::TourAnchorId::tabBar);
  set_show_border(false);
  widgets::quietPageRemoval(*this);
  set_scrollable(false);
  get_style_context()->add_class("qzv-main-tabs");
  signal_switch_page().connect([this](Gtk::Widget*, guint index) {
    // GTK sends switch-page for changes made by code as well as by clicks. updating_ marks the
    // former. The index check covers a page that has no entry in tabs_ yet.
    if (updating_ || index >= tabs_.size()) return;
    selectMainTab(services_, tabs_[index]);
  });
  watches_.push_back(flags(services_).availability().watch([this](const settings::FeatureAvailability&) { rebuild(); }));
  watches_.push_back(
      flags(services_).flag(settings::flagkeys::kBandsEnabled).watch([this](const bool&) { rebuild(); }));
  // The bands tab shows while a real account is signed in.
  watches_.push_back(services_.get<core::RealAccountSignedIn>().watch([this](const bool&) { rebuild(); }));
  watches_.push_back(mainTab(services_).watch([this](const settings::MainTabState&) { showSelection(); }));
  // The rebuild reads the scale and the catalogue from the widget itself, so it is repeated once
  // the bar is realized.
  signal_realize().connect([this] { rebuild(); });
  widgets::followLanguage(*this, [this] { rebuild(); });
  rebuild();
}

MainTabBar::~MainTabBar() {
}

// Starts again from nothing instead of patching the old pages, so tabs_, pages_ and the notebook's
// pages keep the same order and length. A page index can then be used directly as an index into
// tabs_.
void MainTabBar::rebuild() {
  const auto wanted = currentVisibleMainTabs(services_);
  const bool personal = bandsPersonal(services_);
  // Removing pages and adding the first one both change the current page. Without this flag those
  // signals would select and store a tab nobody chose.
  updating_ = true;
  // The pages leave the notebook before pages_ destroys them.
  widgets::removeNotebookPages(*this);
  pages_.clear();
  tabs_ = wanted;
  const double scale = widgets::uiScaleOf(*this);
  for (TabType tab : tabs_) {
    auto page = std::make_unique<Gtk::Box>();
    // The page is an empty box without height. The notebook serves as a row of tabs only; the
    // sections themselves live in the sidebar and the centre column.
    page->set_size_request(-1, 0);
    const auto metrics = tabButtonMetrics(kUnboundedTabWidth, scale);
    auto* label = tabLabel(sectionIconName(tab, personal), sectionLabel(*this, tab, personal),
                           static_cast<int>(metrics.iconSize));
    append_page(*page, *label);
    // The guided tours point at the sections' tabs.
    if (tab == TabType::chords) widgets::TourAnchor::attach(*label, widgets::TourAnchorId::tabChords);
    if (tab == TabType::setlists) widgets::TourAnchor::attach(*label, widgets::TourAnchorId::tabSetlists);
    if (tab == TabType::bands) widgets::TourAnchor::attach(*label, widgets::TourAnchorId::tabBands);
    if (tab == TabType::devices) widgets::TourAnchor::attach(*label, widgets::TourAnchorId::tabDevices);
    child_property_tab_expand(*page) = true;
    // GTK's notebook refuses to switch to a page whose child is hidden, so each page is shown
    // before showSelection runs.
    page->show();
    pages_.push_back(std::move(page));
  }
  widgets::setAccessible(*this, std::string(l10n::RootShellMessages(*widgets::catalogOf(*this)).mainTabBarName()),
                         ATK_ROLE_PAGE_TAB_LIST);
  updating_ = false;
  // After the flag is lowered, since showSelection raises and lowers it itself and would end the
  // protection early if called inside.
  showSelection();
}

// The stored tab may have no page in the bar, for example devices with its features off; shownTab
// then picks the tab to show. The holder keeps its value, so the display falls back without
// overwriting the user's choice.
void MainTabBar::showSelection() {
  const TabType shown = shownTab(mainTab(services_).state().tab, tabs_);
  const auto it = std::find(tabs_.begin(), tabs_.end(), shown);
  if (it == tabs_.end()) return;
  const int index = static_cast<int>(it - tabs_.begin());
  if (get_current_page() == index) return;
  updating_ = true;
  set_current_page(index);
  updating_ = false;
}

// --- SubTabBar --------------------------------------------------------------------------------

SubTabBar::SubTabBar(core::Container& services, Kind kind) : services_(services), kind_(kind) {
  set_show_border(false);
  get_style_context()->add_class("qzv-sub-tabs");
  widgets::quietPageRemoval(*this);
  // shown_ holds the enum value of each page, because a sub-tab that is not available has no page
  // and the page index says nothing by itself. If the first two device sub-tabs are missing, page
  // 0 stands for dmx, and shown_[0] gives that value.
  signal_switch_page().connect([this](Gtk::Widget*, guint index) {
    if (updating_ || index >= shown_.size()) return;
    auto& c = services_;
    if (kind_ == Kind::devices) {
      c.get<settings::DevicesSubTabHolder>().set(static_cast<settings::DevicesSubTab>(shown_[index]));
    } else {
      c.get<settings::BandsSubTabHolder>().set(static_cast<settings::BandsSubTab>(shown_[index]));
    }
  });
  auto& c = services_;
  watches_.push_back(flags(services_).availability().watch([this](const settings::FeatureAvailability&) { rebuild(); }));
  if (kind_ == Kind::devices) {
    watches_.push_back(c.get<settings::DevicesSubTabHolder>().watch(
        [this](const settings::DevicesSubTab& tab) { showSelection(static_cast<int>(tab)); }));
  } else {
    watches_.push_back(c.get<settings::BandsSubTabHolder>().watch(
        [this](const settings::BandsSubTab& tab) { showSelection(static_cast<int>(tab)); }));
  }
  widgets::followLanguage(*this, [this] { rebuild(); });
  rebuild();
}

SubTabBar::~SubTabBar() {
}

// Takes the enum value as an int so that one method serves both kinds. A value without a page
// leaves the selection alone.
void SubTabBar::showSelection(int value) {
  const auto it = std::find(shown_.begin(), shown_.end(), value);
  if (it == shown_.end()) return;
  const int index = static_cast<int>(it - shown_.begin());
  if (get_current_page() == index) return;
  updating_ = true;
  set_current_page(index);
  updating_ = false;
}

void SubTabBar::rebuild() {
  auto& c = services_;
  const auto catalog = widgets::catalogOf(*this);
  const auto a = flags(services_).availability().state();
  updating_ = true;
  widgets::removeNotebookPages(*this);
  pages_.clear();
  shown_.clear();
  // Stays 0 when the current sub-tab is not among those added, so the first page is shown. The
  // holder is not changed by this.
  int selected = 0;
  auto add = [&](int value, const std::string& icon, const std::string& name, bool isSelected) {
    auto page = std::make_unique<Gtk::Box>();
    append_page(*page, *tabLabel(icon, name, 16));
    child_property_tab_expand(*page) = true;
    page->show();
    // Taken before the push, while the size still equals the new page's index: for the third page
    // added, shown_ has two entries and the index is 2.
    if (isSelected) selected = static_cast<int>(shown_.size());
    shown_.push_back(value);
    pages_.push_back(std::move(page));
  };
  if (kind_ == Kind::devices) {
    const auto current = c.get<settings::DevicesSubTabHolder>().state();
    const l10n::WifiLoggingMessages logs(*catalog);
    const std::pair<settings::DevicesSubTab, std::pair<const char*, std::string>> subs[] = {
        {settings::DevicesSubTab::midi, {"audio-card-symbolic", std::string(logs.logAreaMidi())}},
        {settings::DevicesSubTab::controls,
         {"input-gaming-symbolic", std::string(l10n::SongSettingsMessages(*catalog).controlsLabel())}},
        {settings::DevicesSubTab::dmx, {"display-brightness-symbolic", std::string(logs.logAreaDmx())}},
        {settings::DevicesSubTab::osc, {"network-wired-symbolic", std::string(logs.logAreaOsc())}},
    };
    for (const auto& [sub, look] : subs) {
      if (settings::devicesSubTabAvailable(sub, a)) add(static_cast<int>(sub), look.first, look.second, sub == current);
    }
  } else {
    const auto current = c.get<settings::BandsSubTabHolder>().state();
    add(static_cast<int>(settings::BandsSubTab::bands), "system-users-symbolic",
        std::string(l10n::FormatPanelMessages(*catalog).bandsLabel()), current == settings::BandsSubTab::bands);
    add(static_cast<int>(settings::BandsSubTab::people), "avatar-default-symbolic",
        std::string(l10n::BandStartMessages(*catalog).peopleLabel()), current == settings::BandsSubTab::people);
  }
  widgets::setAccessible(*this, kind_ == Kind::devices ? sectionLabel(*this, TabType::devices, false)
                                                       : sectionLabel(*this, TabType::bands, false),
                         ATK_ROLE_PAGE_TAB_LIST);
  // Still under updating_, so restoring the selection is not taken for a click. An empty bar has
  // no page to select.
  if (!shown_.empty()) set_current_page(selected);
  updating_ = false;
}

// --- Filter bar and section header ------------------------------------------------------------

namespace {
// The bar clearSidebarSearch works on, the last one constructed. It is a plain pointer that owns
// nothing; the bar's destructor resets it.
SidebarFilterBar* liveFilterBar = nullptr;
}

// Does nothing while no filter bar exists. Clearing goes through the field's own text, so whoever
// listens to the field sees the empty search as well.
void clearSidebarSearch() {
  if (liveFilterBar) liveFilterBar->field().set_text("");
}

SidebarFilterBar::SidebarFilterBar(core::Container& services) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), services_(services), controls_(Gtk::ORIENTATION_VERTICAL, 2) {
  set_name("manual.filterBar");
  widgets::setFocusLabel(field_, widgets::focuslabels::kSidebarFilterSearch);
  // The search row lies 4 x S below the header's top: the gap it registers.
  const auto placeSearchRow = [this] { set_margin_top(static_cast<int>(std::lround(4 * widgets::uiScaleOf(*this)))); };
  // At a scale of 1.25 the margin is 5 pixels. A change of scale comes with a style update, which
  // sets it again.
  placeSearchRow();
  signal_style_updated().connect(placeSearchRow);
  set_margin_bottom(6);
  set_margin_start(6);
  set_margin_end(6);
  // The field's height is only known from its layout, so each layout reports it. registerSearchRow
  // asks for a new layout only when something changed, which keeps this from running in circles.
  fieldLaidOut_ = field_.signal_size_allocate().connect([this](Gtk::Allocation&) { registerSearchRow(); });
  // Given less height than its rows need at this width (a container above kept a height it had
  // measured at this width before the rows changed): asks its containers to measure again.
  laidOut_ = signal_size_allocate().connect([this](Gtk::Allocation& a) {
    const Gtk::Widget* host = get_parent();
    int minimum = 0, natural = 0;
    // GTK counts the margins in a widget's preferred size but leaves them out of its allocation,
    // so the side margins are added back to the width before asking.
    get_preferred_height_for_width(a.get_width() + get_margin_start() + get_margin_end(), minimum, natural);
    // The parent's height has room for the margins, the bar's own height does not. With a minimum
    // of 60 and margins of 5 and 6, the need is 60 against the parent and 49 against the bar
    // itself.
    const int needed = minimum - (host ? 0 : get_margin_top() + get_margin_bottom());
    if (needed <= (host ? host->get_allocated_height() : a.get_height())) {
      shortfall_ = 0;
      return;
    }
    if (needed == shortfall_ || remeasure_.connected()) return;  // asked once for this height
    shortfall_ = needed;
    // A resize cannot be asked for reliably in the middle of an allocation, so it waits for the
    // idle loop. Returning false makes it run once, and the connection tells the check above that
    // a request is still pending.
    remeasure_ = Glib::signal_idle().connect([this] {
      queue_resize();
      return false;
    });
  });
  moved_ = signal_hierarchy_changed().connect([this](Gtk::Widget*) { registerSearchRow(); });
  // The field narrows with the sidebar (GTK's entries ask for 150 pixels otherwise).
  field_.set_width_chars(1);
  pack_start(field_, false, false);
  pack_start(controls_, false, false);
  widgets::TourAnchor::attach(field_, widgets::TourAnchorId::songSearchField);
  widgets::TourAnchor::attach(controls_, widgets::TourAnchorId::tagFilterChips);
  liveFilterBar = this;
  auto& c = services_;
  // A search belongs to one section, so changing the main tab empties it. A change between the
  // bands sub-tabs only decides whether the field shows.
  watches_.push_back(mainTab(services_).watch([this](const settings::MainTabState&) {
    clearSidebarSearch();
    relabel();
    followSection();
  }));
  watches_.push_back(c.get<settings::BandsSubTabHolder>().watch([this](const auto&) { followSection(); }));
  // showSection calls show_all on the bar each time it moves it. Without this the hidden field
  // would come back on the people sub-tab.
  field_.set_no_show_all(true);  // followSection decides
  field_.show();
  followSection();
  watches_.push_back(c.get<commands::CommandRegistry>().attach(commands::CommandId::focusLibrarySearch, [this](std::string_view) {
    // After the frame, while the bar still stands: focus and select the whole text.
    lifetime_.spawn(
        [](SidebarFilterBar* bar) -> core::Task<void> {
          // The bar comes in as a parameter, which is copied into the coroutine's frame. A capture
          // would live in the lambda object, and that is gone once the task has been created.
          co_await core::sleepFor(std::chrono::milliseconds(0));
          bar->field_.grab_focus();
          bar->field_.select_region(0, -1);
        }(this),
        "library search focus", "ui");
  }));
  widgets::followLanguage(*this, [this] { relabel(); });
  relabel();
}

// The handlers hold `this`, so they are cut before the members go, including an idle request that
// may still be waiting.
SidebarFilterBar::~SidebarFilterBar() {
  laidOut_.disconnect();
  remeasure_.disconnect();
  stopRegisteringSearchRow();
  // Only when the pointer still means this bar: a newer one may have taken its place before this
  // one is destroyed.
  if (liveFilterBar == this) liveFilterBar = nullptr;
}

// Can be called twice: the second time nothing is connected or registered any more. SidebarFrame
// calls it early, and this bar's destructor calls it again.
void SidebarFilterBar::stopRegisteringSearchRow() {
  fieldLaidOut_.disconnect();
  moved_.disconnect();
  if (registeredWith_) registeredWith_->unregisterSearchRow(&field_);
  registeredWith_ = nullptr;
  registeredToolbars_ = nullptr;
}

// Finds the nearest floating toolbars above the bar and tells their controller the field's height
// and gap. The bar moves between sections, so the former holder is told to forget the row first.
// In the bands section no holder is found and nothing is registered.
void SidebarFilterBar::registerSearchRow() {
  FloatingToolbars* holder = nullptr;
  for (Gtk::Widget* w = get_parent(); w && !holder; w = w->get_parent()) holder = dynamic_cast<FloatingToolbars*>(w);
  FloatingToolbarsController* controller = holder ? &holder->controller() : nullptr;
  if (registeredWith_ && registeredWith_ != controller) {
    registeredWith_->unregisterSearchRow(&field_);
    if (registeredToolbars_) registeredToolbars_->queue_resize();
  }
  // Remembered before the early returns below, so that a later move or the destructor knows which
  // controller to leave.
  registeredWith_ = controller;
  registeredToolbars_ = holder;
  if (!controller) return;
  const double height = field_.get_visible() ? field_.get_allocated_height() : 0;
  const double gap = get_margin_top();
  if (height <= 1) return;  // not laid out yet: the next layout registers it
  // Compared before registering, which replaces the old values. Asking for a resize each time
  // would start another layout, which registers again, and so on.
  const bool changed = controller->searchRowHeight() != height || controller->searchRowGap() != gap;
  controller->registerSearchRow(&field_, height, gap);
  if (changed) holder->queue_resize();
}

// The people sub-tab has no search field. A hidden field gets no layout that could report its
// going, so its row is taken out of the controller here.
void SidebarFilterBar::followSection() {
  const bool shown = !(mainTab(services_).state().tab == TabType::bands &&
                       services_.get<settings::BandsSubTabHolder>().state() == settings::BandsSubTab::people);
  if (field_.get_visible() == shown) return;
  field_.set_visible(shown);
  if (!shown && registeredWith_) {
    registeredWith_->unregisterSearchRow(&field_);
    if (registeredToolbars_) registeredToolbars_->queue_resize();
  }
}

void SidebarFilterBar::relabel() {
  const l10n::RootShellMessages m(*widgets::catalogOf(*this));
  switch (mainTab(services_).state().tab) {
    case TabType::setlists: field_.set_placeholder_text(std::string(m.sidebarSearchSetlistsHint())); break;
    case TabType::bands: field_.set_placeholder_text(std::string(m.sidebarSearchBandsHint())); break;
    default: field_.set_placeholder_text(std::string(m.sidebarSearchSongsHint())); break;
  }
  // The field has no label of its own, so the hint also serves as its accessible name and changes
  // with it.
  widgets::setAccessible(field_, std::string(field_.get_placeholder_text()));
}

SidebarSectionHeader::SidebarSectionHeader(core::Container& services, TabType tab, bool personal)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), services_(services), tab_(tab), personal_(personal) {
  set_border_width(6);
  icon_.set_pixel_size(12);
  setPersonal(personal);
  // Reads the member and not the constructor's argument, so a language change after setPersonal
  // still gives the right label.
  widgets::followLanguage(*this, [this] { widgets::setBoldText(label_, sectionLabel(*this, tab_, personal_)); });
  label_.set_line_wrap(true);
  label_.set_lines(3);
  label_.set_xalign(0);
  pack_start(icon_, false, false);
  pack_start(label_, true, true);
  get_style_context()->add_class("qzv-section-header");
}

void SidebarSectionHeader::setPersonal(bool personal) {
  personal_ = personal;
  icon_.set_from_icon_name(sectionIconName(tab_, personal), Gtk::ICON_SIZE_MENU);
  widgets::setBoldText(label_, sectionLabel(*this, tab_, personal));
}

// --- Floating toolbars ------------------------------------------------------------------------

FloatingToolbars::FloatingToolbars(core::Container& services, Gtk::Widget& top, Gtk::Widget& header, Gtk::Widget& body,
                                   FloatingToolbarsParams params)
    : services_(services), params_(params) {
  // The order of the three add calls matters: children_[0] is the top, [1] the header in its grab
  // area, [2] the body. Drawing, measuring and layout use these positions.
  add(top);
  // Vertical drags on the header slide it while it may collapse; its controls still get their
  // clicks (the grab area lies below them).
  auto* grab = Gtk::make_managed<Gtk::EventBox>();
  grab->set_visible_window(false);
  grab->set_above_child(false);
  grab->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  grab->add(header);
  grab->signal_button_press_event().connect([this](GdkEventButton* e) {
    // Root coordinates, because the header moves under the pointer during the drag; a position
    // relative to it would shift with every step. Returning false lets the press go on to other
    // handlers.
    dragY_ = e->y_root;
    return false;
  });
  grab->signal_motion_notify_event().connect([this](GdkEventMotion* e) {
    if (controller_.extent() <= 0) return false;
    // Only the distance since the last event is handed over: from 300 to 290 gives -10, which
    // hides the header further. dragY_ then moves on to the new position.
    controller_.consume(e->y_root - dragY_);
    dragY_ = e->y_root;
    return true;
  });
  grab->show();
  add(*grab);
  add(body);
  // The offset has no effect by itself: the new layout pass computes the three rectangles from it.
  controller_.signalOffsetChanged().connect([this] { queue_resize(); });
  // The body's scrolls go through the header first: a controller that sees each scroll before
  // the widgets under the pointer lets the header take its part, then hands the body only the rest.
  body.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  scroll_ = gtk_event_controller_scroll_new(body.gobj(), GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  gtk_event_controller_set_propagation_phase(scroll_, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll_, "scroll", G_CALLBACK(+[](GtkEventControllerScroll*, double, double dy, gpointer self) {
                     static_cast<FloatingToolbars*>(self)->scrollBody(dy);
                   }),
                   this);
  // A touchpad's end of scrolling moves nothing but tells the list to glide on: handed on as it is.
  g_signal_connect(scroll_, "scroll-end", G_CALLBACK(+[](GtkEventControllerScroll*, gpointer) {
                     // GTK returns a copy of the current event, which has to be freed here.
                     GdkEvent* event = gtk_get_current_event();
                     if (!event) return;
                     if (GtkWidget* target = gtk_get_event_widget(event); target && gdk_event_is_scroll_stop_event(event))
                       gtk_propagate_event(target, event);
                     gdk_event_free(event);
                   }),
                   nullptr);
}

FloatingToolbars::~FloatingToolbars() {
  // In GTK 3 the widget does not own a controller created for it, so the reference from its
  // creation is dropped here.
  if (scroll_) g_object_unref(scroll_);
}

// Splits one scroll between the header and the body. With dy = 1 the step is 40; if the header can
// take only 10 of it, consume returns -30, so left is -30 / -40 = 0.75 and the body gets a scroll
// of 0.75. When the header takes it all, left is 0 and the body gets nothing.
void FloatingToolbars::scrollBody(double dy) {
  GdkEvent* event = gtk_get_current_event();
  if (!event) return;
  // A scroll down (content moving up) hides the header first: a negative delta for it.
  const double step = dy * 40;
  const double rest = step != 0 && controller_.extent() > 0 ? controller_.consume(-step) : -step;
  // A purely sideways scroll has a step of 0. It goes on whole, and the division by zero is
  // avoided.
  const double left = step == 0 ? 1.0 : rest / -step;  // the part of the scroll the body still gets
  if (left > 0) {
    if (left < 1) {
      // Only the rest: as a smooth scroll of that part of the step.
      event->scroll.direction = GDK_SCROLL_SMOOTH;
      // The event is a copy, so it can be changed freely. A partial vertical scroll carries no
      // sideways part.
      event->scroll.delta_x = 0;
      event->scroll.delta_y = dy * left;
    }
    // Propagating goes from the target upwards without the capture phase, so the event does not
    // come back to this controller.
    if (GtkWidget* target = gtk_get_event_widget(event)) gtk_propagate_event(target, event);
  }
  gdk_event_free(event);
}

void FloatingToolbars::setParams(FloatingToolbarsParams params) {
  if (params.minBodyHeight == params_.minBodyHeight && params.searchRowThreshold == params_.searchRowThreshold &&
      params.collapsible == params_.collapsible)
    return;
  params_ = params;
  queue_resize();
}

// The header is drawn only above the body's top edge, so a header that has slid partly away does
// not show through the body. The clamp keeps the clip inside the widget. With fewer than three
// children there is no layout to go by, and the base class draws.
bool FloatingToolbars::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (children_.size() < 3) return RuleContainer::on_draw(cr);
  propagate_draw(*children_[0], cr);
  cr->save();
  cr->rectangle(0, 0, get_allocated_width(), std::clamp(last_.body.y, 0.0, static_cast<double>(get_allocated_height())));
  cr->clip();
  propagate_draw(*children_[1], cr);
  cr->restore();
  propagate_draw(*children_[2], cr);
  return false;
}

void FloatingToolbars::get_preferred_width_vfunc(int& minimum, int& natural) const {
  widestChild(children_, minimum, natural);
}

// The loop stops before the last child: the body counts with its minimum height and not with its
// content. With a top of 30, a header of 40 and a body minimum of 84, the natural height is 154
// and the minimum 84.
void FloatingToolbars::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  for (std::size_t i = 0; i + 1 < children_.size(); ++i) {
    int m = 0, n = 0;
    if (children_[i]->get_visible()) children_[i]->get_preferred_height_for_width(width, m, n);
    natural += n;
  }
  minimum = static_cast<int>(params_.minBodyHeight);
  natural += static_cast<int>(params_.minBodyHeight);
}

void FloatingToolbars::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (children_.size() < 3) return;
  const double w = allocation.get_width();
  auto heightOf = [w](Gtk::Widget* c) {
    if (!c->get_visible()) return 0.0;
    int m = 0, n = 0;
    c->get_preferred_height_for_width(std::max(1, static_cast<int>(w)), m, n);
    return static_cast<double>(n);
  };
  const auto r = floatingToolbarsLayout(controller_, params_, w, allocation.get_height(), heightOf(children_[0]),
                                        heightOf(children_[1]));
  // Kept for on_draw, which clips the header at the body's edge from this same layout.
  last_ = r;
  place(*children_[0], allocation, r.top);
  place(*children_[1], allocation, r.header);
  place(*children_[2], allocation, r.body);
}

// --- SidebarFrame -----------------------------------------------------------------------------

namespace {
bool isTextField(Gtk::Widget* w) { return w && (GTK_IS_EDITABLE(w->gobj()) || GTK_IS_TEXT_VIEW(w->gobj())); }
}  // namespace

SidebarFrame::SidebarFrame(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      songSettingsSlot_(Gtk::ORIENTATION_VERTICAL),
      memberSlot_(Gtk::ORIENTATION_VERTICAL) {
  set_name("sidebar");
  get_style_context()->add_class("qzv-sidebar");
  const auto name = [this] {
    widgets::setAccessible(*this, std::string(l10n::RootShellMessages(*widgets::catalogOf(*this)).librarySidebarName()),
                           ATK_ROLE_PANEL);
  };
  name();
  widgets::followLanguage(*this, name);
  pack_start(tabBar_, false, false);
  sections_.set_vexpand(true);
  // Each section asks for its own width: a wide one does not widen the sidebar for the others.
  sections_.set_hhomogeneous(false);
  pack_start(sections_, true, true);
  auto box = [] { return Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL); };
  // Each tab gets a slot, where setSectionContent puts its content later, and a host for the one
  // filter bar, which showSection moves about. The switch then places them in the frame that
  // section needs.
  for (TabType tab : core::enumMembers<TabType>()) {
    auto* slot = box();
    slot->set_vexpand(true);
    slots_[tab] = slot;
    auto* filterHost = box();
    filterHosts_[tab] = filterHost;
    Gtk::Widget* section = nullptr;
    switch (tab) {
      case TabType::songs: {
        checklist_ = Gtk::make_managed<ChecklistSlot>(services_, *slot);
        songsSplit_ = Gtk::make_managed<SongsSplit>(services_, *checklist_, songSettingsSlot_);
        songsSplit_->setSettingsShown(false);
        songsSplit_->signalModeChanged().connect([this] { applyToolbarParams(); });
        // The songs have no section header, but the toolbars expect three children in fixed
        // places, so an empty box stands in for the top.
        songsToolbars_ = Gtk::make_managed<FloatingToolbars>(services_, *box(), *filterHost, *songsSplit_, FloatingToolbarsParams{});
        section = songsToolbars_;
        break;
      }
      case TabType::setlists: {
        setlistsToolbars_ = Gtk::make_managed<FloatingToolbars>(
            services_,
            *Gtk::make_managed<SidebarSectionHeader>(services_, tab, false), *filterHost, *slot, FloatingToolbarsParams{});
        section = setlistsToolbars_;
        break;
      }
      case TabType::chords: section = slot; break;
      case TabType::bands: {
        auto* column = box();
        bandsHeader_ = Gtk::make_managed<SidebarSectionHeader>(services_, tab, bandsPersonal(services_));
        column->pack_start(*bandsHeader_, false, false);
        bandsTabs_ = Gtk::make_managed<SubTabBar>(services_, SubTabBar::Kind::bands);
        column->pack_start(*bandsTabs_, false, false);
        column->pack_start(*filterHost, false, false);
        bandsSplit_ = Gtk::make_managed<BandsSplit>(*slot, memberSlot_);
        column->pack_start(*bandsSplit_, true, true);
        section = column;
        break;
      }
      case TabType::devices: {
        auto* column = box();
        column->pack_start(*Gtk::make_managed<SidebarSectionHeader>(services_, tab, false), false, false);
        devicesTabs_ = Gtk::make_managed<SubTabBar>(services_, SubTabBar::Kind::devices);
        column->pack_start(*devicesTabs_, false, false);
        column->pack_start(*slot, true, true);
        section = column;
        break;
      }
    }
    // The stack page is named after the enumerator; showSection finds it by that same name.
    sections_.add(*section, std::string(core::enumName(tab)));
  }
  watches_.push_back(mainTab(services_).watch([this](const settings::MainTabState&) { showSection(); }));
  watches_.push_back(services_.get<core::RealAccountSignedIn>().watch([this](const bool&) {
    bandsHeader_->setPersonal(bandsPersonal(services_));
    showSection();
  }));
  // The list area's text focus: recomputed on every focus change of the window.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // Until the sidebar is in a window, the top-level is no Gtk::Window and there is nothing to
    // connect. Later moves between the inline slot and the floating panel fire this signal again,
    // and the check on focus_ keeps the handler from being connected twice.
    if (!window || focus_.connected()) return;
    focus_ = window->signal_set_focus().connect([this](Gtk::Widget* focus) { focusChanged(focus); });
  });
  show_all_children();
  // The parameters scale with the UI: a new scale renews the style sheet, and they follow it.
  signal_style_updated().connect([this] { applyToolbarParams(); });
  applyToolbarParams();
  showSection();
}

SidebarFrame::~SidebarFrame() {
  focus_.disconnect();
  // Done in the destructor's body, while the toolbars and their controllers the bar is registered
  // with still exist.
  filterBar_.stopRegisteringSearchRow();
}

void SidebarFrame::fill(Gtk::Box& slot, Gtk::Widget& content) {
  for (auto* c : slot.get_children()) slot.remove(*c);
  slot.pack_start(content, true, true);
  content.show();
}

void SidebarFrame::setSectionContent(TabType tab, Gtk::Widget& content) {
  // Drops a builder still waiting for this section; otherwise it would replace the given content
  // when the section is next shown.
  unbuilt_.erase(tab);
  fill(*slots_.at(tab), content);
}

// The builder runs at once if its section is the one on show, else the first time that section is
// shown.
void SidebarFrame::setSectionContent(TabType tab, std::function<Gtk::Widget*()> build) {
  unbuilt_[tab] = std::move(build);
  showSection();
}

// Null means no song settings: the slot is emptied and the split hides that part. Otherwise the
// pane is in its slot before the split shows it.
void SidebarFrame::setSongSettingsPane(Gtk::Widget* pane) {
  if (pane) {
    fill(songSettingsSlot_, *pane);
  } else {
    for (auto* c : songSettingsSlot_.get_children()) songSettingsSlot_.remove(*c);
  }
  songsSplit_->setSettingsShown(pane != nullptr);
}

void SidebarFrame::setMemberPane(Gtk::Widget& pane) { fill(memberSlot_, pane); }

void SidebarFrame::focusChanged(Gtk::Widget* focus) {
  // True only for a text field inside the sidebar but outside the song's settings. Without any
  // focus the first test is already false, so the null pointer is not followed.
  const bool flag = isTextField(focus) && focus->is_ancestor(*this) &&
                    !(focus->is_ancestor(songSettingsSlot_) || focus == &songSettingsSlot_);
  if (flag == listTextFocus_) return;
  listTextFocus_ = flag;
  songsSplit_->setListTextFocus(flag);
  applyToolbarParams();
}

void SidebarFrame::applyToolbarParams() {
  const double s = widgets::uiScaleOf(*this);
  const bool withSong = songsSplit_->settingsShown();
  const bool settingsMode = withSong && songsSplit_->mode() == SidebarSplitMax::settings;
  // The header takes no height while the song's settings fill the pane.
  filterHosts_.at(TabType::songs)->set_visible(!settingsMode);
  // At a scale of 1 the first two values are 165 and 84 with a song's settings open, and 84 and 84
  // without; at 1.25 they are 186 and 105, or 105 twice. The last value is on only while a text
  // field of the list has the focus and the settings do not fill the pane.
  songsToolbars_->setParams(withSong ? FloatingToolbarsParams{80 + 84 * s + 1, 84 * s, listTextFocus_ && !settingsMode}
                                     : FloatingToolbarsParams{84 * s, 84 * s, listTextFocus_});
  setlistsToolbars_->setParams({84 * s, 84 * s, listTextFocus_});
}

void SidebarFrame::showSection() {
  const TabType tab = shownTab(mainTab(services_).state().tab, currentVisibleMainTabs(services_));
  // The filter bar moves to the section that shows one.
  if (auto* parent = filterBar_.get_parent()) parent->remove(filterBar_);
  if (tab == TabType::songs || tab == TabType::setlists || tab == TabType::bands) {
    filterHosts_.at(tab)->pack_start(filterBar_, false, false);
    filterBar_.show_all();
  }
  if (auto it = unbuilt_.find(tab); it != unbuilt_.end()) {
    // Taken out of the map before it is called, so a builder that leads back to this method is not
    // run a second time. If it returns null, the slot stays as it is and the builder is not tried
    // again.
    const auto build = std::move(it->second);
    unbuilt_.erase(it);
    if (auto* content = build()) fill(*slots_.at(tab), *content);
  }
  sections_.set_visible_child(std::string(core::enumName(tab)));
}

// --- CenterTabSwitch --------------------------------------------------------------------------

namespace {

// The centre column's page of a tab, and the pair's slot of the song screen or the chords tab.
std::size_t centerPageOf(TabType tab) {
  // Songs and chords share page 0, which holds the pair; pairSlotOf then tells the two apart.
  switch (tab) {
    case TabType::setlists: return 1;
    case TabType::bands: return 2;
    case TabType::devices: return 3;
    default: return 0;
  }
}
std::size_t pairSlotOf(TabType tab) { return tab == TabType::chords ? 1 : 0; }

}  // namespace

CenterTabSwitch::CenterTabSwitch(core::Container& services) : services_(services), songsSlot_(Gtk::ORIENTATION_VERTICAL) {
  set_name("center.songsOrChords");
  songsSlot_.pack_start(setlistBarSlot_, false, false);
  // The song screen's column is there from the start (the screen is made with the root); the
  // chords tab and the other pages come when first shown.
  pair_.setPage(0, songsSlot_);
  pages_.setPage(0, pair_);
  pages_.set_hexpand(true);
  pages_.set_vexpand(true);
  add(pages_);

  libraryToggle_.add(libraryToggleIcon_);
  libraryToggle_.set_relief(Gtk::RELIEF_NONE);
  libraryToggle_.set_size_request(26, 26);
  libraryToggle_.set_halign(Gtk::ALIGN_START);
  libraryToggle_.set_valign(Gtk::ALIGN_END);
  libraryToggle_.set_margin_start(14);
  libraryToggle_.set_margin_bottom(14);
  // Its round face, faint glyph and brightening under the pointer are the theme's (the
  // qzv-library-toggle rule): the face hides what scrolls under it.
  libraryToggle_.get_style_context()->add_class("qzv-library-toggle");
  libraryToggle_.signal_clicked().connect([this] { services_.get<core::SidebarOpen>().toggle(); });
  add_overlay(libraryToggle_);
  // On stage the song's zoom and margin controls and its page bar lie in a row of their own below
  // the song, never over it: no lyric line passes under them. The row keeps its height while the
  // controls come and go with playback, so the song does not move when it starts or stops.
  stageRow_.set_size_request(-1, kStageRowHeight);
  // show_all_children further down would otherwise show the row and its slots. relabel alone
  // decides about them.
  stageRow_.set_no_show_all(true);
  zoomSlot_.set_halign(Gtk::ALIGN_START);
  zoomSlot_.set_valign(Gtk::ALIGN_CENTER);
  zoomSlot_.set_margin_start(14);
  zoomSlot_.set_no_show_all(true);
  stageRow_.pack_start(zoomSlot_, false, false);
  pageBarSlot_.set_halign(Gtk::ALIGN_CENTER);
  pageBarSlot_.set_valign(Gtk::ALIGN_CENTER);
  pageBarSlot_.set_no_show_all(true);
  stageRow_.set_center_widget(pageBarSlot_);
  // Packed from the end, so the row stays at the bottom although the song screen is added later.
  songsSlot_.pack_end(stageRow_, false, false);

  auto& c = services_;
  watches_.push_back(mainTab(services_).watch([this](const settings::MainTabState&) { showTab(); }));
  watches_.push_back(c.get<core::SidebarOpen>().watch([this](const bool&) { relabel(); }));
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool&) { relabel(); }));
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch(
      &settings::AppPreferences::theaterAdvanceMode,
      [this, last = c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode](
          const settings::AppPreferences& p) mutable {
        // The handler gets the whole preferences, so the last mode is kept in the closure and only
        // a real change refreshes the overlays.
        if (p.theaterAdvanceMode == last) return;
        last = p.theaterAdvanceMode;
        relabel();
      }));
  widgets::followLanguage(*this, [this] { relabel(); });
  show_all_children();
  relabel();
  showTab();
}

CenterTabSwitch::~CenterTabSwitch() {
}

void CenterTabSwitch::setSongScreen(Gtk::Widget& screen) {
  // Removes the former screen but leaves the setlist bar above and the stage row below in place.
  for (auto* w : songsSlot_.get_children())
    if (w != &setlistBarSlot_ && w != &stageRow_) songsSlot_.remove(*w);
  songsSlot_.pack_start(screen, true, true);
  screen.show();
}

void CenterTabSwitch::setSetlistBar(Gtk::Widget& bar) {
  for (auto* w : setlistBarSlot_.get_children()) setlistBarSlot_.remove(*w);
  setlistBarSlot_.set_center_widget(bar);
}

void CenterTabSwitch::setStickyNoteLayer(Gtk::Widget& layer) {
  add_overlay(layer);
  set_overlay_pass_through(layer, true);
  // Position 0 puts the layer under the library button in the overlay, so notes do not cover the
  // button. Pass-through lets clicks beside the notes reach the song.
  reorder_overlay(layer, 0);
  layer.show();
}

void CenterTabSwitch::setChordsTab(std::function<Gtk::Widget*()> build) { pair_.setBuilder(1, std::move(build)); }

void CenterTabSwitch::setTheaterControls(Gtk::Widget& zoomAndMargin, Gtk::Widget& pageBar) {
  for (auto* w : zoomSlot_.get_children()) zoomSlot_.remove(*w);
  for (auto* w : pageBarSlot_.get_children()) pageBarSlot_.remove(*w);
  zoomSlot_.pack_start(zoomAndMargin, false, false);
  pageBarSlot_.pack_start(pageBar, false, false);
  zoomAndMargin.show_all();
  pageBar.show_all();
  // The slots show only when they have content, so their visibility is worked out again once they
  // are filled.
  relabel();
}

void CenterTabSwitch::setSongState(bool songShown, bool sheetSong, bool transportRunning) {
  overlayState_.songShown = songShown;
  overlayState_.sheetSong = sheetSong;
  overlayState_.transportRunning = transportRunning;
  relabel();
}

void CenterTabSwitch::setPage(TabType tab, std::function<Gtk::Widget*()> build) {
  // For setlists, bands and devices only: songs and chords map to page 0, where this would take
  // the place of the pair.
  pages_.setBuilder(centerPageOf(tab), std::move(build));
}

void CenterTabSwitch::setPage(TabType tab, Gtk::Widget& page) { pages_.setPage(centerPageOf(tab), page); }

bool CenterTabSwitch::slotShown(TabType tab) const { return pair_.shown(pairSlotOf(tab)); }

void CenterTabSwitch::showTab() {
  const TabType tab = mainTab(services_).state().tab;
  // A page over the pair leaves the pair's slot as it was; the pair keeps its state behind it.
  if (tab == TabType::songs || tab == TabType::chords) pair_.showPage(pairSlotOf(tab));
  pages_.showPage(centerPageOf(tab));
}

// The one place that refreshes the button's text and icon and decides which overlays show. The
// song's part of overlayState_ comes from setSongState; the theater mode and the advance mode are
// read afresh here, so a change to any of them only has to call this method.
void CenterTabSwitch::relabel() {
  auto& c = services_;
  const bool open = c.get<core::SidebarOpen>().state();
  const l10n::RootShellMessages m(*widgets::catalogOf(*this));
  widgets::setAccessible(*this, std::string(m.centerColumnName()), ATK_ROLE_PANEL);
  // The shortcut as the editor's labels write it: the text, then the keys in parentheses.
  const std::string text =
      commands::commandTooltip(commands::CommandId::toggleSidebar, open ? m.hideLibraryTooltip() : m.showLibraryTooltip());
  libraryToggle_.set_tooltip_text(text);
  widgets::setAccessible(libraryToggle_, text, ATK_ROLE_PUSH_BUTTON);
  // A double arrow towards where the sidebar goes: left to hide it, right to bring it back.
  libraryToggleIcon_.set_from_icon_name(widgets::doubleArrowIconName(open), Gtk::ICON_SIZE_MENU);
  overlayState_.theaterMode = c.get<core::TheaterMode>().state();
  overlayState_.autoscrollAdvance = c.get<settings::PreferencesNotifier>().state().theaterAdvanceMode ==
                                    settings::TheaterAdvanceMode::autoscroll;
  const auto shown = centerOverlays(overlayState_);
  libraryToggle_.set_visible(shown.libraryToggle);
  stageRow_.set_visible(shown.stageRow);
  zoomSlot_.set_visible(shown.zoomControls && !zoomSlot_.get_children().empty());
  pageBarSlot_.set_visible(shown.pageBar && !pageBarSlot_.get_children().empty());
}

// --- InlineSidebarSlot -------------------------------------------------------------------------

InlineSidebarSlot::InlineSidebarSlot(core::Container& services) : services_(services), room_([this](double) { queue_resize(); }) {
  // A window of its own clips the sidebar, its drawing and its input, to the room.
  set_has_window(true);
  // The room is the slot's width, never more: a control inside that asks for the row's spare
  // width (a search field) must not widen the room, which would centre the sidebar in it.
  set_hexpand(false);
}

InlineSidebarSlot::~InlineSidebarSlot() = default;

void InlineSidebarSlot::setWidth(double width, bool animate) {
  // A repeated call with the same width must not restart the animation. While it runs, its target
  // counts, since the value is still on the way; at rest, the value itself.
  if (width == width_ && (room_.running() ? room_.target() == width : room_.value() == width)) return;
  // width_ takes the final width at once and room_ moves there gradually. Opening to 300, the
  // sidebar is laid out at 300 from the first frame while its room grows from 0.
  width_ = width;
  queue_resize();
  room_.animateTo(width, kRoomDuration, widgets::easeInOutCurve, animate);
}

void InlineSidebarSlot::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Minimum and natural are equal, so the row gives the slot exactly its room and the centre
  // column takes the rest.
  minimum = natural = static_cast<int>(std::lround(std::max(0.0, room_.value())));
}

void InlineSidebarSlot::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = 0;
  for (auto* child : children_) {
    if (!child->get_visible() || width_ <= 0) continue;
    // Measured at the final width and not at the room's, so the height does not jump as lines wrap
    // differently during the animation.
    child->get_preferred_height_for_width(static_cast<int>(std::lround(width_)), minimum, natural);
  }
}

void InlineSidebarSlot::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (get_realized()) {
    // GDK windows cannot have a size of zero, which a closed slot would ask for.
    get_window()->move_resize(allocation.get_x(), allocation.get_y(), std::max(1, allocation.get_width()),
                              std::max(1, allocation.get_height()));
  }
  // The sidebar at its own width, centred in the room (in the slot's window).
  const int width = static_cast<int>(std::lround(width_));
  for (auto* child : children_) {
    if (!child->get_visible()) continue;
    int minW = 0, natW = 0, minH = 0, natH = 0;
    child->get_preferred_width(minW, natW);
    child->get_preferred_height_for_width(std::max(width, minW), minH, natH);
    // With a width of 300 and a room of 100 the sidebar starts at -100, and the window shows its
    // middle 100 pixels. At full room it starts at 0. A sidebar that needs more than the set width
    // gets its minimum.
    Gtk::Allocation inner((allocation.get_width() - width) / 2, 0, std::max(width, minW),
                          std::max(allocation.get_height(), minH));
    child->size_allocate(inner);
  }
}

void InlineSidebarSlot::on_realize() {
  set_realized();
  const auto a = get_allocation();
  GdkWindowAttr attributes{};
  attributes.x = a.get_x();
  attributes.y = a.get_y();
  attributes.width = std::max(1, a.get_width());
  attributes.height = std::max(1, a.get_height());
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.visual = gtk_widget_get_visual(GTK_WIDGET(gobj()));
  attributes.event_mask = gtk_widget_get_events(GTK_WIDGET(gobj())) | GDK_EXPOSURE_MASK;
  // A widget with a window of its own has to create it on realizing, inside its parent's window.
  // The mask says that the position and the visual in the attributes are to be used.
  // register_window then sends the window's events to this widget.
  auto window = Gdk::Window::create(get_parent_window(), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
  set_window(window);
  register_window(window);
}

bool InlineSidebarSlot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The sidebar is drawn inside the room alone (GTK draws a child window's children through the
  // whole top-level's drawing, unclipped by the window itself).
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  return Gtk::Container::on_draw(cr);
}

// --- AppLayout --------------------------------------------------------------------------------

AppLayout::AppLayout(core::Container& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), banners_(Gtk::ORIENTATION_VERTICAL), split_(Gtk::ORIENTATION_HORIZONTAL) {
  set_name("manual.appLayout");
  pack_start(banners_, false, false);
  inlineSlot_.add(sidebar_);
  split_.pack_start(inlineSlot_, false, false);
  // The shared split handle: a line while hovered or dragged, the resize cursor, drag distances.
  const auto handleName = [this] {
    const auto tip = std::string(l10n::HelpFontsMessages(*widgets::catalogOf(*this)).dragToResizeSidebarTooltip());
    handle_.set_tooltip_text(tip);
    widgets::setAccessible(handle_, tip, ATK_ROLE_SEPARATOR);
  };
  handleName();
  widgets::followLanguage(*this, handleName);
  // Dragging changes a live width only; the preference is saved after a short delay or at the end
  // of the drag.
  handle_.signalDrag().connect([this](double dx) { dragSidebar(dx); });
  handle_.signalDragEnd().connect([this] { endSidebarDrag(); });
  split_.pack_start(handle_, false, false);
  split_.pack_start(center_, true, true);
  splitOverlay_.add(split_);
  // The scrim and the panel of the floating sidebar, shown only while it floats.
  scrim_.get_style_context()->add_class("qzv-sidebar-scrim");
  scrim_.set_no_show_all(true);
  scrim_.add_events(Gdk::BUTTON_PRESS_MASK);
  scrim_.signal_button_press_event().connect([this](GdkEventButton*) {
    closeFromScrim();
    // The press ends here and does not reach the content under the scrim.
    return true;
  });
  widgets::setAccessible(scrim_, std::string(l10n::HelpFontsMessages(*widgets::catalogOf(*this)).hideSidebarTooltip()),
                         ATK_ROLE_PUSH_BUTTON);
  splitOverlay_.add_overlay(scrim_);
  floatingPanel_.set_halign(Gtk::ALIGN_START);
  floatingPanel_.set_no_show_all(true);
  floatingPanel_.get_style_context()->add_class("qzv-sidebar-floating");
  // Added after the scrim, so the panel lies above it. Aligned to the start, it takes only its own
  // width and leaves the rest of the scrim open to clicks.
  splitOverlay_.add_overlay(floatingPanel_);
  pack_start(splitOverlay_, true, true);
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    // Placing the sidebar causes another layout. Only a new size goes on, which ends the cycle.
    if (a.get_width() == windowWidth_ && a.get_height() == windowHeight_) return;
    // Moving the sidebar during a layout pass is not allowed: right after it.
    Glib::signal_idle().connect_once([this, w = a.get_width(), h = a.get_height(), token = std::weak_ptr<int>(alive_)] {
      // The idle call cannot be cancelled and may run after the layout is gone. The weak token has
      // expired by then, and `this` is not touched.
      if (!token.expired()) placeFor(w, h);
    });
  });

  auto& c = services_;
  watches_.push_back(prefs(services_).watch(&settings::AppPreferences::sidebarWidth, [this, last = prefs(services_).state().sidebarWidth](const settings::AppPreferences& p) mutable {
    if (p.sidebarWidth == last) return;
    last = p.sidebarWidth;
    applyWidth();
  }));
  watches_.push_back(c.get<core::SidebarOpen>().watch([this](const bool&) { applyVisibility(); }));
  watches_.push_back(c.get<core::TheaterMode>().watch([this](const bool&) { applyVisibility(); }));
  show_all_children();
  applyWidth();
  applyVisibility();
}

AppLayout::~AppLayout() {
}

// During a drag the live width wins over the stored one, so a save that finishes meanwhile does
// not pull the sidebar back.
double AppLayout::sidebarWidth() const { return liveWidth_.value_or(prefs(services_).state().sidebarWidth); }

void AppLayout::applyWidth() {
  sidebar_.set_size_request(static_cast<int>(std::lround(sidebarWidth())), -1);
  applyVisibility();
}

// Works out inline, floating or hidden from the current state alone, so it can be called after any
// change. Theater mode hides the sidebar without touching the open switch, and leaving it brings
// the sidebar back as it was. Until the first layout the window's size is unknown and the sidebar
// counts as inline.
void AppLayout::applyVisibility() {
  auto& c = services_;
  const bool visible = c.get<core::SidebarOpen>().state() && !c.get<core::TheaterMode>().state();
  const bool floating = visible && windowWidth_ > 0 &&
                        sidebarFloatsOverContent(windowWidth_, windowHeight_, sidebarWidth());
  if (floating != floating_) reparent(floating);
  sidebar_.set_visible(visible);
  // The room follows the inline width gradually once the layout has been placed, unless the
  // desktop turned animations off.
  auto settings = Gtk::Settings::get_default();
  const bool animations = placed_ && (!settings || settings->property_gtk_enable_animations().get_value());
  // A floating sidebar takes no room in the row, so the centre column has the full width under it.
  inlineSlot_.setWidth(visible && !floating ? sidebarWidth() : 0, animations);
  // Set after setWidth, so the first placement with a known size appears at once and only later
  // changes are animated.
  if (windowWidth_ > 0) placed_ = true;
  handle_.set_visible(visible && !floating);
  scrim_.set_visible(floating);
  floatingPanel_.set_visible(floating);
}

void AppLayout::closeFromScrim() { services_.get<core::SidebarOpen>().set(false); }

void AppLayout::placeFor(double width, double height) {
  windowWidth_ = width;
  windowHeight_ = height;
  applyVisibility();
}

void AppLayout::reparent(bool floating) {
  floating_ = floating;
  // One sidebar, in one place: the inline slot or the floating panel; it keeps its state.
  sidebar_.reference();
  if (auto* parent = sidebar_.get_parent()) parent->remove(sidebar_);
  if (floating) {
    floatingPanel_.pack_start(sidebar_, true, true);
  } else {
    inlineSlot_.add(sidebar_);
  }
  sidebar_.unreference();
}

void AppLayout::dragSidebar(double delta) {
  const double base = sidebarWidth();
  const double next = sidebarWidthAfterDrag(base, delta);
  // Nothing to do when the drag leaves the width as it is; no live width is set and no save
  // starts.
  if (next == base) return;
  liveWidth_ = next;
  applyWidth();
  saveTimer_.start(std::chrono::milliseconds(150), [this] {
    if (!liveWidth_) return;
    // Reads the live width when the timer fires, so it saves the newest width and not the one from
    // when it was started.
    runGuardedTask("save sidebar width", prefs(services_).setSidebarWidth(*liveWidth_), "ui");
  });
}

void AppLayout::endSidebarDrag() {
  const auto last = liveWidth_;
  liveWidth_.reset();
  if (last) {
    // The final width is saved right below, so a pending timer has nothing left to do. A press
    // without movement has no live width and saves nothing.
    saveTimer_.cancel();
    runGuardedTask("save sidebar width", prefs(services_).setSidebarWidth(*last), "ui");
  }
  // The live width is cleared by now, so this goes by the stored one; the save is therefore
  // started first.
  applyWidth();
}

}  // namespace qzv::shell
