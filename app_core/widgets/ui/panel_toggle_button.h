// The small square toggles on the edges of panels: the editor toggle (the ChordPro editor beside
// the sheet), the expand toggle (a panel enlarged or back to its size) and the side-panel arrow
// (a side panel collapsed or open). One drawn look: 26 × 26 with corners of 6, the primary colour
// while highlighted, else the highest surface container; a border, and a shadow and full opacity
// only while the pointer is over it (0.55 otherwise). Colours and opacity move to a new hover or
// highlight over 120 ms. The placing screen keeps the state and says what the toggle does.
#pragma once

#include <gtkmm/togglebutton.h>

#include <chrono>
#include <functional>
#include <string>

#include "l10n/app_localizations.h"
#include "widgets/control_rules.h"

namespace qzv::widgets {

class PanelToggleButton : public Gtk::ToggleButton {
 public:
  explicit PanelToggleButton(PanelToggleKind kind);
  ~PanelToggleButton() override;
  // The arrow's panel sits on the other side: the arrow points the other way.
  void setMirrored(bool mirrored);
  // The tooltip, which is also the accessible name.
  void setTooltip(const std::string& text);
  // A tooltip that follows the state (the editor and expand toggles say what a press does), asked
  // again at each toggle and change of language; it takes the place of `setTooltip`'s text.
  void describeBy(std::function<std::string(const l10n::AppLocalizations& catalog, bool active)> describe);
  bool hovered() const { return hovered_; }
  bool highlighted() const { return panelToggleHighlighted(kind_, get_active()); }
  std::string iconName() const;
  // How far the look has moved towards hovered and towards highlighted (0..1 each).
  double hoverLevel() const { return hover_.level; }
  double highlightLevel() const { return lit_.level; }
  static constexpr double kAnimationMs = 120;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  void on_toggled() override;
  void on_unmap() override;

 private:
  // A level that moves linearly towards its target over 120 ms of frame time.
  struct Level {
    double level = 0, from = 0, target = 0;
    std::chrono::steady_clock::time_point start;
  };
  void relabel();
  void retarget(Level& l, double target);
  bool step();
  PanelToggleKind kind_;
  bool mirrored_ = false;
  bool hovered_ = false;
  std::string tooltip_;
  std::function<std::string(const l10n::AppLocalizations&, bool)> describe_;
  Level hover_, lit_;
  guint tick_ = 0;
};

}  // namespace qzv::widgets
