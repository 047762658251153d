// What the guided tour shows over the window: the dimmed backdrop with the spotlight around the
// step's control (`SpotlightBackdropPainter`), the step card (`TourStepCard`) beside it, the
// overlay that measures the control after every redraw and in a short burst after each step change
// (`TourOverlay`), and the host that shows the overlay while a tour runs and theater mode is off
// and keeps the getting-started milestones' watchers (`TourOverlayHost`).
#pragma once

#include <cairomm/context.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <optional>

#include "core/color.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "help/tours.h"

namespace qzv::core {
class Container;
}

namespace qzv::help {

// The dimmed backdrop: without a hole the whole area in the scrim colour; with one, everything but
// the hole grown by 6 on every side (corner radius 8), and the hole outlined 2 wide.
struct SpotlightBackdropPainter {
  std::optional<widgets::Rect> hole;
  core::Argb scrim = 0x8C000000;  // black at 55 %
  core::Argb outline = 0;
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, widgets::Size area) const;
};

class TourStepCard : public Gtk::Box {
 public:
  explicit TourStepCard(core::Container& services);
  void showStep(const TourCardData& data);

  Gtk::Label& title() { return title_; }
  Gtk::Button& nextButton() { return next_; }
  Gtk::Button& backButton() { return back_; }
  Gtk::Button& stopButton() { return stop_; }
  Gtk::Button& actionButton() { return action_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_, counter_, body_;
  Gtk::Button action_, stop_, back_, next_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 4};
  const TourStep* step_ = nullptr;
  bool last_ = false;
};

class TourOverlay : public Gtk::EventBox {
 public:
  explicit TourOverlay(core::Container& services);
  ~TourOverlay() override;

  // Re-reads the tour state and lays the overlay out again.
  void refresh();
  std::optional<widgets::Rect> targetRect() const { return targetRect_; }
  std::optional<widgets::Rect> holeShown() const { return hole_; }
  TourStepCard& card() { return card_; }
  // Measures the current step's control and lays out again when its rectangle changed.
  void measureTourTarget();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void startBurst();
  void layoutCard();
  core::Container& services_;
  TourController& controller_;
  Gtk::Fixed fixed_;
  Gtk::ScrolledWindow cardScroll_;
  TourStepCard card_;
  std::optional<widgets::Rect> targetRect_;
  std::optional<widgets::Rect> hole_;
  sigc::connection burst_, measureIdle_;
  int ticks_ = 0;
  int lastWidth_ = 0, lastHeight_ = 0;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Shown over the whole window (in the window's overlay layer): the tour overlay while a tour runs
// and theater mode is off; nothing otherwise (every click goes through).
class TourOverlayHost : public Gtk::Box {
 public:
  explicit TourOverlayHost(core::Container& services);
  ~TourOverlayHost() override;
  TourOverlay& overlay() { return overlay_; }

 private:
  void update();
  core::Container& services_;
  TourOverlay overlay_;
  core::Connections watches_;
  std::unique_ptr<class MilestoneWatchers> milestones_;
};


}  // namespace qzv::help
