// The workflow status of a song (red, yellow, green or none): its text, the badge that shows it
// (drawn rows paint the same badge) and the row of three circles that sets it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "database/conditions.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::library::ui {

// The badge's text, read as its tooltip and in the rows that draw it ("Workflow status: red"; none
// without a status).
std::string workflowStatusText(const l10n::AppLocalizations& catalog, std::optional<database::WorkflowStatus> status);
// Paints the badge in the square of `size` at (x, y): a circle filled with the status colour, or
// without a status a 1 px ring in the muted text colour at 50 %. Drawn rows paint it through this.
void paintWorkflowStatusBadge(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double size,
                              std::optional<database::WorkflowStatus> status, core::Argb mutedText);

class WorkflowStatusBadge : public Gtk::DrawingArea {
 public:
  WorkflowStatusBadge(std::optional<database::WorkflowStatus> status, std::function<void()> tap, int size,
                      bool enabled = true);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  std::optional<database::WorkflowStatus> status_;
  std::function<void()> tap_;
};

class WorkflowStatusControl : public Gtk::Box {
 public:
  // `value`: the stored number (1 red, 2 yellow, 3 green; 0 none).
  WorkflowStatusControl(int value, std::function<void(int)> changed);
  const std::vector<Gtk::Button*>& circles() const { return circles_; }

 private:
  std::vector<Gtk::Button*> circles_;
};

}  // namespace qzv::library::ui
