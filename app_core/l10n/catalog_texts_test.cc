// Tests of the written catalogs of single languages: the worked examples, the counts where their
// plural rules differ from English, quotation marks, language names and the texts whose wording
// the languages need to differ from English.
#include <gtest/gtest.h>

#include <string>

#include "l10n/app_localizations.h"
#include "l10n/messages/appearance.h"
#include "l10n/messages/autosave.h"
#include "l10n/messages/band_members.h"
#include "l10n/messages/chord_theory.h"
#include "l10n/messages/chord_training.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/control_actions.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/diagrams_notes.h"
#include "l10n/messages/dmx_rig.h"
#include "l10n/messages/export_trash.h"
#include "l10n/messages/maintenance.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/onboarding.h"
#include "l10n/messages/problem_reports.h"
#include "l10n/messages/repair.h"
#include "l10n/messages/sharing.h"
#include "l10n/messages/song_book.h"
#include "l10n/messages/song_settings.h"
#include "l10n/messages/support_legal.h"
#include "l10n/messages/sync_failures.h"
#include "l10n/messages/sync_status.h"
#include "l10n/messages/theater_setlists.h"
#include "l10n/messages/wifi_audio.h"

namespace qzv::l10n {
namespace {

std::shared_ptr<const AppLocalizations> localeCatalog(const char* code) { return lookupAppLocalizations(localeFromCode(code)); }

// The worked examples of the Swedish, Danish, Norwegian and Finnish catalogs. Swedish, Danish and
// Norwegian write both forms of these two messages alike; Finnish writes the other form of the
// fingering count in the partitive.
TEST(CatalogTexts, NordicWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  const Row rows[] = {
      {"sv", 0, "Gav upp efter 0 försök.", "0 grepp"},
      {"sv", 1, "Gav upp efter 1 försök.", "1 grepp"},
      {"sv", 1000000, "Gav upp efter 1000000 försök.", "1000000 grepp"},
      {"da", 0, "Opgivet efter 0 forsøg.", "0 greb"},
      {"da", 1, "Opgivet efter 1 forsøg.", "1 greb"},
      {"da", 21, "Opgivet efter 21 forsøg.", "21 greb"},
      {"nb", 0, "Ga opp etter 0 forsøk.", "0 grep"},
      {"nb", 1, "Ga opp etter 1 forsøk.", "1 grep"},
      {"nb", 2, "Ga opp etter 2 forsøk.", "2 grep"},
      {"fi", 0, "Luovuttiin 0 yrityksen jälkeen.", "0 sointuotetta"},
      {"fi", 1, "Luovuttiin 1 yrityksen jälkeen.", "1 sointuote"},
      {"fi", 2, "Luovuttiin 2 yrityksen jälkeen.", "2 sointuotetta"},
      {"fi", 21, "Luovuttiin 21 yrityksen jälkeen.", "21 sointuotetta"},
  };
  for (const Row& r : rows) {
    auto c = localeCatalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  // The slider readouts put a space before the percent sign; each language names itself; quotation
  // marks are the language's own.
  const std::pair<const char*, const char*> own[] = {{"sv", "Svenska"}, {"da", "Dansk"}, {"nb", "Norsk bokmål"}, {"fi", "Suomi"}};
  for (const auto& [code, name] : own) {
    auto c = localeCatalog(code);
    EXPECT_NE(TheaterSetlistsMessages{*c}.textSizeSliderHint(150).find("150 %"), std::string::npos) << code;
  }
  EXPECT_EQ(AppearanceMessages{*localeCatalog("sv")}.languageNameSv(), "Svenska");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("da")}.languageNameDa(), "Dansk");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("nb")}.languageNameNb(), "Norsk bokmål");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("fi")}.languageNameFi(), "Suomi");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("sv")}.languageNameDe(), "Tyska");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("sv")}.setlistEditorAddToNamed("Gig"), "Lägg till i ”Gig”");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("da")}.setlistEditorAddToNamed("Gig"), "Føj til »Gig«");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("nb")}.setlistEditorAddToNamed("Gig"), "Legg til i «Gig»");
  // Messages with one text for every count are worded so that any count reads right.
  EXPECT_EQ(OnboardingMessages{*localeCatalog("sv")}.demoSongsAdded(1), "Demolåtar tillagda i ditt bibliotek: 1.");
  EXPECT_EQ(ExportTrashMessages{*localeCatalog("fi")}.songsDeleted(1), "Kappaleita poistettu: 1");
  // Finnish never inflects an inserted name: the set-list word carries the case.
  EXPECT_EQ(BandMembersMessages{*localeCatalog("fi")}.setlistEditorSongsAdded(2, "Gig"), "2 kappaletta lisätty settilistaan Gig");
}

