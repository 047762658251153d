// The interface languages the settings offer, the order of the language picker, and the mapping
// of any locale to one of the application's language codes.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::settings {

struct OfferedLanguage {
  std::string_view code;        // as stored under "locale": "de", "es_419", "zh_Hans"
  std::string_view nativeName;  // the language's name in itself
};

// The 23 languages of the picker, in their fixed order.
std::span<const OfferedLanguage> offeredLanguages();

struct LanguagePickerEntry {
  std::optional<std::string> code;  // none: follow the system
  std::string label;
  bool operator==(const LanguagePickerEntry&) const = default;
};

// The picker's entries: the system-default entry first, then each offered language labelled
// "<localized name> / <native name>" (the native name alone when both are equal), sorted by the
// lower-cased label. `localizedName` gives a code's name in the interface language.
std::vector<LanguagePickerEntry> languagePickerEntries(const std::function<std::string(std::string_view)>& localizedName,
                                                       const std::string& systemDefaultLabel);

// The entry index that shows `storedCode`: the entry that carries it, else the system-default
// entry (0).
std::size_t languagePickerIndex(const std::vector<LanguagePickerEntry>& entries,
                                const std::optional<std::string>& storedCode);

// One of the application's language codes for a locale ("es_419", "pt_BR" or a plain language
// code of the catalog), deprecated subtags replaced by their preferred values first; "en" for a
// language the application does not have.
std::string supportedLanguageCodeFor(std::string_view language, std::string_view region = {});

}  // namespace qzv::settings
