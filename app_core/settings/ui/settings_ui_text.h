// Small helpers the settings screens share for texts: a message as a string, the colour scheme in
// force for a widget, and one span of Pango markup.
#pragma once

#include <glibmm/markup.h>
#include <gtkmm/widget.h>
#include <pango/pango.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/color.h"
#include "settings/dynamic_color.h"
#include "widgets/ui/theme_service.h"

namespace qzv::settings::ui_text {

inline std::string str(std::string_view s) { return std::string(s); }

inline const ColorScheme& schemeOf(const Gtk::Widget& w) { return widgets::themeOf(w).scheme; }

// Pango markup's colour attributes of an ARGB colour: foreground="#RRGGBB", with its alpha.
inline std::string pangoColor(core::Argb c) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "foreground=\"#%02X%02X%02X\" fgalpha=\"%d%%\"", core::redOf(c), core::greenOf(c),
                core::blueOf(c), static_cast<int>(core::alphaOf(c) * 100 / 255));
  return buffer;
}

// The text (escaped) at a size and weight, in a colour when given, in italics when asked.
inline std::string pangoSpan(const std::string& text, double size, int weight,
                             std::optional<core::Argb> color = std::nullopt, bool italic = false) {
  std::string out = "<span size=\"" + std::to_string(static_cast<int>(size * PANGO_SCALE)) + "\" weight=\"" +
                    std::to_string(weight) + "\"";
  if (color) out += " " + pangoColor(*color);
  if (italic) out += " style=\"italic\"";
  return out + ">" + Glib::Markup::escape_text(text).raw() + "</span>";
}

}  // namespace qzv::settings::ui_text
