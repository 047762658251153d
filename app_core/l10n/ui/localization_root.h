// The catalog of a screen tree: a root widget holds it, and `AppLocalizations::of` finds it from
// any widget below (through popovers and dialogs to the widget or window they belong to).
#pragma once

#include <functional>
#include <memory>

#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include "l10n/app_localizations.h"

namespace qzv::l10n::ui {

// Makes `catalog` the catalog of every widget under `root`, replacing the one it held.
void installLocalizations(Gtk::Widget& root, std::shared_ptr<const AppLocalizations> catalog);

// Keeps a root's catalog equal to `appLocalizationsProvider()` and calls `rebuild` after each
// replacement, so the screens read their texts again. Lives as long as the root's owner.
class LocalizationRoot {
 public:
  LocalizationRoot(Gtk::Widget& root, std::function<void()> rebuild);
  ~LocalizationRoot();
  LocalizationRoot(const LocalizationRoot&) = delete;
  LocalizationRoot& operator=(const LocalizationRoot&) = delete;

 private:
  sigc::connection watch_;
};

}  // namespace qzv::l10n::ui
