// The message catalog for a widget: the one its screen tree's root installed, else the
// application's current catalog (a control shown before or outside a localized root).
#include "widgets/ui/catalog.h"

#include <sigc++/adaptors/track_obj.h>

#include <stdexcept>

#include "l10n/providers.h"

namespace qzv::widgets {

std::shared_ptr<const l10n::AppLocalizations> catalogOf(const Gtk::Widget& widget) {
  try {
    return l10n::AppLocalizations::sharedOf(widget);
  } catch (const std::logic_error&) {
    return l10n::appLocalizationsProvider().state();
  }
}

void followLanguage(Gtk::Widget& owner, std::function<void()> relabel) {
  // The screen's root installs the new catalog first: it watched the language before any control
  // below it was built.
  l10n::appLocalizationsProvider().watch(sigc::track_obj(
      [relabel = std::move(relabel)](const std::shared_ptr<const l10n::AppLocalizations>&) { relabel(); }, owner));
}

}  // namespace qzv::widgets
