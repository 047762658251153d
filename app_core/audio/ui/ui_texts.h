// The small text helpers the audio controls share: the message catalog, and the caption and hint
// labels of their rows.
#pragma once

#include <glibmm/markup.h>
#include <gtkmm/label.h>

#include <string>

#include "core/text_style.h"
#include "l10n/providers.h"

namespace qzv::audio::ui {

inline const l10n::AppLocalizations& audioCatalog() { return *l10n::appLocalizationsProvider().state(); }

// The small label style of the metronome panel and the other side-panel rows (the body text
// colour is the theme's).
inline core::TextStyle metronomePanelTextStyle() { return {.size = 11, .weight = 600, .letterSpacing = 0.3}; }

// A small bold caption of up to two lines.
inline void setCaption(Gtk::Label& label, const std::string& text) {
  label.set_markup("<small><b>" + Glib::Markup::escape_text(text) + "</b></small>");
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_lines(2);
}

// A wrapped hint in the muted colour.
inline void setHint(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.get_style_context()->add_class("qzv-muted");
}

}  // namespace qzv::audio::ui
