// The message catalog for a widget: the one its screen tree's root installed, else the
// application's current catalog (a control shown before or outside a localized root).
#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "l10n/app_localizations.h"

namespace qzv::widgets {

std::shared_ptr<const l10n::AppLocalizations> catalogOf(const Gtk::Widget& widget);

// Runs `relabel` each time the program's language changes, for as long as `owner` lives (never
// after): the texts a control sets when it is built (labels, placeholders, tooltips, accessible
// names) follow a switch of language. `relabel` reads the new catalog with `catalogOf`.
void followLanguage(Gtk::Widget& owner, std::function<void()> relabel);

}  // namespace qzv::widgets
