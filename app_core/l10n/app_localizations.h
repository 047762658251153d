// The message catalog of one locale: `AppLocalizations`. Its messages are read through the
// generated area classes of l10n/messages/ (see message_area.h); the object itself holds only
// its locale. Objects are immutable, created by `lookupAppLocalizations` and shared; a change of
// locale replaces the object as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/locale.h"
#include "l10n/message_area.h"
#include "l10n/plural.h"

namespace Gtk {
class Widget;
}

namespace qzv::l10n {

// The failure of `lookupAppLocalizations` for a language the catalog does not have.
class UnsupportedLocaleError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class AppLocalizations : public std::enable_shared_from_this<AppLocalizations> {
 public:
  // The canonical name of the locale: "de", "es_419", "pt_BR", "zh_Hans" ("en_XA" for the
  // pseudo-locale of debug builds).
  const std::string& localeName() const { return localeName_; }
  // The catalog of the screen tree the widget belongs to, as its root installed it
  // (l10n/ui/localization_root.h). Throws std::logic_error outside such a tree.
  static const AppLocalizations& of(const Gtk::Widget& widget);
  // The same, kept alive by the caller.
  static std::shared_ptr<const AppLocalizations> sharedOf(const Gtk::Widget& widget);
  // The 24 supported locales in their fixed order (l10n::supportedLocales()).
  static const std::vector<Locale>& supportedLocales() { return l10n::supportedLocales(); }

  // The pattern of a message: the locale's own, else its parent's, else English.
  std::string_view pattern(const detail::AreaData& area, std::size_t index) const;
  // Assembles a message of this catalog from its pattern and values. The plural rules are those
  // of the language the pattern is written in: a text that falls back to English (a locale whose
  // texts are not written yet) chooses its forms by the English rules, so a French count of 0
  // never shows an English "1 song".
  std::string format(const detail::AreaData& area, std::size_t index, std::span<const MessageArg> args) const;
  // Assembles a pattern written in this catalog's language.
  std::string format(std::string_view pattern, std::span<const MessageArg> args) const;
  PluralRules pluralRules() const { return rules_; }

  // What the application root asks of the catalog: load a locale (at once), whether a locale is
  // supported (its current language code is one of the 21), and whether to load again after
  // the delegate was replaced (never).
  struct Delegate {
    std::shared_ptr<const AppLocalizations> load(const Locale& locale) const;
    bool isSupported(const Locale& locale) const { return isAppLocaleSupported(locale); }
    bool shouldReload() const { return false; }
  };
  static const Delegate delegate;

  // Built by `lookupAppLocalizations`; public for std::make_shared only.
  struct Key;
  AppLocalizations(const Key&, std::string localeName, std::vector<std::uint8_t> chain, PluralRules rules);

 private:
  void formatInto(std::string& out, std::string_view pattern, std::span<const MessageArg> args, PluralRules rules) const;

  std::string localeName_;
  std::vector<std::uint8_t> chain_;  // table indexes: the locale, its parent, English
  PluralRules rules_;
};

// The catalog object of a locale: zh with script Hans gives zh_Hans, es with country 419 es_419,
// pt with country BR pt_BR, otherwise the current language code alone chooses one of the 21
// languages. Throws UnsupportedLocaleError for any other language.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const Locale& locale);

// The catalog of a locale from outside (a callback, a restored setting): an unsupported locale
// gives English instead of failing.
std::shared_ptr<const AppLocalizations> lookupAppLocalizationsOrEnglish(const Locale& locale);

// True in builds that carry the pseudo-locale (debug builds): the stored code "en_XA" then
// selects accented, lengthened English between the markers ⟦ and ⟧.
bool pseudoLocaleAvailable();
inline constexpr std::string_view kPseudoLocaleCode = "en_XA";

// The locales whose texts the build carries (English, the translated locales, the pseudo-locale).
std::vector<Locale> catalogLocalesPresent();

// A finished message as Pango markup text: &, <, >, ' and " escaped. Placeholder values come from
// outside (names, titles, errors, paths) and are plain text; a screen that shows a message through
// markup passes it through here.
std::string forMarkup(std::string_view finishedMessage);

}  // namespace qzv::l10n
