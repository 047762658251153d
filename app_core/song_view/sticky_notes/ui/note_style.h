// How a note's texts look on GTK widgets: Pango attributes for labels, a style sheet for fields.
#pragma once

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qzv::song_view {

struct NoteTextLook {
  std::optional<std::string> family;  // none: the view's default font
  double size = 16;
  bool bold = false;
  bool italic = false;
  std::uint32_t color = 0xFF000000;
  double opacity = 1.0;  // multiplies the colour's alpha
};

// The family used when a note names none: the interface font.
std::string defaultNoteFamily();
// Sets the label's attributes to the look.
void applyNoteLook(Gtk::Label& label, const NoteTextLook& look);
// Styles a text field (and its text) with the look on a transparent background.
void applyNoteLook(Gtk::Widget& field, const NoteTextLook& look, const char* cssName);
// "rgba(r, g, b, a)" of an ARGB colour.
std::string cssColor(std::uint32_t argb, double opacity = 1.0);

}  // namespace qzv::song_view
