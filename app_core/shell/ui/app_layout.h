// The home screen's body: the library sidebar on the left (its tab bar of main sections, the
// sub-tab bars of the devices and bands sections, the filter bar and section headers) and the
// centre column on the right (the song screen and the chords tab kept alive in a stack, the pages
// of the other sections over them, the library toggle), split by a handle that drags the sidebar's
// width. The sections' own lists and panels belong to their subsystems and are set into the slots
// here (`setSectionContent`, `setSongScreen`...); a slot nobody filled stays empty.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/overlay.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "editor/ui/setlist_screen_split.h"
#include "settings/navigation_state.h"
#include "shell/sidebar_layouts.h"
#include "shell/ui/sidebar_splits.h"
#include "widgets/tween.h"
#include "widgets/ui/frames.h"
#include "widgets/ui/layouts.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

// The main sections shown now: the account (none is signed in before the cloud account exists)
// and the device feature toggles.
std::vector<settings::TabType> currentVisibleMainTabs(core::Container& services);

// Selecting a section by the user: the main tab, the "tab" log, the devices check and the stored
// "active_main_tab".
void selectMainTab(core::Container& services, settings::TabType tab);

// The icon name and catalog label of a section.
std::string sectionIconName(settings::TabType tab, bool personal);
std::string sectionLabel(const Gtk::Widget& context, settings::TabType tab, bool personal);

// The row of main sections: one tab per shown section, named by the section, the selected one
// marked; follows the shown sections and the main tab at once.
class MainTabBar : public Gtk::Notebook {
 public:
  explicit MainTabBar(core::Container& services);
  ~MainTabBar() override;
  const std::vector<settings::TabType>& tabs() const { return tabs_; }

 private:
  core::Container& services_;
  void rebuild();
  void showSelection();
  std::vector<settings::TabType> tabs_;
  std::vector<std::unique_ptr<Gtk::Box>> pages_;
  bool updating_ = false;
  core::Connections watches_;
};

// The lower tab row of the devices section (the pages whose feature is on) or of the bands section.
class SubTabBar : public Gtk::Notebook {
 public:
  enum class Kind { devices, bands };
  SubTabBar(core::Container& services, Kind kind);
  ~SubTabBar() override;

 private:
  core::Container& services_;
  void rebuild();
  void showSelection(int value);
  Kind kind_;
  std::vector<int> shown_;  // the enumeration values shown
  std::vector<std::unique_ptr<Gtk::Box>> pages_;
  bool updating_ = false;
  core::Connections watches_;
};

// The search field of the songs, set-lists and bands sections: its hint follows the section, it is
// emptied when the section changes, and it takes the focus (selecting its text) on every library
// search-focus request.
class FloatingToolbars;

class SidebarFilterBar : public Gtk::Box {
 public:
  explicit SidebarFilterBar(core::Container& services);
  ~SidebarFilterBar() override;
  Gtk::SearchEntry& field() { return field_; }
  // The sections' own filter controls go here (kind filters, set-list filters, band buttons), one
  // line each, so that together they fit the sidebar's width.
  Gtk::Box& controls() { return controls_; }
  // The floating toolbars whose controller holds the search field's row, while one does.
  FloatingToolbarsController* searchRowRegisteredWith() const { return registeredWith_; }
  // Before the toolbars that may hold the bar go: it registers with none any more.
  void stopRegisteringSearchRow();

 private:
  core::Container& services_;
  void relabel();
  // The field shows in every section but the bands section's People sub-tab (people, not bands).
  void followSection();
  // After each of the field's layouts: its row is registered with the floating toolbars that hold
  // the bar (and unregistered from those it left), so that their header can collapse to it.
  void registerSearchRow();
  Gtk::SearchEntry field_;
  FloatingToolbarsController* registeredWith_ = nullptr;
  FloatingToolbars* registeredToolbars_ = nullptr;
  sigc::connection fieldLaidOut_, moved_, laidOut_, remeasure_;
  int shortfall_ = 0;
  Gtk::Box controls_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Empties the sidebar's search field (the sections' queries follow the field).
void clearSidebarSearch();

// A section's icon and bold label over a 1-pixel line.
class SidebarSectionHeader : public Gtk::Box {
 public:
  SidebarSectionHeader(core::Container& services, settings::TabType tab, bool personal);
  // The bands section in people mode (no bands feature) or not.
  void setPersonal(bool personal);

 private:
  core::Container& services_;
  settings::TabType tab_;
  bool personal_;
  Gtk::Image icon_;
  Gtk::Label label_;
};

