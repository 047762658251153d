// The names of the interface languages in the language of the catalog.
#include "settings/ui/language_names.h"

#include "l10n/messages/appearance.h"

namespace qzv::settings {

// Turns a language code into the name of that language, written in the language of the given
// catalog, and builds the picker's entries from those names. A fixed table pairs each code with a
// catalog message, and the lookup calls that message on the catalog of the moment. The entry
// builder passes the lookup on as a function, so a name is worded by one rule wherever it is
// shown.
std::string localizedLanguageName(const l10n::AppLocalizations& catalog, std::string_view code) {
  const l10n::AppearanceMessages m(catalog);
  using Name = std::string_view (l10n::AppearanceMessages::*)() const;
  // The table holds pointers to message methods, not text, so one static copy serves every catalog
  // and a change of language needs no rebuild.
  static const std::pair<std::string_view, Name> kNames[] = {
      {"id", &l10n::AppearanceMessages::languageNameId},       {"cs", &l10n::AppearanceMessages::languageNameCs},
      {"da", &l10n::AppearanceMessages::languageNameDa},       {"de", &l10n::AppearanceMessages::languageNameDe},
      {"en", &l10n::AppearanceMessages::languageNameEn},       {"es", &l10n::AppearanceMessages::languageNameEs},
      {"es_419", &l10n::AppearanceMessages::languageNameEs419}, {"fr", &l10n::AppearanceMessages::languageNameFr},
      {"it", &l10n::AppearanceMessages::languageNameIt},       {"nl", &l10n::AppearanceMessages::languageNameNl},
      {"nb", &l10n::AppearanceMessages::languageNameNb},       {"pl", &l10n::AppearanceMessages::languageNamePl},
      {"pt", &l10n::AppearanceMessages::languageNamePt},       {"pt_BR", &l10n::AppearanceMessages::languageNamePtBr},
      {"fi", &l10n::AppearanceMessages::languageNameFi},       {"sv", &l10n::AppearanceMessages::languageNameSv},
      {"tr", &l10n::AppearanceMessages::languageNameTr},       {"ru", &l10n::AppearanceMessages::languageNameRu},
      {"uk", &l10n::AppearanceMessages::languageNameUk},       {"hi", &l10n::AppearanceMessages::languageNameHi},
      {"ko", &l10n::AppearanceMessages::languageNameKo},       {"ja", &l10n::AppearanceMessages::languageNameJa},
      {"zh_Hans", &l10n::AppearanceMessages::languageNameZhHans},
  };
  // Codes match whole and case-sensitively: "pt_BR" passes over the "pt" row and stops at its own,
  // while "pt-BR" matches nothing and comes back as it is.
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string((m.*name)());
  }
  return std::string(code);
}

std::vector<LanguagePickerEntry> languagePickerEntries(const l10n::AppLocalizations& catalog) {
  return languagePickerEntries([&catalog](std::string_view code) { return localizedLanguageName(catalog, code); },
                               std::string(l10n::AppearanceMessages(catalog).languageSystemDefault()));
}

}  // namespace qzv::settings
