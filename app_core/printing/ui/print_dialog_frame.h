// The frame the print dialogs share: title and size limits, the header row (icon, title, "— " and
// the subject, cut with an ellipsis), the divider lines, the action buttons, and closing.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <string>
#include <utility>

namespace qzv::printing {

struct PrintDialogSize {
  int minWidth, minHeight, maxWidth, maxHeight, defaultWidth, defaultHeight;
};
// The title, the size limits and the opening size: the default size, made smaller to keep the
// dialog 32 px inside its window's edges (never below its least size).
void setUpPrintDialog(Gtk::Dialog& dialog, const std::string& title, const PrintDialogSize& size);
inline constexpr int kPrintDialogWindowMargin = 32;
// The opening size in a window of that size.
std::pair<int, int> printDialogSizeIn(const PrintDialogSize& size, int windowWidth, int windowHeight);
// The header row; `subject` is the label after the title (its text is the host's).
Gtk::Box* printDialogHeader(const std::string& iconName, const std::string& title, Gtk::Label& subject);
Gtk::Separator* printDialogRule(int above, int below);
// A bar button: the label, an icon of `iconSize` when given (then at least 44 × 36), its name.
void printActionButton(Gtk::Button& button, const std::string& label, const char* iconName, int iconSize = 16);
// Closes the dialog's route, or hides a dialog shown without one.
void closePrintDialog(Gtk::Dialog& dialog);
// Escape pressed while the dialog is shown and its route is the top-most one closes it; true when
// the key was taken. A key that was already down (a held key repeating) is not taken.
bool closeDialogOnEscape(Gtk::Dialog& dialog, const GdkEventKey& event, bool& escapeDown);

}  // namespace qzv::printing
