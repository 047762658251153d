// Downloads of web-font families from a stand-in of both font hosts on 127.0.0.1 (a style sheet
// naming a TTF, one naming only WOFF2, 404, a file off its pinned digest, a host that never
// answers), and the order of the preview queue.
#include "styles/font_downloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/completer.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "styles/font_registration.h"
#include "styles/testing/font_hosts.h"

namespace qzv::styles {
namespace {

namespace fs = std::filesystem;
using font_test::FontHosts;
using font_test::fileBytes;

class FontDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    store_ = std::make_unique<DownloadedFontService>(home_->root() / "downloaded_fonts");
  }
  // The style sheet address is a parameter so that a test can point it at a silent host or a
  // refused scheme, while the program's own host stays the same. Both Roboto styles are pinned to
  // the digest of one font file, which the regular file matches and the bold one does not.
  FontDownloadSettings settings(std::string cssBase) {
    FontDownloadSettings s;
    s.webFontCssBase = std::move(cssBase);
    s.fontHostBase = hosts_.base();
    s.digests["Roboto/Regular.ttf"] = sha256Hex(hosts_.font());
    s.digests["Roboto/Bold.ttf"] = sha256Hex(hosts_.font());
    s.timeout = std::chrono::milliseconds(1000);
    return s;
  }
  // Gives the exception's text, or an empty one when the download succeeds, so an unexpected
  // success fails the caller's substring check.
  std::string failureOf(FontDownloader& d, FontCatalogueEntry entry) {
    try {
      core::runUntilComplete(d.downloadFontFamily(std::move(entry)));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  core::TempHome* home_ = nullptr;
  FontHosts hosts_;
  std::unique_ptr<DownloadedFontService> store_;
};

TEST_F(FontDownloadsTest, ATrueTypeStyleIsStoredRegisteredAndResolvesUnderItsName) {
  // The catalogue path can stay empty because only loadFontCatalogue reads it, and these tests
  // pass their entries directly.
  FontDownloader downloader(*store_, settings(hosts_.base()), {});
  const auto choice =
      core::runUntilComplete(downloader.downloadFontFamily({"Good Sans", "sans-serif", {"regular", "bold", "700"}}));
  EXPECT_EQ(choice.family, "Good Sans");
  EXPECT_TRUE(fs::exists(choice.regularFile));
  EXPECT_TRUE(choice.boldFile.empty());
  const auto list = core::runUntilComplete(store_->readDownloadedFontList());
  ASSERT_EQ(list.size(), 1u);
  // Bold is listed once although both "bold" and "700" were asked for: "700" is not a style key
  // and is skipped.
  EXPECT_EQ(list[0].missingVariants, std::vector<FontStyleKey>{FontStyleKey::bold});
  EXPECT_TRUE(store_->isFontFamilyLoaded("Good Sans"));
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("Good Sans, 12");
  PangoFont* font = pango_font_map_load_font(map, context, desc);
  // Pango substitutes another family when it does not know a name, so a font that loads proves
  // little. The family of the font actually chosen is what shows that the registration worked.
  PangoFontDescription* actual = pango_font_describe(font);
  EXPECT_STREQ(pango_font_description_get_family(actual), "Good Sans");
  pango_font_description_free(actual);
  g_object_unref(font);
  pango_font_description_free(desc);
  g_object_unref(context);
}

// One family fails because its file is not an sfnt font, the other because nothing is found. Both
// end in the same error, as downloadFontFamily looks only at whether a regular file reached the
// disk.
TEST_F(FontDownloadsTest, RefusedStylesFailTheDownloadWithoutARecord) {
  FontDownloader downloader(*store_, settings(hosts_.base()), {});
  EXPECT_THAT(failureOf(downloader, {"Woff Sans", "", {"regular"}}),
              ::testing::HasSubstr("Failed to download regular variant for Woff Sans"));
  EXPECT_THAT(failureOf(downloader, {"Missing Sans", "", {"regular"}}),
              ::testing::HasSubstr("Failed to download regular variant for Missing Sans"));
  EXPECT_FALSE(fs::exists(store_->downloadedFontFilePath("Woff Sans", FontStyleKey::regular)));
  // The record is written after the check for a regular style, so failed families leave the list
  // empty.
  EXPECT_TRUE(core::runUntilComplete(store_->readDownloadedFontList()).empty());

  // Only http and https addresses are fetched.
  FontDownloader local(*store_, settings("file:///etc"), {});
  EXPECT_THAT(failureOf(local, {"Good Sans", "", {"regular"}}),
              ::testing::HasSubstr("Failed to download regular variant for Good Sans"));
}

TEST_F(FontDownloadsTest, TheProgramsHostServesOnlyFilesMatchingTheirPinnedDigest) {
  FontDownloader downloader(*store_, settings(hosts_.base()), {});
  const auto choice = core::runUntilComplete(downloader.downloadFontFamily({"Roboto", "", {"regular", "bold"}}));
  // A bold file off its digest is treated like a missing one: the download succeeds on the regular
  // style and reports bold as missing.
  EXPECT_TRUE(choice.boldFile.empty());
  EXPECT_EQ(core::runUntilComplete(store_->readDownloadedFontList())[0].missingVariants,
            std::vector<FontStyleKey>{FontStyleKey::bold});
  // A second family mapping to the same folder is refused.
  EXPECT_NE(failureOf(downloader, {"roboto", "", {"regular"}}).find("share its folder"), std::string::npos);
  // Without a configured digest the host is not asked.
  auto unpinned = settings(hosts_.base());
  unpinned.digests.clear();
  FontDownloader strict(*store_, unpinned, {});
  // The fetch is called directly because Regular.ttf is already on disk from the first download,
  // and downloadFontFamily would use it without asking the host.
  EXPECT_FALSE(core::runUntilComplete(strict.fetchFontStyleFile("Roboto", FontStyleKey::regular)).has_value());
}

// The time-out strikes while the style sheet is fetched. resolveTtfUrlFromCss turns it into none,
// so the caller sees the missing regular style and not a network error.
TEST_F(FontDownloadsTest, AHostThatNeverAnswersTimesOut) {
  FontDownloader downloader(*store_, settings(hosts_.silentBase()), {});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(failureOf(downloader, {"Slow Sans", "", {"regular"}}),
              ::testing::HasSubstr("Failed to download regular variant for Slow Sans"));
  // The requests have a time-out of one second; the wide limit leaves room for a slow machine and
  // still catches a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(core::runUntilComplete(downloader.loadFontPreview("Slow Sans")));
}

TEST(FontCatalogueTest, EntriesReadAndFilterByCategoryAndQuery) {
  const auto catalogue = parseFontCatalogue(
      R"([{"family":"Open Sans","category":"sans serif","variants":["regular","bold"],"popularity":1},)"
      R"({"family":"Source Code Pro","category":"monospace"},{"family":"Open Serif","category":"serif"}])");
  ASSERT_EQ(catalogue.size(), 3u);
  EXPECT_EQ(catalogue[1].variants, std::vector<std::string>{"regular"});
  EXPECT_TRUE(isMonospaceCatalogueEntry(catalogue[1]));
  EXPECT_THROW(parseFontCatalogue(R"([{"category":"serif"}])"), std::invalid_argument);
  EXPECT_THROW(parseFontCatalogue(R"([{"family":"A","popularity":1.5}])"), std::invalid_argument);
  // The upper-case query is lowered before the search, so it finds "Open Sans" and "Open Serif"
  // but not "Source Code Pro".
  EXPECT_EQ(filterCatalogue(catalogue, "OPEN", FontCategory::all).size(), 2u);
  EXPECT_EQ(filterCatalogue(catalogue, "open", FontCategory::serif).front()->family, "Open Serif");
  EXPECT_EQ(filterCatalogue(catalogue, "", FontCategory::monospace).size(), 1u);
  EXPECT_EQ(webFontCssUrl("https://h", "Open Sans", "700italic"), "https://h/css2?family=Open%20Sans:ital,wght@1,700");
  EXPECT_EQ(webFontCssUrl("https://h", "Open Sans", "400"), "https://h/css2?family=Open%20Sans:wght@400");
  EXPECT_EQ(missingFontVariants({"regular", "700", "italic", "bold"}, {FontStyleKey::regular, FontStyleKey::bold}),
            std::vector<FontStyleKey>{FontStyleKey::italic});
}

// Runs a bounded number of turns of the default main loop without blocking, so queued coroutines
// advance while loads left open by a test cannot hang it.
void settleLoop() {
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(FontDownloadsTest, ThePreviewQueueRunsThreeAndServesTheNewestFirst) {
  // Either side may create a completer, the loader when it starts or the test when it completes
  // one. A map keeps its elements in place, so later insertions do not disturb a load that is
  // waiting. It is declared before the queue and so outlives it.
  std::map<std::string, core::Completer<bool>> loads;
  std::vector<std::string> started;
  FontPreviewLoadQueue queue(
      [&](std::string family) -> core::Task<bool> {
        started.push_back(family);
        co_return co_await loads[family].future();
      },
      [](const std::string& family) { return family == "Loaded"; });
  std::map<std::string, bool> answers;
  for (std::string f : {"A", "B", "C", "D", "E"}) queue.request(f, [&answers, f](bool ok) { answers[f] = ok; });
  settleLoop();
  // The first three requests each find a free place and start in the order asked; newest first
  // applies only to those that have to wait, here D and E.
  EXPECT_EQ(started, (std::vector<std::string>{"A", "B", "C"}));
  // When A ends, the newest waiting request (E) starts before D.
  loads["A"].complete(false);
  settleLoop();
  EXPECT_EQ(started.back(), "E");
  EXPECT_FALSE(answers.at("A"));
  // A remembered answer comes at once, without a new load; a family the engine has needs none.
  bool again = true;
  queue.request("A", [&](bool ok) { again = ok; });
  // There is no turn of the loop in between, which shows that the callback ran inside request.
  EXPECT_FALSE(again);
  bool loaded = false;
  queue.request("Loaded", [&](bool ok) { loaded = ok; });
  EXPECT_TRUE(loaded);
  // A row that goes away drops its waiting request: D never loads.
  queue.removeFontFamilyEntry("D");
  for (std::string f : {"B", "C", "E"}) loads[f].complete(true);
  settleLoop();
  EXPECT_EQ(answers.count("D"), 0u);
  // A, B, C and E started. With D removed, the places freed by the last three loads stay empty.
  EXPECT_EQ(started.size(), 4u);
  EXPECT_TRUE(answers.at("E"));
}

// The second "Broken" arrives while the first is loading, so it waits and shares that answer
// instead of starting a load. The null second argument also covers a queue without a loaded check.
TEST_F(FontDownloadsTest, AThrowingPreviewLoaderAnswersFalseAndFreesItsPlace) {
  int loads = 0;
  FontPreviewLoadQueue queue(
      [&](std::string family) -> core::Task<bool> {
        ++loads;
        if (family == "Broken") throw std::runtime_error("no such font");
        co_return true;
      },
      nullptr);
  std::map<std::string, bool> answers;
  for (std::string f : {"Broken", "Broken", "Fine"}) queue.request(f, [&answers, f](bool ok) { answers[f] = ok; });
  settleLoop();
  EXPECT_FALSE(answers.at("Broken"));
  EXPECT_TRUE(answers.at("Fine"));
  EXPECT_FALSE(queue.running("Broken"));
  EXPECT_EQ(queue.runningCount(), 0);
  // The failed answer is remembered: no second load.
  queue.request("Broken", [&](bool ok) { answers["again"] = ok; });
  EXPECT_FALSE(answers.at("again"));
  // One load for "Broken" and one for "Fine"; neither the waiting nor the later request added
  // another.
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace qzv::styles
