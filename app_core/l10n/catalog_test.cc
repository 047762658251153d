// Tests of the message catalog: locale lookup, the English texts, plurals and selects.
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/temp_home.h"
#include "l10n/messages/account_devices.h"
#include "l10n/messages/appearance.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/chord_theory.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/common.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/consent.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/display_options.h"
#include "l10n/messages/dmx_settings.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/failure_notices.h"
#include "l10n/messages/first_steps.h"
#include "l10n/messages/lighting_help.h"
#include "l10n/messages/live_bands.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/onboarding.h"
#include "l10n/messages/paper.h"
#include "l10n/messages/reachability.h"
#include "l10n/messages/setlist_panel.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_actions.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/sync_failures.h"
#include "l10n/messages/sync_status.h"
#include "l10n/messages/theater_setlists.h"
#include "l10n/messages/wifi_audio.h"
#include "l10n/providers.h"
#include "core/preference_store.h"
#include "settings/preferences_notifier.h"

namespace qzv::l10n {
namespace {

// Goes through the strict lookup, so a mistyped code in a test throws instead of quietly testing
// English.
std::shared_ptr<const AppLocalizations> catalog(const char* code) { return lookupAppLocalizations(localeFromCode(code)); }

// A plural pattern as the generator writes it, on argument 0, with the given forms.
std::string pluralPattern(std::initializer_list<std::pair<int, std::string>> forms) {
  // Built from single characters because a string literal would be cut at the zero byte of the
  // argument index. The forms {1, "one"} and {5, "other"} give 3 header bytes, then 6 and 8 bytes:
  // 17 in all.
  std::string p{'\2', '\0', char(forms.size())};
  for (const auto& [form, body] : forms) {
    p += char(form);
    // The high byte of the length comes first, as takeCase reads it.
    p += char(body.size() >> 8);
    p += char(body.size() & 0xFF);
    p += body;
  }
  return p;
}

// Uses the format overload that takes a bare pattern, so the rules are those of the named locale
// and no message table or English fallback is involved. The temporary catalog lives until the
// result string has been built.
std::string choose(const char* locale, const std::string& pattern, std::int64_t n) {
  const MessageArg arg(n);
  return catalog(locale)->format(pattern, std::span<const MessageArg>(&arg, 1));
}

TEST(Lookup, UnsupportedLocalesFromOutsideGiveEnglish) {
  // Hebrew has no table and becomes English; Austrian German only loses its country, as no German
  // variant exists in the catalog.
  EXPECT_EQ(lookupAppLocalizationsOrEnglish({"he", "", "IL"})->localeName(), "en");
  EXPECT_EQ(lookupAppLocalizationsOrEnglish({"de", "", "AT"})->localeName(), "de");
  EXPECT_EQ(AppLocalizations::delegate.load({"es", "", "419"})->localeName(), "es_419");
  // "in" is the older code for Indonesian. Support is judged on the current code, so it counts as
  // "id", which the lookup below confirms by name.
  EXPECT_TRUE(AppLocalizations::delegate.isSupported({"in", "", ""}));
  EXPECT_FALSE(AppLocalizations::delegate.isSupported({"he", "", ""}));
  EXPECT_FALSE(AppLocalizations::delegate.shouldReload());
  // The provider of the catalog never fails on a locale set from outside.
  appLocaleProvider().set({"he", "", "IL"});
  // The unsupported locale is set directly, past any choice among supported ones, so this shows
  // that the catalog provider itself falls back to English.
  EXPECT_EQ(appLocalizationsProvider().state()->localeName(), "en");
}

TEST(Lookup, LocaleNamesAndFailure) {
  EXPECT_EQ(catalog("es_419")->localeName(), "es_419");
  EXPECT_EQ(catalog("zh_Hans")->localeName(), "zh_Hans");
  // Only the script Hans selects the simplified variant and only the country 419 the Latin
  // American one. Traditional Chinese for Taiwan therefore gets plain "zh", and Mexican Spanish
  // plain "es".
  EXPECT_EQ(lookupAppLocalizations({"zh", "Hant", "TW"})->localeName(), "zh");
  EXPECT_EQ(lookupAppLocalizations({"es", "", "MX"})->localeName(), "es");
  EXPECT_EQ(lookupAppLocalizations({"in", "", "ID"})->localeName(), "id");
  try {
    lookupAppLocalizations({"he", "", "IL"});
    // Reached only when the lookup returns normally. Another exception type would not be caught
    // below and would fail the test as well.
    FAIL() << "no error";
  } catch (const UnsupportedLocaleError& e) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. It
    // fixes the first sentence and the "he_IL" spelling of the locale, and leaves the rest of the
    // long message free to change.
    EXPECT_EQ(std::string(e.what()).rfind("AppLocalizations.delegate failed to load unsupported locale \"he_IL\".", 0), 0u);
  }
  // A new object for every lookup.
  EXPECT_NE(catalog("de"), catalog("de"));
}

TEST(Messages, EnglishTextsAndPlaceholders) {
  auto en = catalog("en");
  ConflictsMessages c{*en};
  EXPECT_EQ(c.conflictTitle(), "This song was changed elsewhere");
  // A count of 1 names both titles in the text. The count of 3 below switches to another form that
  // starts with the number; only that start is fixed here.
  EXPECT_EQ(c.conflictCopiesKept(1, "Hallelujah", "Hallelujah (copy)"),
            "\"Hallelujah\" was changed elsewhere in the meantime. That version stays; yours is kept as a new song, "
            "\"Hallelujah (copy)\".");
  EXPECT_EQ(c.conflictCopiesKept(3, "a", "b").rfind("3 songs were changed", 0), 0u);
  // The three values land in the order title, day, number. The number is inserted as a value and
  // does not select a different wording in this result.
  EXPECT_EQ(c.conflictCopyTitleNumbered("Song", "today", 2), "Song (today · 2 conflict copy)");
  EXPECT_EQ(SetlistPanelMessages{*en}.versionAvailable("2.4.1"), "Version 2.4.1 is available.");
  // An empty value removes nothing around it: the colon and the trailing space of the pattern
  // stay.
  EXPECT_EQ(SetlistPanelMessages{*en}.songInTrash(""), "In trash: ");
  // Digits without grouping, in every locale.
  for (const char* l : {"en", "de", "hi", "fr"})
    EXPECT_NE(CommonMessages{*catalog(l)}.selectedCount(12500).find("12500"), std::string::npos) << l;
  // Negative counts keep their minus sign and raise no error. Together with 0 and 1 they show that
  // this English text is the same for any count.
  EXPECT_EQ(CommonMessages{*en}.selectedCount(-3), "-3 selected");
  EXPECT_EQ(CommonMessages{*en}.selectedCount(0), "0 selected");
  EXPECT_EQ(CommonMessages{*en}.selectedCount(1), "1 selected");
  EXPECT_EQ(CommonMessages{*en}.syncNowAction(), "Sync now");
  // Two separate messages that differ in one capital letter, one for an action and one for a
  // title. Merging them would change the spelling in one of the two places.
  EXPECT_EQ(CommonMessages{*en}.syncNowTitle(), "Sync Now");
}

// The dialogs' cancel label in every language of the catalog; regional variants take the
// language's text.
TEST(Messages, CancelLabelInEveryLanguage) {
  // One row for each of the 24 locales. The loop walks this table and not supportedLocales(), so a
  // new locale is tested only once it has a row here.
  const std::pair<const char*, const char*> table[] = {
      {"cs", "Zrušit"},     {"da", "Annullér"}, {"de", "Abbrechen"}, {"en", "Cancel"},   {"es", "Cancelar"},
      {"es_419", "Cancelar"}, {"fi", "Peruuta"},  {"fr", "Annuler"},   {"hi", "रद्द करें"}, {"id", "Batal"},
      {"it", "Annulla"},    {"ja", "キャンセル"}, {"ko", "취소"},        {"nb", "Avbryt"},   {"nl", "Annuleren"},
      {"pl", "Anuluj"},     {"pt", "Cancelar"}, {"pt_BR", "Cancelar"}, {"ru", "Отмена"},   {"sv", "Avbryt"},
      {"tr", "İptal"},      {"uk", "Скасувати"}, {"zh", "取消"},       {"zh_Hans", "取消"}};
  for (const auto& [code, text] : table) EXPECT_EQ(CommonMessages{*catalog(code)}.cancelAction(), text) << code;
}

TEST(Messages, FixedTextsAreConstants) {
  auto en = catalog("en");
  // Compares the addresses of the characters. Two catalog objects give the same address, so the
  // text lies in the static tables and belongs to neither object; a text view stays readable after
  // its catalog is gone.
  EXPECT_EQ(CommonMessages{*en}.saveAction().data(), CommonMessages{*catalog("en")}.saveAction().data());
  EXPECT_EQ(CommonMessages{*catalog("de")}.saveAction().data(), CommonMessages{*catalog("de")}.saveAction().data());
}

// The worked examples of the German and French catalogs, at the counts where the two languages'
// rules differ: French gives 0 the one form, both give the other form to whole millions.
TEST(Messages, GermanAndFrenchWorkedExamples) {
  // One count checked against two messages from different areas, so a single wrongly written
  // pattern can be told apart from a wrong plural rule.
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  // The singular texts insert the number instead of spelling out a 1. Otherwise the French row for
  // 0 would read "1 tentative", since 0 takes that same form.
  const Row rows[] = {
      {"de", 0, "Nach 0 Versuchen aufgegeben.", "0 Griffbilder"},
      {"de", 1, "Nach 1 Versuch aufgegeben.", "1 Griffbild"},
      {"de", 2, "Nach 2 Versuchen aufgegeben.", "2 Griffbilder"},
      {"de", 1000000, "Nach 1000000 Versuchen aufgegeben.", "1000000 Griffbilder"},
      {"fr", 0, "Abandon après 0 tentative.", "0 doigté"},
      {"fr", 1, "Abandon après 1 tentative.", "1 doigté"},
      {"fr", 2, "Abandon après 2 tentatives.", "2 doigtés"},
      {"fr", 1000000, "Abandon après 1000000 tentatives.", "1000000 doigtés"},
  };
  for (const Row& r : rows) {
    auto c = catalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  auto de = catalog("de");
  auto fr = catalog("fr");
  // The key name goes in as given and German adds "-Moll" right behind it, so the pattern must not
  // put a space there.
  EXPECT_EQ(ChordTheoryMessages{*de}.chordTheoryInKeyMinor("A"), "In der Tonart A-Moll");
  EXPECT_EQ(ChordTheoryMessages{*fr}.tunerReferencePlusOne(), "+1 Hz");
  EXPECT_EQ(ChordTheoryMessages{*fr}.tunerReferencePrefix(), "A4 =");
  // The footswitch line keeps its frame around the labels of the locale.
  const ControlActionsMessages actions{*de};
  // The labels are translated first and then passed in as plain values, so both objects have to
  // come from the same catalog for the line to be in one language.
  EXPECT_EQ(MappingMessages{*de}.footswitchLastDispatch(actions.gestureSingle(), actions.actionPlayPause()),
            "→ Einfach · Wiedergabe / Pause");
  // German words these two differently from the general texts; the short loop label is shorter.
  EXPECT_EQ(SyncStatusMessages{*de}.encryptionKeyChangedNotNow(), "Jetzt nicht");
  // size() counts UTF-8 bytes, not letters, so this is only a rough measure of the width on
  // screen.
  EXPECT_LT(TheaterSetlistsMessages{*de}.loopSetlistLabel().size(), TheaterSetlistsMessages{*de}.loopSetlistTitle().size());
  // French has one wording for both messages. Shortening only the label is a deliberate change
  // that has to be made here too.
  EXPECT_EQ(TheaterSetlistsMessages{*fr}.loopSetlistLabel(), TheaterSetlistsMessages{*fr}.loopSetlistTitle());
  // Each language names itself in its own catalog and the others in its own words.
  EXPECT_EQ(AppearanceMessages{*de}.languageNameDe(), "Deutsch");
  EXPECT_EQ(AppearanceMessages{*de}.languageNameJa(), "Japanisch");
  EXPECT_EQ(AppearanceMessages{*fr}.languageNameFr(), "Français");
  EXPECT_EQ(AppearanceMessages{*fr}.languageNameDe(), "Allemand");
  // Quotation marks: German „…“, French « … » with narrow no-break spaces, which French also sets
  // before ? ! : ;.
  EXPECT_EQ(BandMembersMessages{*de}.setlistEditorAddToNamed("Gig"), "Zu „Gig“ hinzufügen");
  // The escapes make the narrow no-break spaces visible. An ordinary space looks much the same in
  // an editor but makes the comparison fail.
  EXPECT_EQ(BandMembersMessages{*fr}.setlistEditorAddToNamed("Gig"), "Ajouter à «\u202fGig\u202f»");
  EXPECT_EQ(SongActionsMessages{*fr}.deleteTagTitle(), "Supprimer l’étiquette\u202f?");
  // Every count comes before the set list's name.
  EXPECT_EQ(BandMembersMessages{*de}.setlistEditorSongsAdded(1, "Gig"), "1 Song zu Gig hinzugefügt");
  // The count of 0 takes the singular in both the noun and the participle, so the whole phrase has
  // to sit inside the plural form and not just the noun.
  EXPECT_EQ(BandMembersMessages{*fr}.setlistEditorSongsAdded(0, "Gig"), "0 morceau ajouté à Gig");
  // Messages with one text for every count are worded so that any count reads right.
  EXPECT_EQ(OnboardingMessages{*de}.demoSongsAdded(1), "Demo-Songs zu deiner Bibliothek hinzugefügt: 1.");
  EXPECT_EQ(ExportTrashMessages{*fr}.songsRestored(1), "Morceaux restaurés\u202f: 1");
}

// The worked examples of the Spanish catalogs: whole millions take the other form, and the Latin
// American catalog shows its own texts where it has them and the Spanish ones elsewhere.
TEST(Messages, SpanishWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  // The es_419 rows mix two sources: the attempts text is the variant's own, while the fingering
  // count reads like the Spanish one. The fallback works message by message, not for a catalog as
  // a whole.
  const Row rows[] = {
      {"es", 0, "Abandonado tras 0 intentos.", "0 digitaciones"},
      {"es", 1, "Abandonado tras 1 intento.", "1 digitación"},
      {"es", 2, "Abandonado tras 2 intentos.", "2 digitaciones"},
      {"es", 1000000, "Abandonado tras 1000000 intentos.", "1000000 digitaciones"},
      {"es_419", 1, "Se abandonó tras 1 intento.", "1 digitación"},
      {"es_419", 1000000, "Se abandonó tras 1000000 intentos.", "1000000 digitaciones"},
  };
  for (const Row& r : rows) {
    auto c = catalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  auto es = catalog("es");
  auto la = catalog("es_419");
  EXPECT_EQ(WifiAudioMessages{*es}.wifiSyncSettingsTitle(), "Ajustes de sincronización WLAN");
  EXPECT_EQ(WifiAudioMessages{*la}.wifiSyncSettingsTitle(), "Ajustes de sincronización Wi-Fi");
  // Compared with the Spanish catalog instead of a literal, so rewording the Spanish text does not
  // break this line as long as the variant does not take a text of its own.
  EXPECT_EQ(WifiAudioMessages{*la}.leadTimeLabel(), WifiAudioMessages{*es}.leadTimeLabel());
  EXPECT_EQ(PaperMessages{*es}.bassNoteDotLabel(), "Punto de la nota de bajo");
  EXPECT_EQ(PaperMessages{*la}.bassNoteDotLabel(), "Punto del bajo");
  EXPECT_EQ(DisplayOptionsMessages{*la}.chordNotationTitle(), DisplayOptionsMessages{*es}.chordNotationTitle());
  // The title above is shared and its description is not, so two messages that appear together may
  // come from different tables.
  EXPECT_NE(DisplayOptionsMessages{*la}.chordNotationDescription(), DisplayOptionsMessages{*es}.chordNotationDescription());
  // Both texts come from the same catalog here: the short label must stay distinct from the title,
  // even though the title itself is the Spanish one.
  EXPECT_NE(AutosaveMessages{*la}.autosaveShortLabel(), AutosaveMessages{*la}.autosaveTitle());
  EXPECT_EQ(AutosaveMessages{*la}.autosaveTitle(), AutosaveMessages{*es}.autosaveTitle());
  // The empty chase quotes the add-step button of its own catalog.
  for (auto* c : {es.get(), la.get()}) {
    const DmxSettingsMessages m{*c};
    // The hint names the button in curly quotes. Rewording the button without the hint would point
    // the user to a label that is not on the screen, and this search then finds nothing.
    EXPECT_NE(m.dmxChaseNoSteps().find("“" + std::string(m.dmxChaseAddStep()) + "”"), std::string::npos);
  }
  // Spanish writes the percent sign right after the number, Latin American Spanish after a space.
  EXPECT_EQ(TheaterSetlistsMessages{*es}.textSizeSliderHint(150).find("150%"), 0u + std::string("Tamaño del texto: ").size());
  // Only the presence of the number with its space is checked, so the wording before it may change
  // freely.
  EXPECT_NE(TheaterSetlistsMessages{*la}.textSizeSliderHint(150).find("150 %"), std::string::npos);
  EXPECT_EQ(AppearanceMessages{*es}.languageNameEs(), "Español");
  EXPECT_EQ(AppearanceMessages{*la}.languageNameEs419(), "Español (Latinoamérica)");
  EXPECT_EQ(AppearanceMessages{*es}.languageNameDe(), "Alemán");
  EXPECT_EQ(BandMembersMessages{*es}.setlistEditorAddToNamed("Gig"), "Añadir a “Gig”");
  EXPECT_EQ(BandMembersMessages{*la}.setlistEditorAddToNamed("Gig"), "Agregar a “Gig”");
  // Spanish puts the count in the middle of the phrase and lets the participle agree with it, so
  // the sentence cannot be assembled from a number and a separate noun.
  EXPECT_EQ(BandMembersMessages{*es}.setlistEditorSongsAdded(1, "Gig"), "Se ha añadido 1 canción a Gig");
  // Spanish and its variant give the set-list count a grammatical number, where English writes one text.
  EXPECT_EQ(OnboardingMessages{*es}.demoSongsAdded(1), "Se ha añadido 1 canción de demostración a tu biblioteca.");
  EXPECT_EQ(OnboardingMessages{*la}.demoSongsAdded(2), "Se agregaron 2 canciones de ejemplo a tu biblioteca.");
}

// The worked examples of the Portuguese catalogs: 0 takes the one form, whose text inserts the
// count, and whole millions the other form; the Brazilian catalog words what Brazil says otherwise.
TEST(Messages, PortugueseWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  // The Brazilian rows repeat only 0 and 1000000, the two counts where the form is least obvious.
  // Their attempts text differs from the European one while the fingering texts are equal.
  const Row rows[] = {
      {"pt", 0, "Desistiu após 0 tentativa.", "0 digitação"},
      {"pt", 1, "Desistiu após 1 tentativa.", "1 digitação"},
      {"pt", 2, "Desistiu após 2 tentativas.", "2 digitações"},
      {"pt", 1000000, "Desistiu após 1000000 tentativas.", "1000000 digitações"},
      {"pt_BR", 0, "Abandonada após 0 tentativa.", "0 digitação"},
      {"pt_BR", 1000000, "Abandonada após 1000000 tentativas.", "1000000 digitações"},
  };
  for (const Row& r : rows) {
    auto c = catalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  auto pt = catalog("pt");
  auto br = catalog("pt_BR");
  EXPECT_EQ(WifiAudioMessages{*pt}.preparingProgress(), "A preparar…");
  EXPECT_EQ(WifiAudioMessages{*br}.preparingProgress(), "Preparando…");
  EXPECT_EQ(PaperMessages{*pt}.landscapeOption(), "Horizontal");
  EXPECT_EQ(PaperMessages{*br}.landscapeOption(), "Paisagem");
  // Equality with the parent, next to a reworded message of the same area just above, shows that
  // one area can hold both kinds.
  EXPECT_EQ(PaperMessages{*br}.paperSizeLabel(), PaperMessages{*pt}.paperSizeLabel());
  EXPECT_EQ(OnboardingMessages{*br}.checklistTitle(), OnboardingMessages{*pt}.checklistTitle());
  EXPECT_NE(OnboardingMessages{*br}.checklistReset(), OnboardingMessages{*pt}.checklistReset());
  // The button that opens the sign-out question and the one that confirms it must read differently
  // in Portuguese; translating both with the same words would fail here.
  EXPECT_NE(AccountDevicesMessages{*pt}.signOutConfirmButton(), AccountDevicesMessages{*pt}.signOutButton());
  // Portuguese sets a space before the percent sign, Brazilian Portuguese none.
  EXPECT_EQ(AppearanceMessages{*pt}.uiScaleHuge(), "Enorme (150 %)");
  // The percent sign is part of the translated text and not added by code, so each catalog decides
  // on its own about the space before it.
  EXPECT_EQ(AppearanceMessages{*br}.uiScaleHuge(), "Enorme (150%)");
  EXPECT_EQ(AppearanceMessages{*pt}.languageNamePt(), "Português");
  EXPECT_EQ(AppearanceMessages{*br}.languageNamePtBr(), "Português (Brasil)");
  EXPECT_EQ(AppearanceMessages{*pt}.languageNameCs(), "Checo");
  EXPECT_EQ(AppearanceMessages{*br}.languageNameCs(), "Tcheco");
  // One forms insert the count, so 0 reads right where Portuguese gives it the one form.
  EXPECT_EQ(BandMembersMessages{*pt}.setlistEditorSongsAdded(0, "Gig"), "0 música adicionada a Gig");
  // The title goes between curly quotes, and the count of 1 selects the singular "música".
  EXPECT_EQ(SharingMessages{*pt}.setlistFileImported(1, "Gig"), "Setlist “Gig” importada com 1 música.");
  EXPECT_EQ(OnboardingMessages{*br}.demoSongsAdded(2), "2 músicas de exemplo foram adicionadas à sua biblioteca.");
}

// The regional catalogs hold only the texts that differ from their parent's: a message they do
// not reword shows the parent's text, one they reword shows their own.
TEST(Messages, RegionalCatalogsShowTheParentsTextUnlessTheyRewordIt) {
  // One message of a regional catalog and whether it should read like its parent's. The key only
  // labels a failure and nothing ties it to the function, so the two must be kept in step by hand.
  struct Row {
    const char* locale;
    const char* key;
    bool parentsText;
    // A plain function pointer is enough because the lambdas capture nothing. They return a
    // std::string so that messages delivered as views and as strings fit the same type.
    std::string (*read)(const AppLocalizations&);
  };
  // A sample of messages, not the whole catalog. Rows marked false guard texts that have their own
  // regional wording; when such a wording is dropped, its row has to become true.
  const Row rows[] = {
      {"es_419", "conflictUseNewer", true, [](const AppLocalizations& c) { return std::string(ConflictsMessages{c}.conflictUseNewer()); }},
      {"es_419", "conflictVersionCopied", true, [](const AppLocalizations& c) { return std::string(ConflictsMessages{c}.conflictVersionCopied()); }},
      {"es_419", "liveStartAlreadyActive", true, [](const AppLocalizations& c) { return std::string(ConflictsMessages{c}.liveStartAlreadyActive()); }},
      {"pt_BR", "liveStartCreate", true, [](const AppLocalizations& c) { return std::string(ConflictsMessages{c}.liveStartCreate()); }},
      {"es_419", "consentAccept", true, [](const AppLocalizations& c) { return std::string(ConsentMessages{c}.consentAccept()); }},
      {"es_419", "blockedUnblock", true, [](const AppLocalizations& c) { return std::string(ConsentMessages{c}.blockedUnblock()); }},
      {"es_419", "reportMenu", true, [](const AppLocalizations& c) { return std::string(ConsentMessages{c}.reportMenu()); }},
      {"pt_BR", "consentReadTerms", true, [](const AppLocalizations& c) { return std::string(ConsentMessages{c}.consentReadTerms()); }},
      {"es_419", "oscTargetPanicHint", true, [](const AppLocalizations& c) { return std::string(LightingHelpMessages{c}.oscTargetPanicHint()); }},
      {"es_419", "controlToggleOscHint", true, [](const AppLocalizations& c) { return std::string(LightingHelpMessages{c}.controlToggleOscHint()); }},
      {"pt_BR", "midiOutputPanicHint", true, [](const AppLocalizations& c) { return std::string(LightingHelpMessages{c}.midiOutputPanicHint()); }},
      {"es_419", "actionLastSetlistEntry", true, [](const AppLocalizations& c) { return std::string(ControlActionsMessages{c}.actionLastSetlistEntry()); }},
      {"pt_BR", "actionDmxOutputOff", true, [](const AppLocalizations& c) { return std::string(ControlActionsMessages{c}.actionDmxOutputOff()); }},
      {"es_419", "oscMappingWaiting", true, [](const AppLocalizations& c) { return std::string(MappingMessages{c}.oscMappingWaiting()); }},
      {"pt_BR", "setlistActionRestore", true, [](const AppLocalizations& c) { return std::string(MappingMessages{c}.setlistActionRestore()); }},
      {"es_419", "emptyLibraryTitle", true, [](const AppLocalizations& c) { return std::string(FirstStepsMessages{c}.emptyLibraryTitle()); }},
      {"pt_BR", "newSongCreateFailed", true, [](const AppLocalizations& c) { return std::string(FirstStepsMessages{c}.newSongCreateFailed()); }},
      {"es_419", "tourGuidedTourMenu", true, [](const AppLocalizations& c) { return std::string(OnboardingMessages{c}.tourGuidedTourMenu()); }},
      {"es_419", "tourStop", false, [](const AppLocalizations& c) { return std::string(OnboardingMessages{c}.tourStop()); }},
      {"pt_BR", "checklistTitle", true, [](const AppLocalizations& c) { return std::string(OnboardingMessages{c}.checklistTitle()); }},
      {"pt_BR", "checklistReset", false, [](const AppLocalizations& c) { return std::string(OnboardingMessages{c}.checklistReset()); }},
      {"es_419", "tuningNewTitle", true, [](const AppLocalizations& c) { return std::string(ChordTrainingMessages{c}.tuningNewTitle()); }},
      {"es_419", "tuningAdd", false, [](const AppLocalizations& c) { return std::string(ChordTrainingMessages{c}.tuningAdd()); }},
      {"pt_BR", "chordQuizLevelExpert", true, [](const AppLocalizations& c) { return std::string(ChordTrainingMessages{c}.chordQuizLevelExpert()); }},
      {"pt_BR", "chordQuizLevelBeginner", false, [](const AppLocalizations& c) { return std::string(ChordTrainingMessages{c}.chordQuizLevelBeginner()); }},
      {"es_419", "chordFinderMatches", true, [](const AppLocalizations& c) { return std::string(ChordTheoryMessages{c}.chordFinderMatches()); }},
      {"es_419", "tunerInTune", true, [](const AppLocalizations& c) { return std::string(ChordTheoryMessages{c}.tunerInTune()); }},
      {"pt_BR", "tunerReferencePitch", true, [](const AppLocalizations& c) { return std::string(ChordTheoryMessages{c}.tunerReferencePitch()); }},
      {"pt_BR", "chordTheoryRelatedChordsTitle", true, [](const AppLocalizations& c) { return std::string(ChordTheoryMessages{c}.chordTheoryRelatedChordsTitle()); }},
      {"es_419", "dmxRoleRed", true, [](const AppLocalizations& c) { return std::string(DmxSettingsMessages{c}.dmxRoleRed()); }},
      {"es_419", "dmxChaseRun", true, [](const AppLocalizations& c) { return std::string(DmxSettingsMessages{c}.dmxChaseRun()); }},
      {"pt_BR", "dmxCueNone", true, [](const AppLocalizations& c) { return std::string(DmxSettingsMessages{c}.dmxCueNone()); }},
      {"pt_BR", "dmxSettingsArtNetPort", true, [](const AppLocalizations& c) { return std::string(DmxSettingsMessages{c}.dmxSettingsArtNetPort()); }},
      {"es_419", "reachabilityTitle", true, [](const AppLocalizations& c) { return std::string(ReachabilityMessages{c}.reachabilityTitle()); }},
      {"pt_BR", "importDialogChooseFolder", true, [](const AppLocalizations& c) { return std::string(ReachabilityMessages{c}.importDialogChooseFolder()); }},
      {"es_419", "liveSessionStart", true, [](const AppLocalizations& c) { return std::string(LiveBandsMessages{c}.liveSessionStart()); }},
      {"pt_BR", "bandInviteTitle", true, [](const AppLocalizations& c) { return std::string(LiveBandsMessages{c}.bandInviteTitle()); }},
  };
  for (const Row& r : rows) {
    auto regional = catalog(r.locale);
    // The first two letters name the parent: "es_419" gives "es" and "pt_BR" gives "pt". A
    // language with a three-letter code would need another way. The temporary string lasts until
    // the call returns, so its c_str() is valid there.
    auto parent = catalog(std::string(r.locale).substr(0, 2).c_str());
    if (r.parentsText) {
      // Equality holds for an absent regional text as well as for one that repeats the parent's
      // words; the comparison does not tell the two apart.
      EXPECT_EQ(r.read(*regional), r.read(*parent)) << r.locale << " " << r.key;
    } else {
      EXPECT_NE(r.read(*regional), r.read(*parent)) << r.locale << " " << r.key;
    }
  }
}

TEST(Plural, ExplicitFormsThenTheLocaleRules) {
  // A message with only one and other forms, written in each locale's language.
  const std::string oneOther = pluralPattern({{1, "one"}, {5, "other"}});
  // Russian and Ukrainian use the singular for numbers ending in 1 except those ending in 11, so
  // 21 and 31 take it and 5 does not.
  EXPECT_EQ(choose("ru", oneOther, 21), "one");
  EXPECT_EQ(choose("ru", oneOther, 5), "other");  // many falls back to other
  EXPECT_EQ(choose("uk", oneOther, 31), "one");
  EXPECT_EQ(choose("fr", oneOther, 0), "one");
  EXPECT_EQ(choose("pt_BR", oneOther, 0), "one");
  EXPECT_EQ(choose("hi", oneOther, 0), "one");
  // English and French part at 0: without a zero form, the rules of the language decide, and only
  // some of them treat 0 like 1.
  EXPECT_EQ(choose("en", oneOther, 0), "other");
  EXPECT_EQ(choose("cs", oneOther, 5), "other");
  EXPECT_EQ(choose("ja", oneOther, 1), "one");  // the explicit 1, though Japanese has no one
  // The explicit match covers just 0, 1 and 2. From 3 on the category decides, so 21 in Japanese
  // gets the other form although it ends in 1.
  EXPECT_EQ(choose("ja", oneOther, 21), "other");
  // The zero form wins for 0 in every locale, also where the rules say one.
  const std::string withZero = pluralPattern({{0, "zero"}, {1, "one"}, {5, "other"}});
  // The zero form is looked up before the rules are asked, so French, which would choose the
  // singular for 0, does not get that far.
  EXPECT_EQ(choose("fr", withZero, 0), "zero");
  EXPECT_EQ(choose("ja", withZero, 0), "zero");
  auto imported = [](const char* l, std::int64_t n) { return SharingMessages{*catalog(l)}.setlistFileImported(n, "Gig"); };
  // With a zero form a message can leave the count out altogether instead of saying "with 0
  // songs".
  EXPECT_EQ(imported("en", 0), "Imported setlist \"Gig\".");
  EXPECT_EQ(imported("en", 1), "Imported setlist \"Gig\" with 1 song.");
  EXPECT_EQ(imported("en", 2), "Imported setlist \"Gig\" with 2 songs.");
}

TEST(Plural, CategoryFallbacks) {
  const std::string withMany = pluralPattern({{1, "one"}, {4, "many"}, {5, "other"}});
  // Spanish puts whole millions in a category of their own. A pattern with a many form shows it;
  // the next line, without one, falls back to other.
  EXPECT_EQ(choose("es", withMany, 1000000), "many");
  EXPECT_EQ(choose("es", pluralPattern({{1, "one"}, {5, "other"}}), 1000000), "other");
  const std::string slavic = pluralPattern({{1, "one"}, {3, "few"}, {4, "many"}, {5, "other"}});
  // 21, 3 and 11 reach three different Russian forms. 11 ends in 1 like 21 but belongs to many, so
  // a rule that looked at the last digit alone would fail here.
  EXPECT_EQ(choose("ru", slavic, 21), "one");
  EXPECT_EQ(choose("ru", slavic, 3), "few");
  EXPECT_EQ(choose("ru", slavic, 11), "many");
  EXPECT_EQ(choose("pl", slavic, 5), "many");
  EXPECT_EQ(choose("cs", pluralPattern({{1, "one"}, {3, "few"}, {5, "other"}}), 3), "few");
  // In Czech, whole numbers from 5 on belong to other, unlike Polish, where 5 is many. A Czech
  // pattern without a many form therefore loses nothing for whole counts.
  EXPECT_EQ(choose("cs", pluralPattern({{1, "one"}, {3, "few"}, {5, "other"}}), 5), "other");
  // two: the two form, else few, else other; explicit 2 only where a two form exists.
  EXPECT_EQ(choose("en", pluralPattern({{2, "two"}, {5, "other"}}), 2), "two");
  EXPECT_EQ(choose("ja", pluralPattern({{1, "one"}, {5, "other"}}), 7), "other");
  // A locale that gives other alone shows it for every count, 1 included.
  EXPECT_EQ(choose("tr", pluralPattern({{5, "other"}}), 1), "other");
}

TEST(Select, ExactCaseThenMemberNameThenOther) {
  MappingMessages m{*catalog("en")};
  EXPECT_EQ(m.songWorkflowStatusLabel("red"), "Workflow status: red");
  // No case is named "status.yellow", so the part after the dot decides. The next line shows that
  // the text before the dot does not matter.
  EXPECT_EQ(m.songWorkflowStatusLabel("status.yellow"), "Workflow status: yellow");
  EXPECT_EQ(m.songWorkflowStatusLabel("WorkflowStatus.green"), "Workflow status: green");
  // With no dot there is no member name to try, so the unknown value goes straight to the other
  // case, whose text here is "none".
  EXPECT_EQ(m.songWorkflowStatusLabel("purple"), "Workflow status: none");
  // An empty value is no error: it has no dot either and ends in the same case.
  EXPECT_EQ(m.songWorkflowStatusLabel(""), "Workflow status: none");
}

TEST(Select, WithoutOtherFailsWhenNothingMatches) {
  // The generator never writes such a message; the engine still refuses it.
  std::string p{'\3', '\0', '\1', '\1', 'a', '\0', '\1', 'A'};
  // The pattern has one case named "a" with the body "A" on argument 0. The value "b" matches
  // neither the whole name nor a member name, and there is no other case to take.
  const MessageArg arg(std::string_view("b"));
  EXPECT_THROW(catalog("en")->format(p, std::span<const MessageArg>(&arg, 1)), std::logic_error);
}

TEST(MessageFunction, HoldsItsCatalog) {
  // Both start without a catalog and are assigned inside the block, so that they outlive the local
  // catalog pointer and the message object they come from.
  MessageFunction save;
  MessageFunction print;
  {
    auto en = catalog("en");
    FailureNoticesMessages f{*en};
    save = f.saveFailedNoticeFunction();
    print = f.printFailedNoticeFunction();
    // Asking twice gives separate function objects; equality of the results, not of the objects,
    // is what is compared.
    EXPECT_EQ(f.saveFailedNoticeFunction()("x"), save("x"));
  }
  // The catalog is gone from every other owner; the functions keep it.
  EXPECT_EQ(save("disk full"), "Save failed: disk full");
  // Each function remembers its own message index, so two functions bound to the same catalog do
  // not get mixed up.
  EXPECT_EQ(print(""), "Print failed: ");
}

TEST(Markup, PlaceholderValuesAreEscaped) {
  const std::string text = ConflictsMessages{*catalog("en")}.conflictNotSaved("<b>&");
  // Escaping covers the whole finished message, so the quotation marks of the pattern turn into
  // &quot; as well. Values must go in unescaped: an & escaped beforehand would come out as
  // &amp;amp;.
  EXPECT_EQ(forMarkup(text),
            "Not saved: &quot;&lt;b&gt;&amp;&quot; was changed elsewhere while you were editing.");
}

TEST(Providers, FollowThePreferenceAndTheSystem) {
  core::installTempHome();  // the locale setter stores the preference
  auto system = std::make_shared<SystemLocales>();
  std::vector<Locale> systemLocales{{"de", "", "AT"}, {"en", "", "US"}};
  // The list is captured by reference, so the assignment further down changes what the next
  // reading returns without another override.
  system->read = [&] { return systemLocales; };
  // The override stands before the first reading of the catalog state, which is expected to follow
  // this list: de_AT comes first and gives "de".
  core::Container::global().override(system);
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  auto& catalogs = appLocalizationsProvider();
  EXPECT_EQ(catalogs.state()->localeName(), "de");
  // Holds the German catalog across the switch, as a screen would that is still showing it.
  auto taken = catalogs.state();
  auto before = FailureNoticesMessages{*taken}.saveFailedNoticeFunction();

  // Setting the preference is asynchronous; the state is read only after it has completed,
  // otherwise the old catalog could still be in place.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::localeCode, "pt_BR"));
  EXPECT_EQ(catalogs.state()->localeName(), "pt_BR");
  EXPECT_EQ(appLocaleProvider().state(), (Locale{"pt", "", "BR"}));
  // The switch put a new object into the provider and left the old one as it was, so texts and
  // functions taken earlier stay German.
  EXPECT_EQ(taken->localeName(), "de");
  EXPECT_EQ(before("x"), "Speichern fehlgeschlagen: x");

  // A stored code must be one the catalog knows by that exact name. "de_DE" ends in English and
  // not in German, unlike the system locale de_AT above, which is reduced to its language.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::localeCode, "de_DE"));
  EXPECT_EQ(catalogs.state()->localeName(), "en");

  // Back to the system's locales as they are now.
  systemLocales = {{"fr", "", "CA"}};
  // No value means no choice by the user, so the system list counts again. It has changed since
  // the start, and fr_CA gives "fr", not the German from the first reading.
  core::runUntilComplete(prefs.set(&settings::AppPreferences::localeCode, std::nullopt));
  EXPECT_EQ(catalogs.state()->localeName(), "fr");
}

// At start the stored language is taken before the preferences record loads (after the first
// frame), so the first screens are in it; the record's load with the same code changes nothing.
TEST(Providers, TheStoredLanguageIsInForceBeforeThePreferencesLoad) {
  core::installTempHome();
  auto system = std::make_shared<SystemLocales>();
  system->read = [] { return std::vector<Locale>{{"it", "", "IT"}}; };
  core::Container::global().override(system);
  {
    // The code is written straight into the store, past the notifier, which leaves the state a
    // previous run would have left behind. The inner block lets go of the store before the
    // providers are used.
    auto store = core::runUntilComplete(core::PreferenceStore::obtain());
    core::runUntilComplete(store->setString("locale", "nl"));
  }
  auto& catalogs = appLocalizationsProvider();
  // A value in the store has no effect by itself: until useStoredCode is called, the catalog
  // follows the system's Italian.
  EXPECT_EQ(catalogs.state()->localeName(), "it");
  appLocaleProvider().useStoredCode("nl");
  EXPECT_EQ(catalogs.state()->localeName(), "nl");
  int changes = 0;
  // Registered after the switch to Dutch, so that switch is not counted and only changes caused by
  // loading the preferences would be.
  auto watch = catalogs.watch([&](const auto&) { ++changes; });
  core::runUntilComplete(core::Container::global().get<settings::PreferencesNotifier>().loadAppPreferences());
  EXPECT_EQ(catalogs.state()->localeName(), "nl");
  // Loading a record with the code already in force must not replace the catalog, since a
  // replacement would notify the watchers for nothing.
  EXPECT_EQ(changes, 0);
  // The callback refers to the local counter, so it has to be disconnected before the test
  // returns.
  watch.disconnect();
}

TEST(PseudoLocale, SelectableInDebugBuildsOnly) {
  const Locale chosen = appLocaleFor(std::string(kPseudoLocaleCode), {});
  // The same code leads to two results depending on the build: a stored "en_XA" read by a build
  // without the pseudo-locale shows English instead of failing.
  EXPECT_EQ(lookupAppLocalizations(chosen)->localeName(), pseudoLocaleAvailable() ? "en_XA" : "en");
}

TEST(PseudoLocale, AccentedLengthenedAndMarked) {
  if (!pseudoLocaleAvailable()) GTEST_SKIP() << "the pseudo-locale is carried by debug builds only";
  auto pseudo = lookupAppLocalizations(localeFromCode(kPseudoLocaleCode));
  EXPECT_EQ(pseudo->localeName(), "en_XA");
  const std::string_view title = ConflictsMessages{*pseudo}.conflictTitle();
  // The opening marker takes three bytes in UTF-8, but a search limited to position 0 compares the
  // whole string, so its length plays no part.
  EXPECT_EQ(title.rfind("⟦", 0), 0u);
  // At least a quarter longer, measured in bytes: the English title has 31, and 31 * 5 / 4 is 38
  // in whole numbers, so more than 38 are needed. Accented letters and markers count with all
  // their bytes.
  EXPECT_GT(title.size(), ConflictsMessages{*catalog("en")}.conflictTitle().size() * 5 / 4);
  // Placeholder values stay as they are.
  EXPECT_NE(ConflictsMessages{*pseudo}.conflictNotSaved("Title").find("\"Title\""), std::string::npos);
}

}  // namespace
}  // namespace qzv::l10n
