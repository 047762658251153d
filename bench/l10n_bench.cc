// The message catalog: reading a fixed text, looking up and formatting a plural message with two
// placeholders, and switching the locale (a new catalog object, alone and through the language
// preference with its providers).
#include <benchmark/benchmark.h>

#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/common.h"
#include "l10n/messages/sharing.h"
#include "l10n/providers.h"
#include "settings/preferences_notifier.h"

namespace {

using namespace qzv;

void BM_FixedText(benchmark::State& state) {
  auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("de"));
  for (auto _ : state) {
    l10n::CommonMessages l10n{*catalog};
    benchmark::DoNotOptimize(l10n.saveAction());
  }
}
BENCHMARK(BM_FixedText);

// "Imported setlist \"{setlistName}\" with {count} songs.": the view, the pattern through the
// locale's fallback chain, the plural form by the locale's rules, both placeholders; in English
// and in the translated catalogs (the Slavic ones with four forms).
const char* const kPluralLocales[] = {"en", "ru", "de", "fr", "it", "nl", "es", "es_419", "pt", "pt_BR",
                                      "ja", "zh_Hans", "ko", "hi", "tr", "id", "sv", "fi", "pl", "cs", "uk"};

void BM_PluralWithTwoPlaceholders(benchmark::State& state) {
  const char* code = kPluralLocales[state.range(0)];
  state.SetLabel(code);
  auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode(code));
  std::int64_t n = 0;
  for (auto _ : state) {
    l10n::SharingMessages l10n{*catalog};
    benchmark::DoNotOptimize(l10n.setlistFileImported(n++ % 40, "Friday at the Blue Room"));
  }
}
BENCHMARK(BM_PluralWithTwoPlaceholders)->DenseRange(0, 20);

void BM_LookupCatalog(benchmark::State& state) {
  const auto& locales = l10n::supportedLocales();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(l10n::lookupAppLocalizations(locales[i++ % locales.size()]));
}
BENCHMARK(BM_LookupCatalog);

// The locale provider takes a new locale: the catalog built and handed to its watchers.
// Arg 0 goes round four locales, arg 1 between complete catalogs (German, French, Italian, Dutch),
// arg 2 round Spanish, Portuguese and their regional catalogs (each drawn through its parent),
// arg 3 round the Japanese, Chinese (through zh_Hans), Korean and Hindi catalogs, arg 4 round
// Swedish, Finnish, Polish and Russian.
void BM_SwitchLocale(benchmark::State& state) {
  core::ScopedContainer container;
  core::installTempHome();
  auto& locale = l10n::appLocaleProvider();
  auto& catalogs = l10n::appLocalizationsProvider();
  const char* mixed[] = {"de", "pt_BR", "ja", "zh_Hans"};
  const char* translated[] = {"de", "fr", "it", "nl"};
  const char* iberian[] = {"es", "es_419", "pt", "pt_BR"};
  const char* asian[] = {"ja", "zh_Hans", "ko", "hi"};
  const char* northEast[] = {"sv", "fi", "pl", "ru"};
  const char* const* codes = state.range(0) == 4   ? northEast
                             : state.range(0) == 3 ? asian
                             : state.range(0) == 2 ? iberian
                             : state.range(0)      ? translated
                                                   : mixed;
  std::size_t i = 0;
  for (auto _ : state) {
    locale.set(l10n::localeFromCode(codes[i++ % 4]));
    benchmark::DoNotOptimize(catalogs.state());
  }
}
BENCHMARK(BM_SwitchLocale)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

// A change of the language preference: the record replaced, the locale resolved, the catalog
// built and handed to its watchers, and the preference stored.
void BM_SwitchLocaleThroughThePreference(benchmark::State& state) {
  core::ScopedContainer container;
  core::installTempHome();
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  auto& catalogs = l10n::appLocalizationsProvider();
  const char* codes[] = {"de", "pt_BR", "ja", "zh_Hans"};
  std::size_t i = 0;
  for (auto _ : state) {
    const char* code = codes[i++ % 4];
    core::runUntilComplete(prefs.set(&settings::AppPreferences::localeCode, std::string(code)));
    benchmark::DoNotOptimize(catalogs.state());
  }
}
BENCHMARK(BM_SwitchLocaleThroughThePreference);

}  // namespace