// The floating-toolbars layout: a top bar, a header that slides away while the body scrolls when
// the pane is low, and the body.
class FloatingToolbars : public widgets::RuleContainer {
 public:
  FloatingToolbars(core::Container& services, Gtk::Widget& top, Gtk::Widget& header, Gtk::Widget& body, FloatingToolbarsParams params);
  ~FloatingToolbars() override;
  FloatingToolbarsController& controller() { return controller_; }
  // A vertical scroll of `dy` steps over the body (the current event): the header takes what it can,
  // the body's widgets get the rest.
  void scrollBody(double dy);
  void setParams(FloatingToolbarsParams params);
  const FloatingToolbarsResult& lastLayout() const { return last_; }

 protected:
  // The body covers the part of the header below its top: the header is drawn above it only.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  core::Container& services_;
  FloatingToolbarsController controller_;
  FloatingToolbarsParams params_;
  FloatingToolbarsResult last_;
  double dragY_ = 0;
  GtkEventController* scroll_ = nullptr;
};

// The sidebar: the tab bar over the selected section's arrangement. Songs and set lists keep their
// filter bar in a header that slides away while the list scrolls when the pane is low; with a song
// open, the songs list shares the height with the song's settings pane.
class SidebarFrame : public Gtk::Box {
 public:
  explicit SidebarFrame(core::Container& services);
  ~SidebarFrame() override;
  MainTabBar& tabBar() { return tabBar_; }
  SidebarFilterBar& filterBar() { return filterBar_; }
  SongsSplit& songsSplit() { return *songsSplit_; }
  BandsSplit& bandsSplit() { return *bandsSplit_; }
  ChecklistSlot& checklistSlot() { return *checklist_; }
  FloatingToolbars& songsToolbars() { return *songsToolbars_; }
  SubTabBar& devicesTabs() { return *devicesTabs_; }
  SubTabBar& bandsTabs() { return *bandsTabs_; }
  // The list or panel of a section (songs list, chords panel, set-list list, band list, device list).
  void setSectionContent(settings::TabType tab, Gtk::Widget& content);
  // The same, built by `build` when the section is first shown.
  void setSectionContent(settings::TabType tab, std::function<Gtk::Widget*()> build);
  // The song's settings pane under the songs list while a song is open; none shows the list alone.
  void setSongSettingsPane(Gtk::Widget* pane);
  // The member pane under the band list.
  void setMemberPane(Gtk::Widget& pane);
  // Whether the keyboard focus is in a text field of the list area (not the song settings pane).
  bool listTextFocus() const { return listTextFocus_; }
  void focusChanged(Gtk::Widget* focus);

 private:
  core::Container& services_;
  void showSection();
  void applyToolbarParams();
  static void fill(Gtk::Box& slot, Gtk::Widget& content);
  MainTabBar tabBar_{services_};
  Gtk::Stack sections_;
  SidebarFilterBar filterBar_{services_};
  std::map<settings::TabType, Gtk::Box*> slots_;
  std::map<settings::TabType, Gtk::Box*> filterHosts_;
  std::map<settings::TabType, std::function<Gtk::Widget*()>> unbuilt_;
  Gtk::Box songSettingsSlot_, memberSlot_;
  ChecklistSlot* checklist_ = nullptr;
  SongsSplit* songsSplit_ = nullptr;
  BandsSplit* bandsSplit_ = nullptr;
  SidebarSectionHeader* bandsHeader_ = nullptr;
  FloatingToolbars* songsToolbars_ = nullptr;
  FloatingToolbars* setlistsToolbars_ = nullptr;
  SubTabBar* devicesTabs_ = nullptr;
  SubTabBar* bandsTabs_ = nullptr;
  bool listTextFocus_ = false;
  core::Connections watches_;
  sigc::connection focus_;
};

// The centre column: the song screen and the chords tab in a stack that keeps both once shown, the
// pages of set lists, bands and devices over them, and the library toggle.
class CenterTabSwitch : public Gtk::Overlay {
 public:
  explicit CenterTabSwitch(core::Container& services);
  ~CenterTabSwitch() override;
  void setSongScreen(Gtk::Widget& screen);
  void setChordsTab(std::function<Gtk::Widget*()> build);
  void setPage(settings::TabType tab, Gtk::Widget& page);
  // The same, built by `build` when the page is first shown.
  void setPage(settings::TabType tab, std::function<Gtk::Widget*()> build);
  // Whether the song or chords slot has been shown once.
  bool slotShown(settings::TabType tab) const;
  Gtk::Button& libraryToggle() { return libraryToggle_; }
  // The shown song's theater controls: its zoom and margin controls, and its page bar.
  void setTheaterControls(Gtk::Widget& zoomAndMargin, Gtk::Widget& pageBar);
  // What the shown song and the transport say to the overlays (from their owners).
  void setSongState(bool songShown, bool sheetSong, bool transportRunning);
  // The sticky notes over the whole centre area: above the tab's content, below the other
  // overlays, letting pointer events through outside its cards.
  void setStickyNoteLayer(Gtk::Widget& layer);
  // The bar of the running set list, above the song screen (it hides itself while none runs).
  void setSetlistBar(Gtk::Widget& bar);

