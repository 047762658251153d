// Conventions of screens and small frames: work after the next frame, focus labels as widget
// names, the lazy page stack, the scroll area with a minimum height, the keyboard-aware panel and
// the keyboard-fit dialog frame.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/dialog.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/textview.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "widgets/control_rules.h"
#include "widgets/ui/layouts.h"

namespace qzv::widgets {

// Runs `fn` once after the widget's next painted frame, only while the widget is still shown
// (and never after `alive` ends).
void afterNextFrame(Gtk::Widget& widget, std::function<void()> fn, core::AliveToken alive = {});

// The fixed labels of focus targets that keyboard routing looks up, set as widget names.
namespace focuslabels {
inline constexpr const char* kAppShellKeyRouter = "appShellKeyRouter";
inline constexpr const char* kSongList = "songList";
inline constexpr const char* kSidebarFilterSearch = "sidebarFilterSearch";
inline constexpr const char* kSongPickerFilterSearch = "songPickerFilterSearch";
inline constexpr const char* kArtistName = "artistName";
inline constexpr const char* kManageTagsNewTag = "manageTagsNewTag";
inline constexpr const char* kBulkTagsNewTag = "bulkTagsNewTag";
}  // namespace focuslabels
void setFocusLabel(Gtk::Widget& widget, const char* label);

// A stack that builds each page the first time it is shown and keeps it, with all its state,
// afterwards; a page never shown is an empty box of size zero. A builder gives a managed widget
// (or one its caller keeps alive), or none. A page's builder may come after the stack is made: a
// page already shown is then built at once.
class LazyPageStack : public Gtk::Stack {
 public:
  using Builder = std::function<Gtk::Widget*()>;
  explicit LazyPageStack(std::vector<Builder> pages);
  void showPage(std::size_t index);
  void setBuilder(std::size_t index, Builder builder);
  // Puts a page in at once, in place of what the page held (it counts as built).
  void setPage(std::size_t index, Gtk::Widget& page);
  bool built(std::size_t index) const { return !slots_.at(index)->get_children().empty(); }
  // Whether the page has been shown once.
  bool shown(std::size_t index) const { return shown_.at(index); }

 private:
  void build(std::size_t index);
  std::vector<Builder> builders_;
  std::vector<Gtk::Box*> slots_;  // the stack's own children
  std::vector<bool> shown_;
};

// A vertical scroll view whose content is at least `minimum` high.
class MinHeightScrollArea : public Gtk::ScrolledWindow {
 public:
  MinHeightScrollArea(double minimum, Gtk::Widget& child);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  double minimum_;
  Gtk::Widget& child_;
};

// A vertical scroll view (with the owner's adjustment) whose child gets exactly the panel's width
// and at most (available height − keyboard inset − top padding − 16), 8 from the top. This
// desktop has no on-screen keyboard or safe area unless told.
class KeyboardAwarePanel : public Gtk::ScrolledWindow {
 public:
  KeyboardAwarePanel(Gtk::Widget& child, double width, Glib::RefPtr<Gtk::Adjustment> scroll = {});
  void setInsets(double bottomKeyboardInset, double topPadding);
  double childMaxHeight() const { return content_.maxHeight; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // The single-child layout: the child at the full width, its height capped.
  class Content : public RuleContainer {
   public:
    double maxHeight = 0;

   protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
  };
  Content content_;
  double bottomInset_ = 0, topPadding_ = 0;
};

// The frame of dialogs with input fields: the dialog is built again with its fit metrics when its
// compact or short flag changes, and the focused text field is scrolled into view when a
// scrollable inside the dialog gets shorter (a text view's own scroller excepted).
class KeyboardFitDialog : public Gtk::Dialog {
 public:
  using Builder = std::function<void(Gtk::Box& content, const DialogFitMetrics& metrics)>;
  explicit KeyboardFitDialog(Builder builder);
  ~KeyboardFitDialog() override;
  const DialogFitMetrics& metrics() const { return metrics_; }
  // The bottom inset taken by an on-screen keyboard (none on this desktop unless told).
  void setBottomInset(double inset);
  // Scrolls the scrollables around the focused field, innermost first, so that the field shows;
  // a field taller than a viewport shows its top and then its cursor.
  void revealFocusedField();
  // What a scrollable's change of viewport height does (also what its adjustment reports).
  void viewportChanged(Gtk::ScrolledWindow& scrollable, double height);

 protected:
  // For dialogs that build their content from members of their own: set the builder once they exist.
  KeyboardFitDialog();
  void setBuilder(Builder builder);
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void rebuild(double offeredHeight);
  void watchScrollables();
  void unwatchScrollables();
  Builder builder_;
  DialogFitMetrics metrics_;
  double inset_ = 0;
  bool built_ = false;
  bool rebuilding_ = false;
  // The last viewport height of each scrollable inside, while its content lives.
  struct Extent {
    std::optional<double> height;
  };
  std::map<Gtk::ScrolledWindow*, Extent> extents_;
  // Their page-size watches.
  core::Connections extentWatches_;
  sigc::connection pendingRebuild_;
};

}  // namespace qzv::widgets
