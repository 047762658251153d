// Tests of the small settings kept under preference keys of their own.
#include "settings/stored_settings.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"

namespace qzv::settings {
namespace {

using core::Json;
using core::PreferenceValue;
using core::runUntilComplete;

// Turns the main loop until the holder's load has ended.
template <class T>
void waitLoaded(const core::LoadedHolder<T>& holder) {
  // Each turn is non-blocking, and the count of 10000 bounds the wait, so a load that never ends
  // fails the assertion below instead of hanging the run. That assertion returns from this helper
  // only; the calling test carries on.
  for (int i = 0; i < 10000 && !holder.loaded(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(holder.loaded());
}

// gtest builds a new fixture for each test, so the member initialiser calls installTempHome before
// the test body makes its first store() call.
class StoredSettingsTest : public testing::Test {
 protected:
  std::shared_ptr<core::PreferenceStore> store() { return runUntilComplete(core::PreferenceStore::obtain()); }
  void put(std::string key, PreferenceValue value) { runUntilComplete(store()->set(std::move(key), std::move(value))); }
  // Overwrites the one stored text and reads it back through the loader, not a holder, so every
  // call sees exactly the text it was given.
  ArtNetOutputSettings artNetFrom(const char* text) {
    put(kArtNetSettingsKey, std::string(text));
    return runUntilComplete(loadArtNetOutputSettings());
  }

  core::TempHome& home = core::installTempHome();
};

TEST_F(StoredSettingsTest, ArtNetSettingsReadWithFieldDefaults) {
  const ArtNetOutputSettings defaults;
  // Nothing has been put under the key yet, so this is the absent-key case.
  EXPECT_EQ(runUntilComplete(loadArtNetOutputSettings()), defaults);
  EXPECT_EQ(core::encodeJsonText(defaults.toJson()),
            R"({"destinationIp":"255.255.255.255","port":6454,"outputEnabled":true,"defaultFadeMs":0})");
  // Every field differs from its default, so a field lost in writing or in reading makes the two
  // records unequal.
  const ArtNetOutputSettings custom{"127.0.0.1", 6455, false, 250};
  EXPECT_EQ(artNetFrom(core::encodeJsonText(custom.toJson()).c_str()), custom);

  struct Case {
    const char* stored;
    ArtNetOutputSettings expected;
  };
  // Fractions are cut, not rounded: 6455.9 gives port 6455 and 10.5 gives a fade of 10. A null
  // counts as absent, so the destination beside it is still taken, whereas a wrongly typed value
  // discards its valid neighbours too.
  const Case cases[] = {
      {"", defaults},
      {"{}", defaults},
      {"not json", defaults},
      {"[1]", defaults},
      // A value of a wrong type keeps all four defaults.
      {R"({"destinationIp": "127.0.0.2", "port": "6454"})", defaults},
      {R"({"destinationIp": "127.0.0.2", "outputEnabled": 1})", defaults},
      {R"({"port": 6455.9, "defaultFadeMs": 10.5})", {"255.255.255.255", 6455, true, 10}},
      {R"({"port": null, "destinationIp": "127.0.0.3"})", {"127.0.0.3", 6454, true, 0}},
      // A value outside its field's range gives that field's default only.
      {R"({"port": 0, "outputEnabled": false})", {"255.255.255.255", 6454, false, 0}},
      {R"({"port": 70000, "defaultFadeMs": -5})", defaults},
      {R"({"port": 1e12})", defaults},
      // The destination is kept as stored, also when it is no address: the output holds itself
      // for such a text rather than sending anywhere else.
      {R"({"destinationIp": "127.0.0.256", "defaultFadeMs": 5})", {"127.0.0.256", 6454, true, 5}},
      {R"({"destinationIp": "::1"})", {"::1", 6454, true, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(artNetFrom(c.stored), c.expected) << c.stored;
}

TEST_F(StoredSettingsTest, ArtNetHolderLoadsAndWritesChanges) {
  // The text must be in the store before the holder is first obtained, because the holder starts
  // reading as soon as it is constructed.
  put(kArtNetSettingsKey, std::string(R"({"destinationIp": "127.0.0.1"})"));
  auto& holder = core::Container::global().get<ArtNetOutputSettingsHolder>();
  waitLoaded(holder);
  EXPECT_EQ(holder.state().destinationIp, "127.0.0.1");
  runUntilComplete(holder.update(ArtNetOutputSettings{"127.0.0.4", 6454, true, 0}));
  EXPECT_EQ(holder.state().destinationIp, "127.0.0.4");
  EXPECT_EQ(store()->read<std::string>(kArtNetSettingsKey),
            R"({"destinationIp":"127.0.0.4","port":6454,"outputEnabled":true,"defaultFadeMs":0})");
  runUntilComplete(holder.update(holder.state()));  // unchanged: nothing written
}

TEST(PdfFontChoicesTest, BuiltInEntriesComeFirstAndWinOverInstalledOnes) {
  const auto& builtIn = builtInPdfFontChoices();
  // A fatal check, because the lines below index up to entry 11.
  ASSERT_EQ(builtIn.size(), 12u);
  EXPECT_EQ(builtIn.front().label, "System Default");
  EXPECT_EQ(builtIn.front().family, "");
  EXPECT_EQ(builtIn[2].boldItalicFile, "Merriweather/static/Merriweather_24pt-BoldItalic.ttf");
  EXPECT_EQ(builtIn[6].italicFile, "");  // Oswald has no italics
  EXPECT_TRUE(builtIn[10].monospace);
  EXPECT_EQ(builtIn[11].family, "Source Code Pro");

  // Label and family share the name and only the regular face is filled, so entries of the same
  // name differ just in their source.
  auto family = [](const char* name, PdfFontSource source) {
    return PdfFontChoice{name, name, false, std::string("/f/") + name + ".ttf", "", "", "", source};
  };
  // Five families are offered and two are added. Lato and Noto Sans Mono are already built in, and
  // the downloaded DejaVu Sans repeats the installed one, which leaves 12 + 2 = 14 entries: DejaVu
  // Sans at 12 and Caveat at 13.
  const auto all = pdfFontChoices(
      {family("Lato", PdfFontSource::system), family("DejaVu Sans", PdfFontSource::system),
       family("Noto Sans Mono", PdfFontSource::system)},
      {family("Caveat", PdfFontSource::downloaded), family("DejaVu Sans", PdfFontSource::downloaded)});
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[1].source, PdfFontSource::builtIn);
  EXPECT_EQ(all[12].family, "DejaVu Sans");
  EXPECT_EQ(all[12].source, PdfFontSource::system);
  EXPECT_EQ(all[13].family, "Caveat");
}

TEST(PdfFontChoicesTest, MonospaceIsJudgedByName) {
  for (const char* mono : {"Courier New", "JETBRAINS Mono", "menlo", "Consolas", "Noto Sans Mono"}) {
    EXPECT_TRUE(isMonospaceFontFamily(mono)) << mono;
  }
  // Fira Code is a fixed-width face, yet its name holds none of the looked-for fragments, so it
  // counts as proportional here. The empty family of the system default does too.
  for (const char* other : {"Fira Code", "Lato", ""}) EXPECT_FALSE(isMonospaceFontFamily(other)) << other;
}

TEST_F(StoredSettingsTest, AudioPreferencesReadExactNamesAndForgetAddresses) {
  EXPECT_EQ(runUntilComplete(loadRecordingAudioFormat()), RecordingAudioFormat::aac);
  // Differs from the member name "wav" in letter case alone, so it must fall back to aac.
  put(kRecordingAudioFormatKey, std::string("WAV"));
  EXPECT_EQ(runUntilComplete(loadRecordingAudioFormat()), RecordingAudioFormat::aac);
  put(kRecordingAudioFormatKey, std::string("flac"));
  EXPECT_EQ(runUntilComplete(loadRecordingAudioFormat()), RecordingAudioFormat::flac);
  EXPECT_EQ(recordingFileExtension(RecordingAudioFormat::aac), ".m4a");

  // The key still holds "flac" when this holder is first obtained, and its load is not waited for.
  // The change to wav may therefore meet a running load and must still be what the state shows.
  auto& format = core::Container::global().get<RecordingAudioFormatHolder>();
  runUntilComplete(format.setRecordingAudioFormat(RecordingAudioFormat::wav));
  EXPECT_EQ(format.state(), RecordingAudioFormat::wav);
  EXPECT_EQ(store()->read<std::string>(kRecordingAudioFormatKey), "wav");

  EXPECT_EQ(runUntilComplete(loadLastAudioPickDirectory()), std::nullopt);
  put(kLastAudioPickDirectoryKey, std::string("/music"));
  EXPECT_EQ(runUntilComplete(loadLastAudioPickDirectory()), "/music");

  // The first address is listed twice, so forgetting it has to remove both copies and leave one
  // entry of three.
  const std::vector<std::string> urls{"http://127.0.0.1/a.mp3", "http://127.0.0.1/b.mp3", "http://127.0.0.1/a.mp3"};
  put(kRecentAudioImportUrlsKey, urls);
  auto& recent = core::Container::global().get<RecentAudioUrlsHolder>();
  // An address that is not in the list must leave the stored list as it was, even though the
  // holder has only just been created.
  runUntilComplete(recent.forgetRecentAudioUrl("http://127.0.0.1/none.mp3"));
  EXPECT_EQ(store()->read<std::vector<std::string>>(kRecentAudioImportUrlsKey), urls);
  runUntilComplete(loadRecentAudioImportUrls());  // lets the holder's load end
  EXPECT_EQ(recent.state(), urls);
  runUntilComplete(recent.forgetRecentAudioUrl("http://127.0.0.1/a.mp3"));
  const std::vector<std::string> left{"http://127.0.0.1/b.mp3"};
  EXPECT_EQ(recent.state(), left);
  EXPECT_EQ(store()->read<std::vector<std::string>>(kRecentAudioImportUrlsKey), left);
}

TEST_F(StoredSettingsTest, ActivePrintLayoutNeedsBothKeys) {
  EXPECT_EQ(activePrintLayoutNameKey(PrintLayoutKind::setlist), "print_activeLayout_name_setlist");
  put(activePrintLayoutNameKey(PrintLayoutKind::song), std::string("Big print"));
  // A name without settings is not a layout, so the result is none rather than a layout with
  // default settings.
  EXPECT_EQ(runUntilComplete(loadActivePrintLayout(PrintLayoutKind::song)), std::nullopt);
  put(activePrintLayoutSettingsKey(PrintLayoutKind::song), std::string(R"({"scale": 1.5})"));
  auto layout = runUntilComplete(loadActivePrintLayout(PrintLayoutKind::song));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->name, "Big print");
  EXPECT_DOUBLE_EQ(layout->settings.scale, 1.5);
  // Unreadable settings differ from missing ones: the layout still exists, with default settings.
  // The next line dereferences the result directly and so relies on that.
  put(activePrintLayoutSettingsKey(PrintLayoutKind::song), std::string("[not an object]"));
  EXPECT_EQ(runUntilComplete(loadActivePrintLayout(PrintLayoutKind::song))->settings, PrintSettings{});
  // Both song keys are stored by now, so this shows that the set-list kind reads keys of its own.
  EXPECT_EQ(runUntilComplete(loadActivePrintLayout(PrintLayoutKind::setlist)), std::nullopt);
}

TEST_F(StoredSettingsTest, WarningFlagsReadTheirKeys) {
  put(kSyncManualPermissionNeverAskKey, true);
  auto& never = core::Container::global().get<SyncManualPermissionNeverAsk>();
  auto& suppress = core::Container::global().get<SuppressBandRemoveSyncWarning>();
  // False is also the starting state, so without waiting for both loads the check on the flag that
  // was never stored would pass before its key had been read.
  waitLoaded(never);
  waitLoaded(suppress);
  EXPECT_TRUE(never.state());
  EXPECT_FALSE(suppress.state());
}

}  // namespace
}  // namespace qzv::settings
