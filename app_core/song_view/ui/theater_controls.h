// The controls that float over the song in theater mode: the page indicator with its previous and
// next buttons (faint until a page changes or the pointer comes near, fading over 350 ms), and the
// zoom and left-margin steppers of the song's display settings (a small pill whose toggle gives way
// to a slider, the pill widening over 160 ms; a tap outside closes one opened by a tap).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/stack.h>

#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "song_view/screen/song_display_settings.h"
#include "widgets/ui/settings_slider.h"

namespace qzv::song_view {

class PageIndicatorPill : public Gtk::EventBox {
 public:
  explicit PageIndicatorPill(core::Container& services);
  ~PageIndicatorPill() override;
  Gtk::Button& previousButton() { return previous_; }
  Gtk::Button& nextButton() { return next_; }
  const Gtk::Label& pageLabel() const { return label_; }
  bool active() const { return active_; }
  // The opacity the pill is fading to: 1 while hovered or active, else 0.14.
  double targetOpacity() const { return fadeTarget_; }

 private:
  void rebuild();
  void showActive();
  void fadeTo(double target);
  core::TheaterPageRequest& pages_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button previous_, next_;
  Gtk::Label label_;
  bool hovered_ = false, active_ = false;
  double fadeFrom_ = 0.14, fadeTarget_ = 0.14;
  core::Clock::TimePoint fadeStart_{};
  guint fadeTick_ = 0;
  std::optional<int> lastPage_;
  core::Timer hide_;
  core::Connections watches_;
};

// A stepper of one display value: `zoom` edits the scale (0.5 to 4.0 by tenths), otherwise the
// theater left margin (0 to 600 px by tens). Closed it is the kit's collapsed button; hovered or
// opened by a tap, the kit's adjustment bar (the two fading into each other over 160 ms).
class DisplayValueStepper : public Gtk::EventBox {
 public:
  DisplayValueStepper(core::Container& services, bool zoom);
  ~DisplayValueStepper() override;
  Gtk::Button& toggleButton() { return collapsed_; }
  Gtk::Button& decreaseButton() { return bar_.decreaseButton(); }
  Gtk::Button& increaseButton() { return bar_.increaseButton(); }
  Gtk::Scale& slider() { return bar_.scale(); }
  widgets::AdjustmentBar& bar() { return bar_; }
  bool expanded() const { return expanded_ || hovered_; }
  // A press anywhere in the window outside the stepper while it was opened by a tap closes it.
  void pressedOutside();

 private:
  double value() const;
  void set(double value);
  void rebuild();
  void watchOutsidePresses(bool on);
  SongDisplaySettings& display_;
  bool zoom_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  // The compact form (the collapsed button) closing as the opened one (the adjustment bar) opens,
  // and back.
  Gtk::Revealer compact_, more_;
  widgets::CollapsedAdjustmentButton collapsed_;
  widgets::AdjustmentBar bar_;
  bool hovered_ = false, expanded_ = false;
  Glib::RefPtr<Gtk::GestureMultiPress> outside_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The zoom stepper and, 8 to its right, the margin stepper: one row in the stage row below the song
// (an opened stepper pushes the other along the row).
class TheaterZoomAndMargin : public Gtk::Box {
 public:
  explicit TheaterZoomAndMargin(core::Container& services);
  DisplayValueStepper& zoom() { return zoom_; }
  DisplayValueStepper& margin() { return margin_; }

 private:
  DisplayValueStepper zoom_;
  DisplayValueStepper margin_;
};

}  // namespace qzv::song_view
