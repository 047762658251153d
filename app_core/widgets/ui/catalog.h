// The message catalog for a widget: the one its screen tree's root installed, else the
// application's current catalog (a control shown before or outside a localized root).
#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "l10n/app_localizations.h"

namespace qzv::widgets {

std::shared_ptr<const l10n::AppLocalizations> catalogOf(const Gtk::Widget& widget);

}  // namespace qzv::widgets
