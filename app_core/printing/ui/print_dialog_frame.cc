// The print dialogs' shared frame.
#include "printing/ui/print_dialog_frame.h"

#include <algorithm>

#include <glibmm/markup.h>
#include <gtkmm/image.h>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"

namespace qzv::printing {

// Gives the print dialogs a common size policy, header, buttons and way of closing.
// setUpPrintDialog fixes the size limits at once but leaves the opening size to a show handler,
// which asks printDialogSizeIn for a size that suits the parent window. Closing depends on whether
// the dialog has a Navigator route: closePrintDialog hides a dialog without one, while
// closeDialogOnEscape acts just on a route that is topmost.
void setUpPrintDialog(Gtk::Dialog& dialog, const std::string& title, const PrintDialogSize& size) {
  dialog.set_title(title);
  widgets::setAccessible(dialog, title);
  dialog.get_style_context()->add_class("qzv-dialog");
  dialog.set_size_request(size.minWidth, size.minHeight);
  Gdk::Geometry limits{};
  limits.min_width = size.minWidth;
  limits.min_height = size.minHeight;
  limits.max_width = size.maxWidth;
  limits.max_height = size.maxHeight;
  dialog.set_geometry_hints(dialog, limits, Gdk::HINT_MIN_SIZE | Gdk::HINT_MAX_SIZE);
  dialog.set_default_size(size.defaultWidth, size.defaultHeight);
  // The dialog opens inside the window it belongs to, 32 px from its edges, never smaller than its
  // least size: at 1280 x 720 the print button stays on the screen.
  dialog.signal_show().connect(
      [&dialog, size] {
        // The parent is looked up when the dialog is shown, so it may be set after
        // setUpPrintDialog has returned. Without a parent the default size stays.
        const Gtk::Window* parent = dialog.get_transient_for();
        if (!parent) return;
        const auto [width, height] = printDialogSizeIn(size, parent->get_allocated_width(), parent->get_allocated_height());
        dialog.resize(width, height);
      },
      false);
}

// The least size wins over the room there is. With a margin of 32, a preferred width of 1300 and a
// least width of 900, a 1280 px window leaves 1216 and gives 1216; a 900 px window leaves 836 and
// gives 900.
std::pair<int, int> printDialogSizeIn(const PrintDialogSize& size, int windowWidth, int windowHeight) {
  const auto fit = [](int preferred, int least, int room) { return std::max(least, std::min(preferred, room)); };
  return {fit(size.defaultWidth, size.minWidth, windowWidth - 2 * kPrintDialogWindowMargin),
          fit(size.defaultHeight, size.minHeight, windowHeight - 2 * kPrintDialogWindowMargin)};
}

// The box is managed, so the container it is added to will own it. `subject` stays the caller's
// label and must live as long as the header shows it.
Gtk::Box* printDialogHeader(const std::string& iconName, const std::string& title, Gtk::Label& subject) {
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  if (!iconName.empty()) {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(20);
    head->pack_start(*icon, Gtk::PACK_SHRINK);
  }
  auto* titleLabel = Gtk::make_managed<Gtk::Label>();
  // Escaping is needed because the title is put into markup: a plain "&" in it would make the
  // markup invalid.
  titleLabel->set_markup("<span size=\"large\" weight=\"bold\">" + Glib::Markup::escape_text(title) + "</span>");
  head->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  subject.set_xalign(0);
  // The subject takes the remaining width, and a long one is cut at its end instead of widening
  // the dialog.
  subject.set_ellipsize(Pango::ELLIPSIZE_END);
  subject.get_style_context()->add_class("qzv-muted");
  head->pack_start(subject, Gtk::PACK_EXPAND_WIDGET);
  return head;
}

Gtk::Separator* printDialogRule(int above, int below) {
  auto* rule = Gtk::make_managed<Gtk::Separator>();
  rule->set_margin_top(above);
  rule->set_margin_bottom(below);
  return rule;
}

// A null iconName selects the flat, text-only form; otherwise the button gets an icon and a least
// size.
void printActionButton(Gtk::Button& button, const std::string& label, const char* iconName, int iconSize) {
  button.set_label(label);
  if (iconName) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(iconSize);
    button.set_image(*image);
    // Without this, the desktop's settings can hide images on buttons that also have a label.
    button.set_always_show_image(true);
    button.set_size_request(44, 36);
  } else {
    button.set_relief(Gtk::RELIEF_NONE);
  }
  widgets::setAccessible(button, label);
}

void closePrintDialog(Gtk::Dialog& dialog) {
  if (widgets::Navigator::routeOf(dialog)) {
    widgets::popRouteSafely(dialog);
  } else {
    dialog.hide();
  }
}

// `escapeDown` belongs to the caller and must persist between events. A held key sends further
// presses without a release: the first sets the flag and may close the dialog, the repeats are
// ignored, so one long press cannot close several dialogs that share the flag. True means that the
// event was used up.
bool closeDialogOnEscape(Gtk::Dialog& dialog, const GdkEventKey& event, bool& escapeDown) {
  if (event.keyval != GDK_KEY_Escape) return false;
  if (event.type == GDK_KEY_RELEASE) {
    escapeDown = false;
    return false;
  }
  if (event.type != GDK_KEY_PRESS || escapeDown) return false;
  // Set before the checks below, so that a press that closes nothing still counts as held.
  escapeDown = true;
  if (!dialog.get_visible()) return false;
  widgets::Route* route = widgets::Navigator::routeOf(dialog);
  // When another route lies on top, Escape is left to that one.
  if (!route || !route->isTopMost()) return false;
  route->navigator().pop();
  return true;
}

}  // namespace qzv::printing
