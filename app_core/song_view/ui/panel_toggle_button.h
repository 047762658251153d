// The small square toggles on the edges of panels: the editor toggle (the ChordPro editor beside
// the sheet), the expand toggle (a panel enlarged or back to its size) and the side-panel arrow
// (a side panel collapsed or open). One drawn look: 26 × 26 with corners of 6, the primary colour
// while highlighted, else the highest surface container; a border, and a shadow and full opacity
// only while the pointer is over it (0.55 otherwise). The placing screen keeps the state.
#pragma once

#include <gtkmm/togglebutton.h>

#include <string>

#include "song_view/bottom_bar/playback_strip_rules.h"

namespace qzv::song_view {

class PanelToggleButton : public Gtk::ToggleButton {
 public:
  explicit PanelToggleButton(PanelToggleKind kind);
  // The arrow's panel sits on the other side: the arrow points the other way.
  void setMirrored(bool mirrored);
  // The tooltip, which is also the accessible name (the arrow's comes from the placing screen;
  // the editor and expand toggles name themselves by their state).
  void setTooltip(const std::string& text);
  bool hovered() const { return hovered_; }
  bool highlighted() const { return panelToggleHighlighted(kind_, get_active()); }
  std::string iconName() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  void on_toggled() override;

 private:
  void relabel();
  PanelToggleKind kind_;
  bool mirrored_ = false;
  bool hovered_ = false;
  std::string tooltip_;
};

}  // namespace qzv::song_view
