// Tests of the font service's stores: the downloaded families (records, pruning, registration and
// its self-repair), the local system families (index, scans, the enabled list), and the shared list
// of font choices.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <fstream>

#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "styles/downloaded_fonts.h"
#include "styles/font_choices.h"
#include "styles/local_fonts.h"

namespace qzv::styles {
namespace {

namespace fs = std::filesystem;
// Exercises the downloaded-font service, the local system font service and the shared list of font
// choices, using real files and stored lists under a temporary home. Tests typically write files
// and a stored list, drive the coroutine methods with runUntilComplete, and then check both the
// service and the disk. A second service built over the same folders stands for a new start of the
// program. Real faces are copied from the DejaVu folder, so those tests need these fonts
// installed. Registrations outlast a single test in the process, which is why the families
// registered here have distinct names.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// The family Pango resolves for `family`: the requested name once the family is registered.
std::string resolvedFamily(const std::string& family) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  // The comma ends the family list in Pango's syntax, so a last word such as "Bold" stays part of
  // the family and is not read as a style.
  PangoFontDescription* desc = pango_font_description_from_string((family + ", 12").c_str());
  // For an unknown family Pango still loads the nearest match, so the result has to be read back
  // from the font that was loaded, not from the request.
  PangoFont* font = pango_font_map_load_font(map, context, desc);
  std::string out;
  if (font) {
    PangoFontDescription* actual = pango_font_describe(font);
    // The family pointer belongs to the description, so it is copied into the string before the
    // description is freed.
    out = pango_font_description_get_family(actual);
    pango_font_description_free(actual);
    g_object_unref(font);
  }
  pango_font_description_free(desc);
  g_object_unref(context);
  return out;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// when this returns.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class FontStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    store_ = core::runUntilComplete(core::PreferenceStore::obtain());
  }
  fs::path root() const { return home_->root(); }
  // Borrowed: the object is handed out by reference from installTempHome and is not released here.
  core::TempHome* home_ = nullptr;
  std::shared_ptr<core::PreferenceStore> store_;
};

TEST_F(FontStoreTest, RecordsRoundTripThroughTheStoredJson) {
  DownloadedFontFamily r{"Open Sans", true, "/x/Regular.ttf", std::nullopt, "/x/Italic.ttf", std::nullopt,
                         "2026-01-02T03:04:05.000006", std::vector<FontStyleKey>{FontStyleKey::bold}};
  // The literal text is compared, so key order counts, and an absent path must appear as an
  // explicit null instead of being left out.
  EXPECT_EQ(r.toJson().dump(),
            R"({"family":"Open Sans","isMonospace":true,"regularPath":"/x/Regular.ttf","boldPath":null,)"
            R"("italicPath":"/x/Italic.ttf","boldItalicPath":null,"downloadedAt":"2026-01-02T03:04:05.000006",)"
            R"("missingVariants":["bold"]})");
  EXPECT_EQ(DownloadedFontFamily::fromJson(r.toJson()), r);
  // The smallest record still loads: the monospace flag falls back to false, the download time is
  // filled with some text, and the missing variants stay unset, which is different from an empty
  // list.
  const auto bare = DownloadedFontFamily::fromJson(core::Json::parse(R"({"family":"A","regularPath":"p"})"));
  EXPECT_FALSE(bare.isMonospace);
  EXPECT_FALSE(bare.downloadedAt.empty());
  EXPECT_FALSE(bare.missingVariants.has_value());
  // Spaces and hyphens both become underscores, so two different family names can share one
  // folder. The removal test further down relies on this.
  EXPECT_EQ(fontFolderName("Open Sans"), "open_sans");
  EXPECT_EQ(fontFolderName("open-sans"), "open_sans");
  EXPECT_EQ(fontFolderName("Source Sans 3"), "source_sans_3");
}