// The worked examples of the Polish, Czech, Russian and Ukrainian catalogs at the counts where their
// rules part: Czech 2 to 4 are few and 5 other; Polish 22 is few and 25 many; Russian and Ukrainian
// give 21 the one form, which inserts the count. Messages that give fewer forms on purpose read
// right for every count.
TEST(CatalogTexts, SlavicWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  const Row rows[] = {
      {"cs", 1, "Vzdáno po 1 pokusu.", "1 hmat"},
      {"cs", 3, "Vzdáno po 3 pokusech.", "3 hmaty"},
      {"cs", 5, "Vzdáno po 5 pokusech.", "5 hmatů"},
      {"pl", 1, "Zrezygnowano po 1 próbie.", "1 palcowanie"},
      {"pl", 22, "Zrezygnowano po 22 próbach.", "22 palcowania"},
      {"pl", 25, "Zrezygnowano po 25 próbach.", "25 palcowań"},
      {"pl", 0, "Zrezygnowano po 0 próbach.", "0 palcowań"},
      {"ru", 1, "Прекращено после 1 попытки.", "1 аппликатура"},
      {"ru", 21, "Прекращено после 21 попытки.", "21 аппликатура"},
      {"ru", 3, "Прекращено после 3 попыток.", "3 аппликатуры"},
      {"ru", 5, "Прекращено после 5 попыток.", "5 аппликатур"},
      {"uk", 21, "Припинено після 21 спроби.", "21 аплікатура"},
      {"uk", 22, "Припинено після 22 спроб.", "22 аплікатури"},
      {"uk", 11, "Припинено після 11 спроб.", "11 аплікатур"},
  };
  for (const Row& r : rows) {
    auto c = localeCatalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  // Russian gives the re-queued count no few or many form: 2 and 5 take the other text, which
  // reads right for them; the uploads that failed take few at 2 and many at 5.
  const SyncFailuresMessages ru{*localeCatalog("ru")};
  EXPECT_EQ(ru.itemsRequeued(2), "Снова поставлено в очередь на следующую синхронизацию, объектов: 2.");
  EXPECT_EQ(ru.itemsRequeued(5), "Снова поставлено в очередь на следующую синхронизацию, объектов: 5.");
  EXPECT_EQ(ru.itemsRequeued(21).rfind("21 объект", 0), 0u);
  EXPECT_EQ(ru.changesNotUploaded(2), "Не удалось загрузить 2 изменения.");
  EXPECT_EQ(ru.changesNotUploaded(5), "Не удалось загрузить 5 изменений.");
  // Each language names itself; quotation marks are the language's own.
  EXPECT_EQ(AppearanceMessages{*localeCatalog("pl")}.languageNamePl(), "Polski");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("cs")}.languageNameCs(), "Čeština");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("ru")}.languageNameRu(), "Русский");
  EXPECT_EQ(AppearanceMessages{*localeCatalog("uk")}.languageNameUk(), "Українська");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("pl")}.setlistEditorAddToNamed("Gig"), "Dodaj do „Gig”");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("cs")}.setlistEditorAddToNamed("Gig"), "Přidat do „Gig“");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("ru")}.setlistEditorAddToNamed("Gig"), "Добавить в «Gig»");
  // Czech writes the percent sign after a space, Polish, Russian and Ukrainian right after the number.
  EXPECT_NE(TheaterSetlistsMessages{*localeCatalog("cs")}.textSizeSliderHint(150).find("150 %"), std::string::npos);
  EXPECT_NE(TheaterSetlistsMessages{*localeCatalog("pl")}.textSizeSliderHint(150).find("150%"), std::string::npos);
  // The set-list count comes before the set list's name; Russian gives many and other one text.
  const BandMembersMessages ruBand{*localeCatalog("ru")};
  EXPECT_EQ(ruBand.setlistEditorSongsAdded(5, "Gig"), "5 песен добавлено в сет-лист Gig");
  EXPECT_EQ(BandMembersMessages{*localeCatalog("pl")}.setlistEditorSongsAdded(22, "Gig"), "Dodano 22 utwory do setlisty Gig");
}

