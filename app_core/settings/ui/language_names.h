// The names of the interface languages in the language of the catalog, and the language picker's
// entries built from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "l10n/app_localizations.h"
#include "settings/language_choice.h"

namespace qzv::settings {

// The name of the language `code` in the catalog's language; any code the picker does not offer
// is returned unchanged.
std::string localizedLanguageName(const l10n::AppLocalizations& catalog, std::string_view code);

// The picker's entries in the catalog's language (see `languagePickerEntries`).
std::vector<LanguagePickerEntry> languagePickerEntries(const l10n::AppLocalizations& catalog);

}  // namespace qzv::settings