TEST_F(FontStoreTest, StartUpRegistersPresentFamiliesPrunesGoneOnesAndRepairsBadFiles) {
  DownloadedFontService service(root() / "downloaded_fonts");
  // "Store Test Sans": a real regular, a corrupt bold (deleted), an italic that cannot be read (kept).
  const auto regular = service.downloadedFontFilePath("Store Test Sans", FontStyleKey::regular);
  fs::create_directories(regular.parent_path());
  fs::copy_file(kDejaVu / "DejaVuSans.ttf", regular);
  const auto bold = service.downloadedFontFilePath("Store Test Sans", FontStyleKey::bold);
  writeText(bold, "<html>not a font</html>");
  const auto italic = service.downloadedFontFilePath("Store Test Sans", FontStyleKey::italic);
  fs::create_directories(italic);  // a read error, not bytes that are no font
  // "Gone Family": its Regular.ttf was deleted by hand; its Bold.ttf stays on disk.
  writeText(service.downloadedFontFilePath("Gone Family", FontStyleKey::bold), "xx");
  DownloadedFontFamily present{"Store Test Sans", false, regular.string()};
  // Neither the recorded path nor a Regular.ttf in the family's own folder exists, so the record
  // has nothing to load from.
  DownloadedFontFamily gone{"Gone Family", false, "/nowhere"};
  core::runUntilComplete(service.writeDownloadedFontList({present, gone}));

  // A new instance has loaded nothing yet, so whatever it reports below comes from the stored list
  // and the files on disk.
  DownloadedFontService fresh(root() / "downloaded_fonts");
  core::runUntilComplete(fresh.loadDownloadedFonts());
  const auto list = core::runUntilComplete(fresh.readDownloadedFontList());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].family, "Store Test Sans");
  EXPECT_TRUE(fresh.isFontFamilyLoaded("Store Test Sans"));
  EXPECT_FALSE(fs::exists(bold));
  EXPECT_TRUE(fs::exists(italic));
  // Pruning removes the record only; the files left in the family's folder are not touched.
  EXPECT_TRUE(fs::exists(service.downloadedFontFilePath("Gone Family", FontStyleKey::bold)));
  EXPECT_EQ(resolvedFamily("Store Test Sans"), "Store Test Sans");

  const auto choice = fresh.downloadedFontChoice(list[0]);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->regularFile, regular.string());
  // The corrupt bold file was deleted while loading, so the choice must not offer a path for it.
  EXPECT_TRUE(choice->boldFile.empty());
  // The two-byte bold file of "Gone Family" is still on disk, so the total has to be strictly
  // greater than the regular file alone.
  EXPECT_GT(core::runUntilComplete(fresh.downloadedFontsSize()), fs::file_size(regular));
}

TEST(FormatByteSizeTest, SizesReadInTheirUnit) {
  // The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
  // and rounds up to 1024. From 1048576 on there is one decimal, so 1572864 / 1048576 reads as
  // 1.5.
  const std::vector<std::pair<std::uint64_t, std::string>> cases{
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteSize(bytes), text);
}

TEST_F(FontStoreTest, AnUnreadableStoredListStaysStoredUntilTheListChanges) {
  // This is valid JSON but an object where a list is expected, so it parses and still cannot be
  // used.
  core::runUntilComplete(store_->setString(kDownloadedFontsKey, "{\"not\": \"a list\"}"));
  DownloadedFontService service(root() / "downloaded_fonts");
  core::runUntilComplete(service.loadDownloadedFonts());
  EXPECT_TRUE(core::runUntilComplete(service.downloadedFamilyChoices()).empty());
  // Loading and listing treat the value as no families, yet must not write an empty list over it.
  EXPECT_EQ(store_->read<std::string>(kDownloadedFontsKey), "{\"not\": \"a list\"}");
  // The first real change replaces the unusable value with a proper list that holds just the new
  // entry.
  core::runUntilComplete(service.upsertDownloadedFamily({"New", false, "p"}));
  EXPECT_EQ(core::Json::parse(*store_->read<std::string>(kDownloadedFontsKey)).size(), 1u);
}