// The worked examples of the Italian and Dutch catalogs. Both languages give 0 the other form,
// and Italian gives whole millions the category many, for which these messages have no text.
TEST(CatalogTexts, ItalianAndDutchWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  const Row rows[] = {
      {"it", 0, "Abbandonato dopo 0 tentativi.", "0 diteggiature"},
      {"it", 1, "Abbandonato dopo 1 tentativo.", "1 diteggiatura"},
      {"it", 2, "Abbandonato dopo 2 tentativi.", "2 diteggiature"},
      {"it", 21, "Abbandonato dopo 21 tentativi.", "21 diteggiature"},
      {"it", 1000000, "Abbandonato dopo 1000000 tentativi.", "1000000 diteggiature"},
      {"nl", 0, "Opgegeven na 0 pogingen.", "0 grepen"},
      {"nl", 1, "Opgegeven na 1 poging.", "1 greep"},
      {"nl", 2, "Opgegeven na 2 pogingen.", "2 grepen"},
      {"nl", 21, "Opgegeven na 21 pogingen.", "21 grepen"},
      {"nl", 1000000, "Opgegeven na 1000000 pogingen.", "1000000 grepen"},
  };
  for (const Row& r : rows) {
    auto c = localeCatalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
  // A one form that writes a fixed 1 serves the count 1 alone in both languages.
  EXPECT_EQ(SongSettingsMessages{*localeCatalog("it")}.songCount(1), "1 brano");
  EXPECT_EQ(SongSettingsMessages{*localeCatalog("it")}.songCount(21), "21 brani");
  EXPECT_EQ(SongSettingsMessages{*localeCatalog("nl")}.songCount(0), "0 nummers");
}

TEST(CatalogTexts, ItalianAndDutchTypographyAndNames) {
  auto it = localeCatalog("it");
  auto nl = localeCatalog("nl");
  // Italian puts names in «…»; Dutch in “…”; the set-list editor's entry keeps straight quotes in
  // both, and band and member names keep English's straight single quotes.
  EXPECT_EQ(DmxRigMessages{*it}.dmxFixtureAddressOverlap("Wash 1"), "L'indirizzo si sovrappone a «Wash 1» nello stesso universo.");
  EXPECT_EQ(ConflictsMessages{*nl}.conflictNotSaved("Gig"),
            "Niet opgeslagen: “Gig” is ergens anders gewijzigd terwijl jij het bewerkte.");
  EXPECT_EQ(BandMembersMessages{*it}.setlistEditorAddToNamed("Gig"), "Aggiungi a \"Gig\"");
  EXPECT_EQ(BandMembersMessages{*nl}.setlistEditorAddToNamed("Gig"), "Toevoegen aan \"Gig\"");
  EXPECT_EQ(BandMembersMessages{*it}.bandMemberAdded("Ada"), "Membro 'Ada' aggiunto");
  // The count comes before the set list's name.
  EXPECT_EQ(BandMembersMessages{*it}.setlistEditorSongsAdded(1, "Gig"), "Aggiunto 1 brano a Gig");
  EXPECT_EQ(BandMembersMessages{*nl}.setlistEditorSongsAdded(3, "Gig"), "3 nummers toegevoegd aan Gig");
  // Each language names itself in its own catalog and the others in its own words.
  EXPECT_EQ(AppearanceMessages{*it}.languageNameIt(), "Italiano");
  EXPECT_EQ(AppearanceMessages{*it}.languageNameNl(), "Olandese");
  EXPECT_EQ(AppearanceMessages{*nl}.languageNameNl(), "Nederlands");
  EXPECT_EQ(AppearanceMessages{*nl}.languageNameIt(), "Italiaans");
  // Texts that stay the same, and the frame around labels of the locale.
  EXPECT_EQ(ChordTheoryMessages{*it}.tunerReferencePrefix(), "A4 =");
  EXPECT_EQ(ChordTheoryMessages{*nl}.tunerReferenceMinusOne(), "-1 Hz");
  EXPECT_EQ(ChordTheoryMessages{*it}.chordTheoryInKeyMinor("A"), "Nella tonalità di A minore");
  EXPECT_EQ(ChordTheoryMessages{*nl}.chordTheoryInKeyMajor("Bb"), "In de toonsoort Bb majeur");
  const ControlActionsMessages actions{*nl};
  EXPECT_EQ(MappingMessages{*nl}.footswitchLastDispatch(actions.gestureSingle(), actions.actionPlayPause()),
            "→ Enkel · Afspelen / Pauze");
  EXPECT_EQ(MappingMessages{*it}.songWorkflowStatusLabel("WorkflowStatus.green"), "Stato di lavorazione: verde");
}

TEST(CatalogTexts, ItalianAndDutchWordingsThatDifferFromEnglish) {
  auto it = localeCatalog("it");
  auto nl = localeCatalog("nl");
  // Messages with one text for every count are worded so that every count reads right.
  EXPECT_EQ(OnboardingMessages{*it}.demoSongsAdded(1), "Brani demo aggiunti alla tua libreria: 1.");
  EXPECT_EQ(OnboardingMessages{*nl}.demoSongsAdded(12), "Demonummers toegevoegd aan je bibliotheek: 12.");
  EXPECT_EQ(ExportTrashMessages{*it}.songsRestored(1), "Brani ripristinati: 1");
  // The manual's file name is a plain name in every language.
  for (const auto& c : {it, nl}) {
    const std::string name(ProblemReportsMessages{*c}.userManualFileName());
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
  // Short labels that these languages shorten, or word apart from their long twins.
  EXPECT_LT(SyncStatusMessages{*it}.autoSyncShortLabel().size(), SyncStatusMessages{*it}.autoSyncLabel().size());
  EXPECT_EQ(WifiAudioMessages{*nl}.playbackTimerShortLabel(), "Timer");
  EXPECT_EQ(SyncStatusMessages{*nl}.syncDirectionShortLabel(), SyncStatusMessages{*nl}.syncDirectionLabel());
}

// The worked examples of the Turkish, Indonesian, Hindi, Japanese, Korean and Chinese catalogs.
// Hindi gives 0 the one form, Indonesian, Japanese, Korean and Chinese give every count the other
// form, and a one text that these give still serves the count 1 alone.
TEST(CatalogTexts, AsianAndTurkishWorkedExamples) {
  struct Row {
    const char* locale;
    std::int64_t count;
    const char* attempts;
    const char* fingerings;
  };
  const Row rows[] = {
      {"tr", 0, "0 denemeden sonra vazgeçildi.", "0 parmak pozisyonu"},
      {"tr", 1, "1 denemeden sonra vazgeçildi.", "1 parmak pozisyonu"},
      {"tr", 21, "21 denemeden sonra vazgeçildi.", "21 parmak pozisyonu"},
      {"id", 1, "Dihentikan setelah 1 percobaan.", "1 penjarian"},
      {"id", 1000000, "Dihentikan setelah 1000000 percobaan.", "1000000 penjarian"},
      {"hi", 0, "0 प्रयास के बाद छोड़ दिया गया।", "0 फ़िंगरिंग"},
      {"hi", 1, "1 प्रयास के बाद छोड़ दिया गया।", "1 फ़िंगरिंग"},
      {"hi", 2, "2 प्रयासों के बाद छोड़ दिया गया।", "2 फ़िंगरिंग"},
      {"hi", 22, "22 प्रयासों के बाद छोड़ दिया गया।", "22 फ़िंगरिंग"},
      {"ja", 1, "1 回試行したあと中止しました。", "1 個の押さえ方"},
      {"ja", 25, "25 回試行したあと中止しました。", "25 個の押さえ方"},
      {"ko", 1, "1회 시도 후 포기했습니다.", "운지 1개"},
      {"ko", 1000000, "1000000회 시도 후 포기했습니다.", "운지 1000000개"},
      {"zh", 0, "尝试 0 次后已放弃。", "0 个指法"},
      {"zh", 1, "尝试 1 次后已放弃。", "1 个指法"},
      {"zh_Hans", 3, "尝试 3 次后已放弃。", "3 个指法"},
  };
  for (const Row& r : rows) {
    auto c = localeCatalog(r.locale);
    EXPECT_EQ(SyncFailuresMessages{*c}.gaveUpAfterAttempts(r.count), r.attempts) << r.locale << " " << r.count;
    EXPECT_EQ(SongSettingsMessages{*c}.fingeringCount(r.count), r.fingerings) << r.locale << " " << r.count;
  }
}

TEST(CatalogTexts, AsianAndTurkishPlacementsAndNames) {
  auto tr = localeCatalog("tr");
  auto id = localeCatalog("id");
  auto hi = localeCatalog("hi");
  // Turkish writes the percent sign before the number.
  EXPECT_EQ(TheaterSetlistsMessages{*tr}.textSizeSliderHint(120), "Metin boyutu: %120 — kaydırıcı için dokunun");
  // Hindi and Turkish name the total before the correct answers; Hindi puts the page number inside.
  EXPECT_EQ(ChordTrainingMessages{*hi}.chordQuizScore(3, 5), "5 में से 3 सही");
  EXPECT_EQ(ChordTrainingMessages{*tr}.chordQuizScore(3, 5), "5 sorudan 3 doğru");
  EXPECT_EQ(MappingMessages{*hi}.sheetViewerGoToPage(4), "पृष्ठ 4 पर जाएँ");
  EXPECT_EQ(MappingMessages{*tr}.sheetViewerGoToPage(4), "4. sayfaya git");
  EXPECT_EQ(SongBookMessages{*hi}.bookPreviewPageLimit(10, 40), "पूर्वावलोकन 40 पृष्ठों में से पहले 10 दिखाता है");
  // Hindi's one category takes 0 and 1; its one forms write the count.
  EXPECT_EQ(DiagramsNotesMessages{*hi}.syncedAudioSummary(1, "3 MB"), "सिंक किया गया ऑडियो: 1 फ़ाइल (3 MB)");
  EXPECT_EQ(DiagramsNotesMessages{*hi}.syncedAudioSummary(0, "0 MB"), "सिंक किया गया ऑडियो: कोई फ़ाइल नहीं (0 MB)");
  // Turkish and Indonesian have no one text for these counts; Indonesian has no zero text either.
  EXPECT_EQ(DiagramsNotesMessages{*tr}.syncedAudioSummary(1, "3 MB"), "Eşitlenmiş ses: 1 dosya (3 MB)");
  EXPECT_EQ(MaintenanceMessages{*id}.duplicatesDeletedResult(0), "0 duplikat dihapus.");
  EXPECT_EQ(MaintenanceMessages{*tr}.duplicatesDeletedResult(0), "Hiç kopya silinmedi.");
  // The question after the count, joined with a blank.
  EXPECT_EQ(AutosaveMessages{*id}.unsavedSongsPrompt(2), "2 lagu memiliki perubahan yang belum disimpan. Apa yang ingin Anda lakukan?");
  // The product's name in Devanagari in its own label, in Latin letters in running text.
  EXPECT_EQ(ControlRowsMessages{*hi}.appName(), "टैम्बर्लो कोर्वेल");
  EXPECT_EQ(ControlRowsMessages{*tr}.appName(), "Tamberlo Korvel");
  EXPECT_NE(OnboardingMessages{*hi}.tourStepWelcomeTitle().find("Tamberlo Korvel"), std::string_view::npos);
  EXPECT_EQ(ConflictsMessages{*hi}.voicingDrop2(), "ड्रॉप 2");
  EXPECT_EQ(ConflictsMessages{*tr}.voicingDrop2(), "Drop 2");
  EXPECT_NE(ControlRowsMessages{*hi}.savedToPath("x"), ControlRowsMessages{*hi}.savedToLocation("x"));
  EXPECT_NE(SupportLegalMessages{*hi}.soundFontLicenceLabel(), SupportLegalMessages{*tr}.soundFontLicenceLabel());
  // Each language names itself.
  EXPECT_EQ(AppearanceMessages{*tr}.languageNameTr(), "Türkçe");
  EXPECT_EQ(AppearanceMessages{*id}.languageNameId(), "Bahasa Indonesia");
  EXPECT_EQ(AppearanceMessages{*hi}.languageNameHi(), "हिन्दी");
  EXPECT_EQ(AppearanceMessages{*tr}.languageNameJa(), "Japonca");
  // Band and member names: Turkish puts the quoted name first.
  EXPECT_EQ(BandMembersMessages{*tr}.bandMemberAdded("Ada"), "'Ada' üyesi eklendi");
  for (const auto& c : {tr, id, hi, localeCatalog("ja"), localeCatalog("ko"), localeCatalog("zh")}) {
    const std::string name(ProblemReportsMessages{*c}.userManualFileName());
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
}

TEST(CatalogTexts, JapaneseKoreanChinesePlacementsAndTypography) {
  auto ja = localeCatalog("ja");
  auto ko = localeCatalog("ko");
  auto zh = localeCatalog("zh");
  // The total before the correct answers; the page number before, or inside, the words.
  EXPECT_EQ(ChordTrainingMessages{*ja}.chordQuizScore(3, 5), "5 問中 3 問正解");
  EXPECT_EQ(ChordTrainingMessages{*ko}.chordQuizScore(3, 5), "5문제 중 3개 정답");
  EXPECT_EQ(ChordTrainingMessages{*zh}.chordQuizScore(3, 5), "共 5 题，答对 3 题");
  EXPECT_EQ(MappingMessages{*ja}.sheetViewerGoToPage(4), "4 ページへ移動");
  EXPECT_EQ(MappingMessages{*ko}.sheetViewerGoToPage(4), "4페이지로 이동");
  EXPECT_EQ(MappingMessages{*zh}.sheetViewerGoToPage(4), "转到第 4 页");
  EXPECT_EQ(ChordTrainingMessages{*ko}.tuningStringLabel(3), "3번 줄");
  EXPECT_EQ(ChordTrainingMessages{*zh}.tuningStringLabel(3), "第 3 弦");
  EXPECT_EQ(SharingMessages{*zh}.webImportImportedFrom("Gig", "web"), "已从 web 导入“Gig”。");
  EXPECT_EQ(RepairMessages{*ja}.deviceCountUpToDate(2, 3), "3 台中 2 台が最新の修復に追従済み");
  // Full-width parentheses and corner brackets; sentences joined without a blank.
  EXPECT_EQ(ConflictsMessages{*ja}.conflictCopyTitleNumbered("Song", "today", 2), "Song（today・競合コピー 2）");
  EXPECT_EQ(ConflictsMessages{*zh}.conflictCopyTitleNumbered("Song", "today", 2), "Song（today · 冲突副本 2）");
  EXPECT_EQ(BandMembersMessages{*ja}.bandMemberAdded("Ada"), "メンバー「Ada」を追加しました");
  EXPECT_EQ(BandMembersMessages{*zh}.bandMemberAdded("Ada"), "已添加成员“Ada”");
  EXPECT_EQ(BandMembersMessages{*ko}.setlistEditorAddToNamed("Gig"), "“Gig”에 추가");
  EXPECT_EQ(AutosaveMessages{*ja}.unsavedSongsPrompt(2), "2 曲に未保存の変更があります。どうしますか？");
  EXPECT_EQ(AutosaveMessages{*zh}.unsavedSongsPrompt(1), "1 首歌曲有未保存的更改。您想怎么做？");
  EXPECT_EQ(AutosaveMessages{*ko}.unsavedSongsPrompt(2), "곡 2개에 저장하지 않은 변경 사항이 있습니다. 어떻게 할까요?");
  // Only other for counts; the exact 0 and 1 forms a message gives still win.
  EXPECT_EQ(SharingMessages{*ja}.setlistFileImported(0, "Gig"), "セットリスト「Gig」を読み込みました。");
  EXPECT_EQ(SharingMessages{*ja}.setlistFileImported(1, "Gig"), "セットリスト「Gig」（1 曲）を読み込みました。");
  EXPECT_EQ(SharingMessages{*ko}.setlistFileImported(21, "Gig"), "곡 21개가 든 세트리스트 \"Gig\"을(를) 가져왔습니다.");
  // Voicing labels in the scripts of Japanese and Korean; Chinese keeps them.
  EXPECT_EQ(ConflictsMessages{*ja}.voicingShell(), "シェル");
  EXPECT_EQ(ConflictsMessages{*ko}.voicingShell(), "셸");
  EXPECT_EQ(ConflictsMessages{*zh}.voicingShell(), "Shell");
  // Names of the languages in their own words; zh_Hans takes every text of zh.
  EXPECT_EQ(AppearanceMessages{*ja}.languageNameJa(), "日本語");
  EXPECT_EQ(AppearanceMessages{*ko}.languageNameKo(), "한국어");
  EXPECT_EQ(AppearanceMessages{*zh}.languageNameZhHans(), "简体中文");
  auto hans = localeCatalog("zh_Hans");
  EXPECT_EQ(ControlRowsMessages{*hans}.savedToPath("x"), ControlRowsMessages{*zh}.savedToPath("x"));
  EXPECT_NE(ControlRowsMessages{*zh}.savedToPath("x"), ControlRowsMessages{*zh}.savedToLocation("x"));
  EXPECT_LT(TheaterSetlistsMessages{*ja}.loopSetlistLabel().size(), TheaterSetlistsMessages{*ja}.loopSetlistTitle().size());
}

}  // namespace
}  // namespace qzv::l10n
