// The workflow status badge and its picker.
#include "library/ui/workflow_status.h"

#include <cmath>

#include "l10n/messages/band_start.h"
#include "l10n/messages/mapping.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::library::ui {

namespace {

// Turns an optional status into text, a painted circle and a picker. Tooltip and picker labels
// both pass through statusName, which gives the key that the translated message selects on, with
// "none" for an empty status. The badge widget paints through the free function, so it matches
// whatever else calls it. The picker puts three badges without a handler inside buttons and
// reports a choice as a number through its callback; a click does not restyle it, so showing a new
// value takes a new control.
std::string statusName(std::optional<database::WorkflowStatus> s) {
  if (!s) return "none";
  switch (*s) {
    case database::WorkflowStatus::red: return "red";
    case database::WorkflowStatus::yellow: return "yellow";
    case database::WorkflowStatus::green: return "green";
  }
  return "none";
}

}  // namespace

std::string workflowStatusText(const l10n::AppLocalizations& catalog, std::optional<database::WorkflowStatus> status) {
  return l10n::MappingMessages(catalog).songWorkflowStatusLabel(statusName(status));
}

void paintWorkflowStatusBadge(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double size,
                              std::optional<database::WorkflowStatus> status, core::Argb mutedText) {
  const double r = size / 2;
  // Drops a path the caller may have left open, which would otherwise be painted along with the
  // circle.
  cr->begin_new_path();
  if (status) {
    cr->arc(x + r, y + r, r, 0, 2 * M_PI);
    widgets::setSourceColor(cr, database::workflowStatusColor(*status));
    cr->fill();
  } else {
    // A stroke lies half on each side of its path, so the radius is 0.5 shorter to keep the ring
    // inside the square: at size 12 the path radius is 5.5 and the outer edge 6.
    cr->arc(x + r, y + r, r - 0.5, 0, 2 * M_PI);
    widgets::setSourceColor(cr, core::withAlpha(mutedText, 0.5));
    cr->set_line_width(1);
    cr->stroke();
  }
}

WorkflowStatusBadge::WorkflowStatusBadge(std::optional<database::WorkflowStatus> status, std::function<void()> tap,
                                         int size, bool enabled)
    : status_(status), tap_(std::move(tap)) {
  set_size_request(size, size);
  set_tooltip_text(workflowStatusText(*widgets::catalogOf(*this), status));
  if (tap_ && enabled) {
    add_events(Gdk::BUTTON_RELEASE_MASK);
    const std::string label(l10n::BandStartMessages(*widgets::catalogOf(*this)).setWorkflowStatusAction());
    widgets::setAccessible(*this, label, ATK_ROLE_PUSH_BUTTON);
  } else {
    // Without a handler the release event is not consumed, so a disabled badge must lose its own
    // here.
    tap_ = nullptr;
  }
  set_sensitive(enabled);
}

bool WorkflowStatusBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double size = std::min(w, h);
  // Centres the largest square that fits: a 20 x 12 allocation gives a circle of 12 at x 4, y 0.
  paintWorkflowStatusBadge(cr, (w - size) / 2, (h - size) / 2, size, status_,
                           widgets::themeMutedTextColor(widgets::themeOf(*this)));
  return true;
}

bool WorkflowStatusBadge::on_button_release_event(GdkEventButton*) {
  if (tap_) tap_();
  // Consumes the release only when a handler took it; otherwise the event goes on to the parent.
  return static_cast<bool>(tap_);
}

WorkflowStatusControl::WorkflowStatusControl(int value, std::function<void(int)> changed)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
  const auto& catalog = *widgets::catalogOf(*this);
  widgets::setAccessible(*this, std::string(l10n::BandStartMessages(catalog).setWorkflowStatusAction()),
                         ATK_ROLE_PANEL);
  const database::WorkflowStatus all[] = {database::WorkflowStatus::red, database::WorkflowStatus::yellow,
                                          database::WorkflowStatus::green};
  for (int i = 0; i < 3; ++i) {
    const int number = i + 1;
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(value == number ? Gtk::RELIEF_NORMAL : Gtk::RELIEF_NONE);
    auto* dot = Gtk::make_managed<WorkflowStatusBadge>(all[i], nullptr, 12);
    button->add(*dot);
    // With a status set the other two circles fade; with 0 all three stay at full strength, since
    // none is chosen.
    if (value != 0 && value != number) button->set_opacity(0.3);
    widgets::setAccessible(*button, l10n::MappingMessages(catalog).songWorkflowStatusLabel(statusName(all[i])),
                           ATK_ROLE_RADIO_BUTTON);
    // Clicking the chosen circle reports its number again, not 0; the callback decides whether
    // that clears the status.
    button->signal_clicked().connect([changed, number] { changed(number); });
    pack_start(*button, Gtk::PACK_SHRINK);
    circles_.push_back(button);
  }
  show_all_children();
}

}  // namespace qzv::library::ui
