// Note text looks on labels (Pango attributes) and on text fields (a style sheet).
#include "song_view/sticky_notes/ui/note_style.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <pangomm/attrlist.h>

#include <cstdio>

namespace qzv::song_view {

// Turns one NoteTextLook into GTK styling by two routes: attributes for a label, a CSS provider
// for an editable field. Both take a missing family from defaultNoteFamily, read the size as
// pixels and multiply the colour's alpha by the opacity, so a card and its editor can look alike.
std::string defaultNoteFamily() {
  // Without default settings there is no interface font to ask, so "Sans" stands in. Parsing the
  // name drops the size: "Sans 10" gives "Sans".
  Glib::ustring font = Gtk::Settings::get_default() ? Gtk::Settings::get_default()->property_gtk_font_name().get_value()
                                                    : Glib::ustring("Sans");
  const std::string family = Pango::FontDescription(font).get_family();
  return family.empty() ? "Sans" : family;
}

// The top byte is the alpha: 0x80 at opacity 0.5 gives about 0.251.
std::string cssColor(std::uint32_t argb, double opacity) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%u, %u, %u, %.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                ((argb >> 24) & 0xFF) / 255.0 * opacity);
  return text;
}

void applyNoteLook(Gtk::Label& label, const NoteTextLook& look) {
  Pango::AttrList attrs;
  Pango::FontDescription font;
  font.set_family(look.family.value_or(defaultNoteFamily()));
  // An absolute size is in device units, not points, which matches the px size of the CSS route.
  font.set_absolute_size(look.size * PANGO_SCALE);
  font.set_weight(look.bold ? Pango::WEIGHT_BOLD : Pango::WEIGHT_NORMAL);
  font.set_style(look.italic ? Pango::STYLE_ITALIC : Pango::STYLE_NORMAL);
  auto fontAttr = Pango::Attribute::create_attr_font_desc(font);
  attrs.insert(fontAttr);
  // Pango channels have 16 bits; times 257 maps 255 exactly to 65535.
  auto channel = [&](int shift) { return static_cast<guint16>(((look.color >> shift) & 0xFF) * 257); };
  auto color = Pango::Attribute::create_attr_foreground(channel(16), channel(8), channel(0));
  attrs.insert(color);
  const double alpha = ((look.color >> 24) & 0xFF) / 255.0 * look.opacity;
  // Alpha is an attribute of its own, since the foreground attribute carries only red, green and
  // blue.
  auto alphaAttr = Pango::Attribute(pango_attr_foreground_alpha_new(static_cast<guint16>(alpha * 65535)));
  attrs.insert(alphaAttr);
  label.set_attributes(attrs);
}

void applyNoteLook(Gtk::Widget& field, const NoteTextLook& look, const char* cssName) {
  auto css = Gtk::CssProvider::create();
  const std::string family = look.family.value_or(defaultNoteFamily());
  char size[32];
  std::snprintf(size, sizeof size, "%.1fpx", look.size);
  const std::string rule = std::string(cssName) + ", " + cssName + " text { background-color: transparent; font-family: \"" +
                           family + "\"; font-size: " + size + "; font-weight: " + (look.bold ? "700" : "400") +
                           "; font-style: " + (look.italic ? "italic" : "normal") + "; color: " +
                           cssColor(look.color, look.opacity) + "; }";
  try {
    css->load_from_data(rule);
  } catch (const Glib::Error&) {
    return;  // a family name CSS cannot take keeps the field's default look
  }
  // One look at a time: the provider of the previous look goes.
  static const char* const kKey = "qzv-note-look";
  // The old provider must be found and removed before the key is overwritten below; otherwise
  // every restyle would leave one more provider on the field.
  if (auto* previous = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(field.gobj()), kKey)))
    gtk_style_context_remove_provider(field.get_style_context()->gobj(), previous);
  field.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The widget's data holds its own reference, which GLib releases when the key is set again or
  // the field is destroyed.
  g_object_set_data_full(G_OBJECT(field.gobj()), kKey, g_object_ref(css->gobj()), g_object_unref);
}

}  // namespace qzv::song_view
