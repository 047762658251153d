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

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/lifetime.h"
#include "settings/navigation_state.h"
#include "shell/sidebar_layouts.h"
#include "widgets/ui/layouts.h"

namespace qzv::shell {

// The main sections shown now: the account (none is signed in before the cloud account exists)
// and the device feature toggles.
std::vector<settings::TabType> currentVisibleMainTabs();

// Selecting a section by the user: the main tab, the "tab" log, the devices check and the stored
// "active_main_tab".
void selectMainTab(settings::TabType tab);

// The icon name and catalog label of a section.
std::string sectionIconName(settings::TabType tab, bool personal);
std::string sectionLabel(const Gtk::Widget& context, settings::TabType tab, bool personal);

// The row of main sections: one tab per shown section, named by the section, the selected one
// marked; follows the shown sections and the main tab at once.
class MainTabBar : public Gtk::Notebook {
 public:
  MainTabBar();
  ~MainTabBar() override;
  const std::vector<settings::TabType>& tabs() const { return tabs_; }

 private:
  void rebuild();
  void showSelection();
  std::vector<settings::TabType> tabs_;
  std::vector<std::unique_ptr<Gtk::Box>> pages_;
  bool updating_ = false;
  std::vector<sigc::connection> watches_;
};

// The lower tab row of the devices section (the pages whose feature is on) or of the bands section.
class SubTabBar : public Gtk::Notebook {
 public:
  enum class Kind { devices, bands };
  explicit SubTabBar(Kind kind);
  ~SubTabBar() override;

 private:
  void rebuild();
  Kind kind_;
  std::vector<int> shown_;  // the enumeration values shown
  std::vector<std::unique_ptr<Gtk::Box>> pages_;
  bool updating_ = false;
  std::vector<sigc::connection> watches_;
};

// The search field of the songs, set-lists and bands sections: its hint follows the section, it is
// emptied when the section changes, and it takes the focus (selecting its text) on every library
// search-focus request.
class SidebarFilterBar : public Gtk::Box {
 public:
  SidebarFilterBar();
  ~SidebarFilterBar() override;
  Gtk::SearchEntry& field() { return field_; }
  // The sections' own filter controls go here (kind filters, set-list filters, band buttons).
  Gtk::Box& controls() { return controls_; }

 private:
  void relabel();
  Gtk::SearchEntry field_;
  Gtk::Box controls_;
  std::vector<sigc::connection> watches_;
  core::Lifetime lifetime_;
};

// Empties the sidebar's search field (the sections' queries follow the field).
void clearSidebarSearch();

// A section's icon and bold label over a 1-pixel line.
class SidebarSectionHeader : public Gtk::Box {
 public:
  SidebarSectionHeader(settings::TabType tab, bool personal);

 private:
  Gtk::Image icon_;
  Gtk::Label label_;
};

// The floating-toolbars layout: a top bar, a header that slides away while the body scrolls when
// the pane is low, and the body.
class FloatingToolbars : public widgets::RuleContainer {
 public:
  FloatingToolbars(Gtk::Widget& top, Gtk::Widget& header, Gtk::Widget& body, FloatingToolbarsParams params);
  FloatingToolbarsController& controller() { return controller_; }
  void setParams(FloatingToolbarsParams params);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  FloatingToolbarsController controller_;
  FloatingToolbarsParams params_;
};

// The sidebar: the tab bar over the selected section's arrangement.
class SidebarFrame : public Gtk::Box {
 public:
  SidebarFrame();
  ~SidebarFrame() override;
  MainTabBar& tabBar() { return tabBar_; }
  SidebarFilterBar& filterBar() { return filterBar_; }
  // The list or panel of a section (songs list, chords panel, set-list list, band list, device list).
  void setSectionContent(settings::TabType tab, Gtk::Widget& content);

 private:
  void showSection();
  MainTabBar tabBar_;
  Gtk::Stack sections_;
  SidebarFilterBar filterBar_;
  std::map<settings::TabType, Gtk::Box*> slots_;
  std::vector<sigc::connection> watches_;
};

// The centre column: the song screen and the chords tab in a stack that keeps both once shown, the
// pages of set lists, bands and devices over them, and the library toggle.
class CenterTabSwitch : public Gtk::Overlay {
 public:
  CenterTabSwitch();
  ~CenterTabSwitch() override;
  void setSongScreen(Gtk::Widget& screen);
  void setChordsTab(std::function<Gtk::Widget*()> build);
  void setPage(settings::TabType tab, Gtk::Widget& page);
  // Whether the song or chords slot has been shown once.
  bool slotShown(settings::TabType tab) const;
  Gtk::Button& libraryToggle() { return libraryToggle_; }

 private:
  void showTab();
  void relabel();
  Gtk::Stack pages_;
  Gtk::Stack pair_;
  Gtk::Box songsSlot_, chordsSlot_;
  std::map<settings::TabType, Gtk::Box*> pageSlots_;
  std::function<Gtk::Widget*()> buildChords_;
  bool songsShown_ = false, chordsShown_ = false;
  Gtk::Button libraryToggle_;
  Gtk::Image libraryToggleIcon_;
  std::vector<sigc::connection> watches_;
};

// The body of the home screen: the banner rows over the sidebar split. The sidebar's width follows
// a drag at once and is stored 150 ms after the last move and at the drag's end.
class AppLayout : public Gtk::Box {
 public:
  AppLayout();
  ~AppLayout() override;
  SidebarFrame& sidebar() { return sidebar_; }
  CenterTabSwitch& center() { return center_; }
  Gtk::Widget& resizeHandle() { return handle_; }
  // The banner rows above the split (update banner, notices, warnings), in their order.
  Gtk::Box& bannerRows() { return banners_; }

  // The shown width: the dragged width during a drag, else the preference.
  double sidebarWidth() const;
  std::optional<double> liveDragWidth() const { return liveWidth_; }
  void dragSidebar(double delta);
  void endSidebarDrag();

 private:
  void applyWidth();
  void applyVisibility();
  Gtk::Box banners_;
  Gtk::Box split_;
  SidebarFrame sidebar_;
  Gtk::EventBox handle_;
  CenterTabSwitch center_;
  std::optional<double> liveWidth_;
  core::Timer saveTimer_;
  double dragX_ = 0;
  bool dragging_ = false;
  std::vector<sigc::connection> watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::shell
