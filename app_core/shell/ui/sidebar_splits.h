// The adjustable splits of the sidebar and the getting-started slot: the songs section's list over
// the song settings pane (a divider whose fraction is stored 400 ms after the last move, and three
// modes that enlarge one pane or share the height), the bands section's band list over the member
// pane, and the slot that shows the getting-started checklist above the songs pane when there is
// room. They apply the rules of shell/sidebar_layouts.h.
#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

#include <functional>
#include <memory>
#include <string>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/container.h"
#include "library/ui/empty_library_demo.h"
#include "settings/preferences_notifier.h"
#include "shell/sidebar_layouts.h"
#include "widgets/ui/layouts.h"

namespace qzv::shell {

// The widest of the visible children's minimum and natural widths.
void widestChild(const std::vector<Gtk::Widget*>& children, int& minimum, int& natural);

// A horizontal divider that reports vertical drags.
class SplitDivider : public Gtk::EventBox {
 public:
  // `name` gives its accessible name and tooltip, again after a switch of language.
  explicit SplitDivider(std::function<std::string()> name);
  sigc::signal<void(double)>& signalDragged() { return dragged_; }

 private:
  double lastY_ = 0;
  bool dragging_ = false;
  sigc::signal<void(double)> dragged_;
};

class SongsSplit : public widgets::RuleContainer {
 public:
  SongsSplit(core::Container& services, Gtk::Widget& list, Gtk::Widget& settings);
  ~SongsSplit() override;

  SidebarSplitMax mode() const { return mode_; }
  double fraction() const { return fraction_; }
  // The settings pane's cycle and maximise actions.
  void cycleMode();
  void maximiseSettings();
  // While the list area's search field has the focus, the list keeps room for it.
  void setListTextFocus(bool focus);
  // Without a song (no settings pane to show) the list takes the whole height.
  void setSettingsShown(bool shown);
  bool settingsShown() const { return settingsShown_; }
  sigc::signal<void()>& signalModeChanged() { return modeChanged_; }
  // A drag of the divider by dy: the fraction within 0.08..0.92, the mode balanced, stored 400 ms
  // after the last move.
  void dragDivider(double dy);
  SplitDivider& divider() { return divider_; }
  const SongsSplitResult& lastLayout() const { return last_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  settings::PreferencesNotifier& prefsNotifier_;
  Gtk::Widget& list_;
  Gtk::Widget& settings_;
  SplitDivider divider_;
  SidebarSplitMax mode_ = SidebarSplitMax::balanced;
  double fraction_;
  bool textFocus_ = false;
  bool settingsShown_ = true;
  bool userDragged_ = false;
  sigc::signal<void()> modeChanged_;
  SongsSplitResult last_;
  core::Timer save_;
  sigc::connection prefs_;
};

class BandsSplit : public widgets::RuleContainer {
 public:
  BandsSplit(Gtk::Widget& bands, Gtk::Widget& members);
  double fraction() const { return fraction_; }
  bool memberPaneExpanded() const { return expanded_; }
  void toggleMemberPane();
  void dragDivider(double dy);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Widget& bands_;
  Gtk::Widget& members_;
  SplitDivider divider_;
  double fraction_ = kBandsSplitInitialFraction;
  bool expanded_ = false;
};

// The songs pane with the getting-started checklist above it while there is room for all of it
// (at most half the height, in a scroll view), else the pane alone. The slot keeps the one checklist for the
// window's life; while the song list's empty state shows it instead (the empty-library card, or
// the message of a list with nothing to show: `library::ui::EmptyLibraryDemoSongs::checklistInMainArea`),
// the slot lends it there and takes it back when the flag turns false.
class ChecklistSlot : public widgets::RuleContainer {
 public:
  ChecklistSlot(core::Container& services, Gtk::Widget& pane);
  ~ChecklistSlot() override;
  // The getting-started checklist (it shows and hides itself); none shows no checklist.
  void setChecklist(std::unique_ptr<Gtk::Widget> checklist);
  Gtk::Widget* checklist() const { return checklist_.get(); }
  // Whether the checklist lies in this slot now (not lent to the empty-library card).
  bool holdsChecklist() const;

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // Puts the checklist where the flag says.
  void placeChecklist();
  library::ui::EmptyLibraryDemoSongs& place_;
  Gtk::Widget& pane_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Viewport viewport_;
  std::unique_ptr<Gtk::Widget> checklist_;
  bool inMainArea_ = false;
  sigc::connection watch_;
};

}  // namespace qzv::shell
