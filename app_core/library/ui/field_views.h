// Text fields that follow a value, and scrolling views that keep the user's place, on GTK: the
// entry binder that applies the field-follow rule, the settings section that scrolls itself into
// view, the zoomable view that keeps its centre and the print preview that stays on its page.
#pragma once

#include <gtkmm/adjustment.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>

#include "library/field_texts.h"

namespace qzv::library::ui {

// Keeps an entry's text in step with a value under one of the follow rules: the text is replaced
// only when the rule allows it (the user's unfinished typing is left alone while the entry has
// the keyboard focus, where the rule says so).
class FieldTextBinder {
 public:
  FieldTextBinder(Gtk::Entry& entry, FieldFollow rule, std::string initialText);
  // The screen hands the field a value: `text` is its text form, `valueChanged` whether it differs
  // from the value the field had. True when the entry's text was replaced.
  bool follow(const std::string& text, bool valueChanged);

 private:
  Gtk::Entry& entry_;
  FieldFollow rule_;
};

// Scrolls `scrolled` so that `section`'s top lines up with the list's top, after the next frame,
// animated over 200 ms (at once when the desktop asks for reduced motion); nothing when the
// section is no longer shown by then.
void revealSection(Gtk::Widget& section, Gtk::ScrolledWindow& scrolled);
// The settings section's flag changed (or the section was first shown with it).
void revealWhenFlagged(Gtk::Widget& section, Gtk::ScrolledWindow& scrolled, bool firstShown, bool wasFlagged,
                       bool flagged);

// After the next frame, the zoomed view jumps so that its centre stays where it was.
void keepCentreOnZoom(Gtk::Adjustment& adjustment, double oldZoom, double newZoom);
// After the next frame, the preview stays on its page though the pages changed size.
void keepPreviewPagePosition(Gtk::Adjustment& adjustment, double oldPageExtent, double newPageExtent, double scale);

}  // namespace qzv::library::ui