 private:
  core::Container& services_;
  void showTab();
  void relabel();
  // The pages: the kept-alive pair of the song screen and the chords tab, then the set lists, the
  // bands and the devices; each built when first shown.
  widgets::LazyPageStack pages_{{nullptr, nullptr, nullptr, nullptr}};
  widgets::LazyPageStack pair_{{nullptr, nullptr}};
  Gtk::Box songsSlot_;
  Gtk::Box setlistBarSlot_;
  Gtk::Button libraryToggle_;
  Gtk::Image libraryToggleIcon_;
  static constexpr int kStageRowHeight = 58;
  Gtk::Box stageRow_, zoomSlot_, pageBarSlot_;
  CenterOverlayState overlayState_;
  core::Connections watches_;
};

// The sidebar's place in the row beside the centre column. The sidebar takes a new width at once,
// while the room the row gives it follows the change over 180 ms (ease-in-out), the sidebar centred
// in that room and clipped to it: closing empties the place at once and then narrows the gap,
// opening widens the room around the middle of the full-width sidebar.
class InlineSidebarSlot : public widgets::RuleContainer {
 public:
  static constexpr std::chrono::milliseconds kRoomDuration{180};
  explicit InlineSidebarSlot(core::Container& services);
  ~InlineSidebarSlot() override;
  // The width the sidebar takes here (0 while it is hidden or floats); the room follows it,
  // gradually when `animate`.
  void setWidth(double width, bool animate);
  double width() const { return width_; }
  // The room the row gives the slot now.
  double room() const { return room_.value(); }
  bool moving() const { return room_.running(); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_realize() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  core::Container& services_;
  double width_ = 0;
  widgets::Tween room_;
};

// The body of the home screen: the banner rows over the sidebar split. The sidebar's width follows
// a drag at once and is stored 150 ms after the last move and at the drag's end. In a small
// portrait window that would leave the centre column less than 240 wide, the sidebar floats over
// it behind a dimming scrim that closes it when tapped.
class AppLayout : public Gtk::Box {
 public:
  explicit AppLayout(core::Container& services);
  ~AppLayout() override;
  SidebarFrame& sidebar() { return sidebar_; }
  CenterTabSwitch& center() { return center_; }
  Gtk::Widget& resizeHandle() { return handle_; }
  // The sidebar's place in the row while it is inline.
  InlineSidebarSlot& inlineSlot() { return inlineSlot_; }
  // The banner rows above the split (update banner, notices, warnings), in their order.
  Gtk::Box& bannerRows() { return banners_; }

  // The shown width: the dragged width during a drag, else the preference.
  double sidebarWidth() const;
  std::optional<double> liveDragWidth() const { return liveWidth_; }
  void dragSidebar(double delta);
  void endSidebarDrag();
  bool sidebarFloating() const { return floating_; }
  Gtk::Widget& scrim() { return scrim_; }
  // A tap on the scrim: the sidebar closes (its width stays for the next opening).
  void closeFromScrim();
  // Places the sidebar for a window of this size (inline or floating).
  void placeFor(double width, double height);

 private:
  core::Container& services_;
  void applyWidth();
  void applyVisibility();
  void reparent(bool floating);
  Gtk::Box banners_;
  Gtk::Overlay splitOverlay_;
  Gtk::Box split_;
  Gtk::EventBox scrim_;
  Gtk::Box floatingPanel_;
  bool floating_ = false;
  double windowWidth_ = 0, windowHeight_ = 0;
  InlineSidebarSlot inlineSlot_{services_};
  bool placed_ = false;  // the first placement shows the room at once
  SidebarFrame sidebar_{services_};
  editor::SplitDividerHandle handle_;
  CenterTabSwitch center_{services_};
  std::optional<double> liveWidth_;
  core::Timer saveTimer_;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

}  // namespace qzv::shell