TEST_F(FontStoreTest, RemovingAFamilyKeepsTheFilesOfAnotherInTheSameFolder) {
  DownloadedFontService service(root() / "downloaded_fonts");
  // Both "Open Sans" and "open-sans" map to the folder open_sans, so this one file serves two
  // records.
  const auto file = service.downloadedFontFilePath("Open Sans", FontStyleKey::regular);
  writeText(file, "font");
  core::runUntilComplete(service.writeDownloadedFontList({{"Open Sans", false, "a"}, {"open-sans", false, "b"}}));
  // The other record still uses the folder, so only the record goes; the file goes with the last
  // family that shares it.
  core::runUntilComplete(service.removeDownloadedFamily("open-sans"));
  EXPECT_TRUE(fs::exists(file));
  core::runUntilComplete(service.removeDownloadedFamily("Open Sans"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(core::runUntilComplete(service.readDownloadedFontList()).empty());
}

TEST_F(FontStoreTest, MissingVariantsAreThoseWhoseFileHasNotAppeared) {
  DownloadedFontService service(root() / "downloaded_fonts");
  DownloadedFontFamily r{"Partial", false, "p"};
  // The record lists two missing styles. Once a bold file is written, the answer shrinks to
  // italic, because the disk is checked on top of the record.
  r.missingVariants = std::vector<FontStyleKey>{FontStyleKey::bold, FontStyleKey::italic};
  core::runUntilComplete(service.writeDownloadedFontList({r}));
  writeText(service.downloadedFontFilePath("Partial", FontStyleKey::bold), "x");
  EXPECT_EQ(service.missingDownloadedVariants("Partial"), std::vector<FontStyleKey>{FontStyleKey::italic});
  EXPECT_TRUE(service.missingDownloadedVariants("Unknown").empty());
}

TEST_F(FontStoreTest, LocalFamiliesResolveUserFoldersFirstAndSurviveAnUnmountedDrive) {
  const auto system = root() / "system_fonts";
  const auto user = root() / "my fonts";
  fs::create_directories(system);
  // The same stem exists in the system folder and deep in the user folder, so the path that comes
  // back shows which place won.
  fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", system / "LocalTestMono.ttf");
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", system / "Upper.TTF");  // not indexed: extension case
  fs::create_directories(user / "deep");
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", user / "deep" / "LocalTestMono.ttf");
  fs::copy_file(kDejaVu / "DejaVuSerif.ttf", user / "Upper.TTF");

  LocalSystemFontService service({system});
  // A folder that does not exist is refused, so it does not show up in the stored roots read
  // further down.
  EXPECT_FALSE(core::runUntilComplete(service.addUserFontRoot(root() / "missing")));
  ASSERT_TRUE(core::runUntilComplete(service.addUserFontRoot(user)));
  // The path normalises to the user folder itself. The call still succeeds, but the stored list
  // keeps a single entry.
  ASSERT_TRUE(core::runUntilComplete(service.addUserFontRoot(user / "deep" / "..")));  // stored once
  EXPECT_EQ(core::runUntilComplete(service.readUserFontRoots()), std::vector<std::string>{user.string()});
  EXPECT_EQ(service.resolveLocalFontPath("LocalTestMono"), user / "deep" / "LocalTestMono.ttf");
  // The user scan lowers the path before it compares the extension, so "Upper.TTF" is found there,
  // while the system index compares the extension as written.
  EXPECT_EQ(service.resolveLocalFontPath("Upper"), user / "Upper.TTF");
  EXPECT_EQ(service.index().systemFontIndexMap().count("Upper"), 0u);

  auto choice = core::runUntilComplete(service.addLocalSystemFamily("LocalTestMono"));
  ASSERT_TRUE(choice);
  // The file behind this name is the serif copy from the user folder; the flag is asked for by
  // family name, not measured from that file.
  EXPECT_TRUE(choice->monospace);
  EXPECT_EQ(choice->source, settings::PdfFontSource::system);
  EXPECT_EQ(resolvedFamily("LocalTestMono"), "LocalTestMono");
  core::runUntilComplete(service.writeLocalSystemFamilies({"LocalTestMono", "Vanished"}));

  // The user's folder is not there (a drive not mounted): nothing is dropped.
  fs::rename(user, root() / "elsewhere");
  LocalSystemFontService unmounted({system});
  core::runUntilComplete(unmounted.loadLocalSystemFonts());
  EXPECT_EQ(core::runUntilComplete(unmounted.readLocalSystemFamilies()),
            (std::vector<std::string>{"LocalTestMono", "Vanished"}));
  // Every folder readable: the family whose file is gone is dropped for good.
  fs::rename(root() / "elsewhere", user);
  // With the folder back nothing is unreadable, so "Vanished" is dropped and the shorter list is
  // written to the store.
  LocalSystemFontService mounted({system});
  core::runUntilComplete(mounted.loadLocalSystemFonts());
  EXPECT_EQ(core::runUntilComplete(mounted.readLocalSystemFamilies()), std::vector<std::string>{"LocalTestMono"});
  EXPECT_TRUE(mounted.isLocalSystemFamilyLoaded("LocalTestMono"));

  // Removal takes out the first match only, so of two equal entries one remains.
  core::runUntilComplete(mounted.writeLocalSystemFamilies({"LocalTestMono", "LocalTestMono"}));
  core::runUntilComplete(mounted.removeLocalSystemFamily("LocalTestMono"));
  EXPECT_EQ(core::runUntilComplete(mounted.readLocalSystemFamilies()), std::vector<std::string>{"LocalTestMono"});
}

TEST_F(FontStoreTest, FontChoicesListBuiltInThenDownloadedThenLocalAndTellTheirWatchers) {
  PdfFontChoicesNotifier holder;
  // Counted at run time, so the test holds when the set of built-in families changes.
  const auto builtIns = holder.state().size();
  int told = 0;
  auto connection = holder.watch([&](const auto&) { ++told; });
  settings::PdfFontChoice local{"Lato", "Lato", false, "/l.ttf"};
  local.source = settings::PdfFontSource::system;
  addFontChoice(holder, local);  // a built-in family: nothing changes
  EXPECT_EQ(holder.state().size(), builtIns);
  settings::PdfFontChoice mine{"Mine", "Mine", false, "/m.ttf"};
  mine.source = settings::PdfFontSource::downloaded;
  addFontChoice(holder, mine);
  EXPECT_EQ(holder.state().back().family, "Mine");
  // Family and source must both match: "Mine" is a downloaded family, so a removal aimed at the
  // system source leaves it alone.
  removeFontChoice(holder, "Mine", settings::PdfFontSource::system);
  EXPECT_EQ(holder.state().size(), builtIns + 1);
  removeFontChoice(holder, "Mine", settings::PdfFontSource::downloaded);
  EXPECT_EQ(holder.state().size(), builtIns);
  // One notice for adding "Mine" and one for removing it. The two calls that changed nothing
  // stayed silent, and so did the subscription itself.
  EXPECT_EQ(told, 2);

  DownloadedFontService downloaded(root() / "downloaded_fonts");
  // One letter is no font, yet the family is listed below, so building the choices does not depend
  // on the file being a readable face.
  writeText(downloaded.downloadedFontFilePath("Dl Family", FontStyleKey::regular), "x");
  core::runUntilComplete(downloaded.writeDownloadedFontList({{"Dl Family", false, "x"}}));
  const auto system = root() / "sys";
  fs::create_directories(system);
  fs::copy_file(kDejaVu / "DejaVuSans.ttf", system / "ChoiceLocal.ttf");
  LocalSystemFontService local2({system});
  core::runUntilComplete(local2.writeLocalSystemFamilies({"ChoiceLocal"}));
  core::runUntilComplete(reloadPdfFontChoices(holder, downloaded, local2));
  // The reload puts the downloaded family directly after the built-in ones and the local family
  // after that, so the positions are checked too.
  ASSERT_EQ(holder.state().size(), builtIns + 2);
  EXPECT_EQ(holder.state()[builtIns].family, "Dl Family");
  EXPECT_EQ(holder.state()[builtIns + 1].family, "ChoiceLocal");
}

}  // namespace
}  // namespace qzv::styles
