// The set-list screen's two panes: the set-list detail on the left and the song picker on the
// right, split by a 12-pixel handle that the user drags. The divider's place is the stored
// "setlist_split_fraction", written once the pointer has rested 150 ms; the picker is shown while
// "setlist_picker_visible" is on. The detail pane shows an empty state until a set list is
// selected, and takes songs dropped on it while the user may edit the set list.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/clock.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/layouts.h"

namespace qzv::settings {
class PreferencesNotifier;
}

namespace qzv::editor {

inline constexpr double kSplitHandleWidth = 12;

// Where the panes go in a width: the first pane's width (each pane keeps at least 40 % of the
// width, up to 280 for the first and 240 for the second) and the handle's left edge.
struct SplitLayout {
  double firstWidth = 0;
  double handleLeft = 0;
  bool operator==(const SplitLayout&) const = default;
};
SplitLayout resizableSplitLayout(double width, double fraction);
// The fraction after a drag of `dx` from the layout of `fraction`, kept within the minimums.
double draggedSplitFraction(double width, double fraction, double dx);

// The handle: shows a one-pixel line while hovered or dragged, the resize cursor over it, and
// reports horizontal drag distances.
class SplitDividerHandle : public Gtk::EventBox {
 public:
  explicit SplitDividerHandle(const std::string& tooltip = {});
  sigc::signal<void(double)>& signalDrag() { return drag_; }
  sigc::signal<void()>& signalDragEnd() { return dragEnd_; }
  bool lineShown() const { return hovered_ || dragging_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;
  bool on_enter_notify_event(GdkEventCrossing* e) override;
  bool on_leave_notify_event(GdkEventCrossing* e) override;
  bool on_button_press_event(GdkEventButton* e) override;
  bool on_motion_notify_event(GdkEventMotion* e) override;
  bool on_button_release_event(GdkEventButton* e) override;

 private:
  sigc::signal<void(double)> drag_;
  sigc::signal<void()> dragEnd_;
  bool hovered_ = false, dragging_ = false;
  double lastX_ = 0;
};

// Two panes across the width at a fraction, with the handle on their boundary; with the second
// pane hidden the first takes the whole width and no handle is shown.
class ResizableSplitView : public widgets::RuleContainer {
 public:
  ResizableSplitView(Gtk::Widget& first, Gtk::Widget& second, const std::string& handleTooltip);
  void setFraction(double fraction);
  double fraction() const { return fraction_; }
  void setShowSecond(bool show);
  bool showSecond() const { return showSecond_; }
  SplitDividerHandle& handle() { return handle_; }
  // Every new fraction a drag asks for.
  sigc::signal<void(double)>& signalChanged() { return changed_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Widget& first_;
  Gtk::Widget& second_;
  SplitDividerHandle handle_;
  double fraction_ = 0.5;
  bool showSecond_ = true;
  sigc::signal<void(double)> changed_;
};

// The set-list screen's split over the stored preferences.
class SetlistScreenSplit : public Gtk::Box {
 public:
  SetlistScreenSplit(core::Container& services, Gtk::Widget& detail, Gtk::Widget& picker);
  ~SetlistScreenSplit() override;
  ResizableSplitView& view() { return view_; }
  std::optional<double> pendingFraction() const { return pending_; }

 private:
  void apply();
  settings::PreferencesNotifier& prefs_;
  ResizableSplitView view_;
  std::optional<double> pending_;
  core::Timer debounce_;
  sigc::connection preferences_;
  core::Lifetime lifetime_;
};

// The left pane: an empty state without a selected set list, else the set list's content; a drop
// target for library songs while the user may edit the set list, highlighted while such a drag
// hovers over it and the set list has no entries.
class SetlistDetailPane : public Gtk::Overlay {
 public:
  struct Links {
    // Whether dropped songs are taken now.
    std::function<bool()> acceptsSongs;
    // Whether the set list shows no entries (the highlight covers the pane only then).
    std::function<bool()> entriesEmpty;
    std::function<void(std::vector<std::string>)> songsDropped;
  };
  SetlistDetailPane(Gtk::Widget& content, Links links);
  // Shows the content (a set list is selected) or the empty state.
  void showSetlist(bool selected);
  bool dragHover() const { return dragHover_; }
  // The songs of a drop, as the pane takes it (none when it refuses it).
  std::optional<std::vector<std::string>> acceptDrop(const std::string& payload);

 private:
  void setDragHover(bool hover);
  Links links_;
  Gtk::Stack stack_;
  widgets::EmptyStatePlaceholder empty_;
  Gtk::DrawingArea highlight_;
  bool dragHover_ = false;
};

}  // namespace qzv::editor
