// The import screens on a display over a real library: the text mode of the import dialog from
// paste to stored song, the per-kind choices, and the skipped files with their saved log; every
// control is named.
#include "import_export/ui/import_screens.h"

#include "import_export/chordpro_export.h"
#include "import_export/ui/folder_import_wait.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gdkmm/pixbuf.h>

#include "core/container.h"
#include "database/test_full_disk.h"
#include "database/test_library.h"
#include "l10n/providers.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "cloud/sheets/testing/sheet_flattening_fakes.h"
#include "import_export/import_seams.h"
#include "printing/engine/pdf_previews.h"
#include "library/song_action_seams.h"
#include "library/testing/song_action_fakes.h"

namespace qzv::import_export {
namespace {

// A window with the overlay layer that the import screens tell their outcomes in.
struct ScreensWindow {
  // Members are destroyed in reverse order, so the label and the layer go before the window that
  // holds them. None of them is managed by gtkmm; the struct owns all three.
  Gtk::Window window;
  widgets::OverlayLayer layer;
  Gtk::Label content{"library"};
  ScreensWindow() {
    layer.add(content);
    window.add(layer);
    window.set_default_size(800, 600);
    window.show_all();
    widgets::testing::settle();
  }
};

// Puts a temporary library into the global container, so that what a test fetches from there works
// on that library. The container outlives each test, and so does state left in its notifiers and
// controllers; tests that change it reset it at their end.
class ImportScreensTest : public database::TempLibraryTest {
 protected:
  // The display check comes before the library is made. A skip returns from here with db_ still
  // null, and TearDown, which GoogleTest runs even then, relies on that.
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    // Unlike gtk_init, gtk_init_check returns FALSE when no display can be opened instead of
    // ending the process, so the test can be skipped.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    // library() is virtual and is asked only after the base SetUp, because an override may build
    // its database under home_.
    core::Container::global().override<database::LibraryDatabase>(library());
    core::seams().provide<library::LiveSessionEditLock>(std::make_shared<library::fakes::NoLiveSessionEditLock>());
    cloud::fakes::SheetFlattening::install();
    core::seams().provide<PdfFirstPage>(printing::pdfFirstPagePart());
  }
  // The library the screens work on.
  virtual std::shared_ptr<database::LibraryDatabase> library() { return db_; }
  // A null db_ means SetUp skipped, and there is nothing to take down. Otherwise the loop is
  // settled first, while the library that queued work may still use is there.
  void TearDown() override {
    if (!db_) return;
    settle();
    TempLibraryTest::TearDown();
  }
  static void settle() { widgets::testing::settle(); }
  template <class P>
  static bool settleUntil(P done) {
    // Gives up at the limit and returns false, so callers wrap it in ASSERT_TRUE rather than go on
    // with a state that never came.
    return widgets::testing::waitFor(done, 10000);
  }
  const l10n::AppLocalizations& texts() { return *l10n::appLocalizationsProvider().state(); }
  // Counts in db_, the base class's library. A test whose library() returns another database has
  // to count there itself.
  int songs() {
    return static_cast<int>(core::runUntilComplete(db_->run([](database::Connection& c) {
      return c.queryValue("SELECT COUNT(*) FROM songs")->integer();
    })));
  }
};

// Walks the dialog through its stages in order: text mode, acknowledgement, conversion to a
// preview, edits, and the add that stores the song. The notifier's state shows when each of the
// two asynchronous steps has ended.
TEST_F(ImportScreensTest, PastedTextBecomesAStoredSong) {
  auto& c = core::Container::global();
  auto& notifier = c.get<TextImportNotifier>();
  SongImportDialog dialog(SongImportMode::file, notifier, c.get<SongImportController>(), texts());
  dialog.show();
  settle();
  widgets::testing::expectEveryControlNamed(dialog);
  EXPECT_TRUE(dialog.chooseButton().get_visible());
  dialog.setMode(SongImportMode::text);
  settle();
  EXPECT_FALSE(dialog.chooseButton().get_visible());
  dialog.pasteArea().get_buffer()->set_text("Title: Evening Song\nArtist: The Lanterns\n\nG  C\nHello world\nD   G\nGoodbye now");
  // Nothing converts before the acknowledgement.
  EXPECT_FALSE(dialog.convertButton().get_sensitive());
  // The text is already in the buffer, so the acknowledgement is the one thing that changes
  // between the insensitive button above and the sensitive one below.
  dialog.acknowledge().set_active(true);
  settle();
  ASSERT_TRUE(dialog.convertButton().get_sensitive());
  dialog.convertButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return std::holds_alternative<TextImportPreview>(notifier.state()); }));
  EXPECT_EQ(dialog.titleField().get_text(), "Evening Song");
  EXPECT_EQ(dialog.artistField().get_text(), "The Lanterns");
  widgets::testing::expectEveryControlNamed(dialog);
  // The fields and the text follow each other.
  dialog.titleField().set_text("Morning Song");
  // No settle in between: editing the title field rewrites the title directive in the ChordPro
  // text at once.
  EXPECT_NE(dialog.chordProField().get_buffer()->get_text().raw().find("{title: Morning Song}"), std::string::npos);
  // The text now holds two artist directives. The one appended at the end does not displace the
  // first, so the field keeps its value.
  dialog.chordProField().get_buffer()->set_text(dialog.chordProField().get_buffer()->get_text() + "\n{artist: Other}");
  EXPECT_EQ(dialog.artistField().get_text(), "The Lanterns");
  ASSERT_TRUE(dialog.addButton().get_sensitive());
  dialog.addButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return std::holds_alternative<TextImportDone>(notifier.state()); }));
  EXPECT_EQ(songs(), 1);
  EXPECT_FALSE(dialog.addButton().get_visible());
  // The notifier belongs to the global container and outlives the dialog; without the reset the
  // next dialog would start from TextImportDone.
  notifier.resetTextImport();
}

// The plan holds three ChordPro files and two images, hence "Import 5 files". Import stays
// possible as long as one kind is still to be imported.
TEST_F(ImportScreensTest, ChoicesCountFilesAndDisableImportWhenNothingIsLeft) {
  ImportPlan plan;
  for (const char* p : {"a.cho", "b.cho", "c.cho"}) plan.items.push_back({p, ImportCategory::chordPro, ResolvedAction::chordProImport});
  for (const char* p : {"d.png", "e.png"}) plan.items.push_back({p, ImportCategory::image, ResolvedAction::imageSheet});
  ImportChoicesDialog dialog({}, plan, texts());
  dialog.show();
  settle();
  widgets::testing::expectEveryControlNamed(dialog);
  EXPECT_EQ(dialog.get_title(), "Import 5 files");
  // A menu exists only for a kind that occurs in the plan, so menuOf answers null for PDF here;
  // check it before use with other kinds.
  ASSERT_NE(dialog.menuOf(ImportCategory::image), nullptr);
  EXPECT_EQ(dialog.menuOf(ImportCategory::pdf), nullptr);
  // Entry 1 is the skip choice, as the result at the end confirms for images. With the images
  // skipped, three ChordPro files remain and the button stays sensitive.
  dialog.menuOf(ImportCategory::image)->set_active(1);
  settle();
  EXPECT_TRUE(dialog.importButton().get_sensitive());
  // Now both kinds are skipped, 0 of 5 files are left, and the button goes insensitive.
  dialog.menuOf(ImportCategory::chordPro)->set_active(1);
  settle();
  EXPECT_FALSE(dialog.importButton().get_sensitive());
  EXPECT_EQ(dialog.result().preferences.image, ImageAction::skip);
}

// The folder-import wait: proceed at once when nothing is pending; changes of the import close
// nothing until the dialog is set to proceed; from then on it closes with proceed as soon as the
// import has nothing pending. Cancel answers none.
TEST_F(ImportScreensTest, FolderImportWaitClosesWithProceedOnceNothingIsPending) {
  // No import runs in this test. It sets the states of the container's controller by hand, and the
  // dialog reacts to them as it would to a real run.
  auto& imports = core::Container::global().get<SongImportController>();
  Gtk::Label context;
  EXPECT_EQ(core::runUntilComplete(waitForFolderImport(context, imports)), FolderImportWaitResult::proceed);

  imports.set(ImportAwaitingChoices{});
  FolderImportWaitDialog dialog(imports);
  dialog.show();
  settle();
  widgets::testing::expectEveryControlNamed(dialog);
  // Idle has nothing pending, yet the dialog stays: before the proceed button is clicked, the end
  // of an import does not answer for the user.
  imports.set(ImportIdle{});
  imports.set(ImportBusy{3, 1});
  EXPECT_FALSE(dialog.closed());
  dialog.proceedButton().clicked();
  EXPECT_TRUE(dialog.proceeding());
  EXPECT_FALSE(dialog.proceedButton().get_sensitive());
  // Waiting for choices counts as pending just as being busy does, so moving from one to the other
  // does not close the dialog.
  imports.set(ImportAwaitingChoices{});
  EXPECT_FALSE(dialog.closed());
  imports.set(ImportFinished{});
  EXPECT_TRUE(dialog.closed());
  EXPECT_EQ(dialog.result(), FolderImportWaitResult::proceed);

  // From here the dialog is opened by waitForFolderImport itself, which shows it as a page of the
  // root navigator; hence the stack and setRoot.
  Gtk::Window window;
  Gtk::Stack pages;
  window.add(pages);
  window.show_all();
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  imports.set(ImportBusy{2, 0});
  // The outer optional says whether the wait has ended, the inner one what it answered. A cancel
  // is therefore an engaged outer value holding nullopt.
  std::optional<std::optional<FolderImportWaitResult>> answer;
  // A coroutine lambda reads its captures through the closure object, not through a copy in its
  // frame. Keeping it in a named local lets it outlive both spawned runs; a temporary would be
  // gone at the first suspension.
  auto ask = [&]() -> core::Task<void> { answer = co_await waitForFolderImport(context, imports); };
  core::spawn(ask(), "folder import wait");
  ASSERT_TRUE(settleUntil([&] { return navigator.depth() == 1; }));
  auto* shown = dynamic_cast<FolderImportWaitDialog*>(&navigator.top()->widget());
  ASSERT_TRUE(shown);
  shown->cancelButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
  // Set to proceed on the screen, it stays until the import is done.
  answer.reset();
  core::spawn(ask(), "folder import wait");
  ASSERT_TRUE(settleUntil([&] { return navigator.depth() == 1; }));
  shown = dynamic_cast<FolderImportWaitDialog*>(&navigator.top()->widget());
  ASSERT_TRUE(shown);
  shown->proceedButton().clicked();
  settle();
  // The state is still the ImportBusy set before the first run, so the click only marks the dialog
  // to proceed. Setting ImportIdle below is what closes it.
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_FALSE(answer.has_value());
  imports.set(ImportIdle{});
  ASSERT_TRUE(settleUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, FolderImportWaitResult::proceed);
  EXPECT_EQ(navigator.depth(), 0u);
  // The root is a global pointer to a navigator on this stack, so it is cleared before the
  // navigator is destroyed.
  widgets::Navigator::setRoot(nullptr);
  imports.resetToIdle();
}

// Every label's text inside a widget, in tree order.
void labelTexts(Gtk::Widget& w, std::vector<std::string>& out) {
  // A widget's own text is added before its children are visited, in the order the container lists
  // them. Tests rely on this order to find the reason that follows a file name.
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) out.push_back(l->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) labelTexts(*child, out);
}

// One file failed and one is a repeat. The title counts only the failure, and the repeat is told
// in a separate label, though both go into the saved log.
TEST_F(ImportScreensTest, SkippedFilesListAndSavedLog) {
  SkippedFilesDialog dialog({{"/x/songs/a.cho", ImportSkipReason::of(ImportSkipReasonKind::emptyFile)},
                             {"/x/b.pdf", ImportSkipReason::duplicateOf("B", "")}},
                            texts());
  const auto target = home_->root() / "log.txt";
  // Stands in for the file chooser. It checks only the start of the suggested name and answers
  // with a path in the temporary home. The target is captured by value, and the closure lives on
  // in the dialog's member while the coroutine runs.
  dialog.chooseTarget = [target](std::string, std::string suggested) -> core::Task<std::optional<std::string>> {
    EXPECT_TRUE(suggested.starts_with("import_errors_"));
    co_return target.string();
  };
  dialog.show();
  settle();
  widgets::testing::expectEveryControlNamed(dialog);
  // The repeat was skipped, not failed: it has a line of its own under the title.
  EXPECT_EQ(dialog.get_title(), "1 file could not be imported");
  std::vector<std::string> shown;
  labelTexts(dialog, shown);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "1 file is already in your library"), shown.end());
  dialog.saveLogButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return std::filesystem::exists(target); }));
  std::ifstream in(target);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("/x/songs/a.cho\n  → File is empty.\n"), std::string::npos) << log;
  // The repeat was made with an empty artist, so its reason has no "by" part; compare the reasons
  // with an artist in the folder test.
  EXPECT_NE(log.find("/x/b.pdf\n  → Skipped — \"B\" is already in your library.\n"), std::string::npos) << log;
}

// A folder of arrangements and repeats, imported for real: the notice counts the songs and the files
// left out, and the skipped-files list names each repeat with the song it repeats; arrangements of
// one title by other artists, and files without a title (named after the file), are songs.
TEST_F(ImportScreensTest, FolderWithRepeatsReportsEachRepeatByName) {
  // The song that hallelujah.cho will repeat. Its lyrics differ from the file's: title and artist
  // are what make a repeat.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('s1', 'Hallelujah', 'Cohen', '[C]Hal')");
  }));
  const auto dir = home_->root() / "folder";
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; };
  write("grace.cho", "{title: Amazing Grace}\n{artist: Trad}\n[G]Amazing [C]grace");
  write("grace (capo 2).cho", "{title: Amazing Grace}\n{artist: Trad}\n[D]Amazing [G]grace");
  write("grace folk.cho", "{title: Amazing Grace}\n{artist: Folk Trio}\n[A]Amazing grace");
  write("hallelujah.cho", "{title: Hallelujah}\n{artist: Cohen}\n[C]I heard");
  write("morning tune.cho", "[G]La la [C]la");
  // A controller of its own instead of the container's, so the prompts replaced below end with
  // this test.
  SongImportController imports(core::Container::global());
  imports.prompts().choices = [](ImportPreferences prefs, ImportPlan) -> core::Task<std::optional<ImportChoicesResult>> {
    co_return ImportChoicesResult{prefs, false};
  };
  imports.prompts().chooseFolder = [dir](std::string, std::optional<std::string>) -> core::Task<std::optional<std::string>> {
    co_return dir.string();
  };
  core::runUntilComplete(imports.importSongFolder());
  // With no import screens registered, the test takes the second step itself. importSongFolder
  // stops at the choices; this call asks the choices prompt and then imports.
  core::runUntilComplete(imports.confirmImportChoices());
  // std::get throws if the import ended in another state, such as ImportFailed, so the test fails
  // here rather than on a misleading count.
  const auto& done = std::get<ImportFinished>(imports.state());
  const auto notice = importOutcomeNotice(done, texts());
  ASSERT_TRUE(notice);
  // A repeat is skipped, not failed.
  EXPECT_EQ(notice->first, "Imported 3 songs. 2 files were already in your library.");
  // The seeded song plus three imported ones: one of the Trad arrangements, the Folk Trio one and
  // the untitled tune.
  EXPECT_EQ(songs(), 4);
  // The pair is failed files first, repeats second.
  EXPECT_EQ(failedAndRepeatedFiles(done.errors), std::make_pair(std::int64_t{0}, std::int64_t{2}));
  // A copy with one real failure added, to check that the notice counts failures apart from
  // repeats: 3 songs, 1 failed, 2 repeats.
  auto mixed = done;
  mixed.errors.push_back({"/x/empty.cho", ImportSkipReason::of(ImportSkipReasonKind::emptyFile)});
  EXPECT_EQ(importOutcomeNotice(mixed, texts())->first,
            "Imported 3 songs. 1 file failed. 2 files were already in your library.");

  SkippedFilesDialog dialog(done.errors, texts());
  dialog.show();
  settle();
  widgets::testing::expectEveryControlNamed(dialog);
  // With no failures to report, the repeats move up into the title.
  EXPECT_EQ(dialog.get_title(), "2 files are already in your library");
  std::vector<std::string> shown;
  labelTexts(dialog, shown);
  // Each file by its name, the reason under it; of the two arrangements by one artist the file the
  // folder listed second is the repeat.
  auto reasonUnder = [&](const std::string& name) {
    // Looks for the label after the one with the file's name. A missing name, or one with nothing
    // after it, gives an empty string, so the comparison fails instead of reading past the end.
    const auto it = std::find(shown.begin(), shown.end(), name);
    return it == shown.end() || it + 1 == shown.end() ? std::string() : *(it + 1);
  };
  std::string graceRepeat;
  // The prefix also matches "grace folk.cho"; the check that follows accepts only the two Trad
  // files, so a wrongly skipped folk version would show up there.
  for (const auto& e : done.errors)
    if (const auto name = std::filesystem::path(e.path).filename().string(); name.starts_with("grace")) graceRepeat = name;
  EXPECT_TRUE(graceRepeat == "grace.cho" || graceRepeat == "grace (capo 2).cho") << graceRepeat;
  EXPECT_EQ(reasonUnder(graceRepeat), "Skipped — \"Amazing Grace\" by \"Trad\" is already in your library.");
  EXPECT_EQ(reasonUnder("hallelujah.cho"), "Skipped — \"Hallelujah\" by \"Cohen\" is already in your library.");
  // Pictures are taken only when the variable names a folder; an ordinary run writes none.
  if (const char* shots = std::getenv("QZV_SCREENSHOT_DIR")) {
    auto window = dialog.get_window();
    auto shot = Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height());
    shot->save(std::string(shots) + "/import_skipped_files.png", "png");
  }
}

// The screens over a library whose disk runs full.
class ImportOnAFullDiskTest : public ImportScreensTest {
 protected:
  // Called from SetUp once home_ exists. The container gets this database in place of db_, which
  // stays open but is not the one the screens write to.
  std::shared_ptr<database::LibraryDatabase> library() override {
    full_.emplace(home_->root() / "small");
    return full_->db;
  }
  void TearDown() override {
    // The small library lies under home_, so it is released before the base class takes the
    // temporary home down, and after the loop has settled.
    settle();
    full_.reset();
    ImportScreensTest::TearDown();
  }
  std::optional<database::testing::FullDiskLibrary> full_;
};

// A full disk under an import: the run writes nothing, and the notice says in words what stopped
// it instead of the database's "SqliteException(code: 13, ...)".
TEST_F(ImportOnAFullDiskTest, AFullDiskIsToldInWordsAndWritesNothing) {
  auto& full = *full_;
  auto& c = core::Container::global();
  ScreensWindow shown;
  auto& layer = shown.layer;
  registerImportScreens(c);
  const auto dir = home_->root() / "folder";
  std::filesystem::create_directories(dir);
  // Larger than a page, so that it needs room on the disk in either way the disk is full.
  std::ofstream(dir / "long.cho") << "{title: Long Song}\n" << std::string(40000, 'x') << "\n";
  // This must be the container's controller, because registerImportScreens was given the container
  // and its screens are to follow this import and show the snack bar.
  auto& imports = c.get<SongImportController>();
  imports.prompts().choices = [](ImportPreferences prefs, ImportPlan) -> core::Task<std::optional<ImportChoicesResult>> {
    co_return ImportChoicesResult{prefs, false};
  };
  imports.prompts().chooseFolder = [dir](std::string, std::optional<std::string>) -> core::Task<std::optional<std::string>> {
    co_return dir.string();
  };
  // Counts in the full library; songs() would read db_, which this import does not touch.
  const auto songsIn = [&] {
    return core::runUntilComplete(full.db->run([](database::Connection& db) {
      return db.queryValue("SELECT COUNT(*) FROM songs")->integer();
    }));
  };
  const auto before = songsIn();
  // Comes after the source file is written and the songs are counted, so that the import is the
  // first thing to run out of room.
  full.fill();
  std::optional<ImportFailed> failed;
  // Connected before the import starts, so a failure is kept even if the state moves on before the
  // test looks.
  auto watch = imports.watch([&](const SongImportStatus& s) {
    if (const auto* f = std::get_if<ImportFailed>(&s)) failed = *f;
  });
  core::runUntilComplete(imports.importSongFolder());
  // Unlike the folder test, nothing here calls confirmImportChoices: the registered screens carry
  // the import on from the choices. Both the failure and its snack bar are awaited, as one may
  // come before the other.
  ASSERT_TRUE(settleUntil([&] { return failed.has_value() && layer.snackBarShown(); }));
  // The callback writes to a local of this test, so it is disconnected as soon as the failure is
  // in.
  watch.disconnect();
  EXPECT_EQ(failed->failure.storage, library::FileSystemErrorKind::diskFull) << failed->failure.detail;
  // The failure keeps the database's own wording in its detail, while the snack bar below shows
  // only the plain sentence chosen from the storage kind.
  EXPECT_NE(failed->failure.detail.find("database or disk is full"), std::string::npos) << failed->failure.detail;
  EXPECT_EQ(layer.snackBarText(),
            "Import failed: Not enough free space on this drive — free some space or choose a different location.");
  EXPECT_EQ(songsIn(), before);
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(shown.window), "import-disk-full");
}

TEST_F(ImportScreensTest, PdfChoiceStacksWhenNarrowAndItsPageZooms) {
  // A one-page PDF drawn by cairo.
  const auto file = home_->root() / "score.pdf";
  {
    std::string bytes;
    // Cairo hands the PDF over in pieces through the callback, which appends each to the string
    // passed as its closure.
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
        [](void* c, const unsigned char* d, unsigned int n) {
          static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
          return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 200, 280);
    cairo_t* cr = cairo_create(s);
    cairo_rectangle(cr, 20, 20, 100, 100);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Destroying the surface writes out the rest of the PDF. Saving the bytes before this would
    // leave a truncated file.
    cairo_surface_destroy(s);
    std::ofstream(file, std::ios::binary) << bytes;
  }
  PdfImportChoiceDialog dialog(file.string(), 0, 2, texts());
  dialog.resize(1000, 640);
  dialog.show();
  // The page is not there as soon as the dialog shows; it arrives later, by way of the
  // PdfFirstPage part provided in SetUp.
  ASSERT_TRUE(settleUntil([&] { return dialog.pagePreview().hasPage(); }));
  widgets::testing::expectEveryControlNamed(dialog);
  EXPECT_TRUE(settleUntil([&] { return dialog.cardsSideBySide(); }));
  dialog.resize(600, 640);
  EXPECT_TRUE(settleUntil([&] { return !dialog.cardsSideBySide(); }));
  // Zoom stays within 0.8 and 4 times the fitted size.
  auto& page = dialog.pagePreview();
  // Twenty steps overshoot by far: from the fitted size the fourth would already give 1.5^4 =
  // 5.06, which is held at 4.
  for (int i = 0; i < 20; ++i) page.zoomAt(1.5, 10, 10);
  EXPECT_DOUBLE_EQ(page.zoom(), 4.0);
  // From 4 the steps give 2, then 1, and the third, 0.5, is raised to 0.8, where the rest stay.
  for (int i = 0; i < 20; ++i) page.zoomAt(0.5, 10, 10);
  EXPECT_DOUBLE_EQ(page.zoom(), 0.8);
}

TEST_F(ImportScreensTest, TextModeStacksItsPanelsInACompactWindow) {
  // Either side alone makes the window compact: a width below 900 or a height below 600. Exactly
  // 900 by 600 is not compact.
  EXPECT_TRUE(importDialogCompact(899, 800));
  EXPECT_TRUE(importDialogCompact(1200, 599));
  EXPECT_FALSE(importDialogCompact(900, 600));
  for (const auto& [width, height, stacked] : {std::tuple{800, 700, true}, std::tuple{1280, 800, false}}) {
    Gtk::Window parent;
    parent.set_default_size(width, height);
    parent.show();
    settle();
    SongImportDialog dialog(SongImportMode::file, core::Container::global().get<TextImportNotifier>(),
                            core::Container::global().get<SongImportController>(), texts());
    // The parent is set before text mode is chosen, since its size is what decides the layout: 800
    // wide stacks the panels, 1280 by 800 sets them side by side.
    dialog.set_transient_for(parent);
    dialog.setMode(SongImportMode::text);
    settle();
    EXPECT_EQ(dialog.panelsStacked(), stacked) << width << "x" << height;
  }
}

TEST_F(ImportScreensTest, LibraryExportShowsItsProgressCard) {
  ScreensWindow shown;
  auto& window = shown.window;
  auto& layer = shown.layer;
  registerImportScreens(core::Container::global());
  // Searches the boxes placed directly in the layer for a progress bar, and returns null when no
  // card is shown. It is called afresh each time, as the card comes and goes with the progress.
  auto findBar = [&]() -> Gtk::ProgressBar* {
    for (Gtk::Widget* child : layer.get_children())
      if (auto* box = dynamic_cast<Gtk::Box*>(child))
        for (Gtk::Widget* inner : box->get_children())
          if (auto* bar = dynamic_cast<Gtk::ProgressBar*>(inner)) return bar;
    return nullptr;
  };
  auto& progress = core::Container::global().get<ChordProExportProgress>();
  progress.start(10);
  settle();
  ASSERT_NE(findBar(), nullptr);
  widgets::testing::expectEveryControlNamed(window);
  progress.advance(5);
  // 5 of the 10 announced songs give 0.5, and the bar follows without a turn of the loop.
  EXPECT_DOUBLE_EQ(findBar()->get_fraction(), 0.5);
  int minimum = 0, natural = 0;
  findBar()->get_preferred_height(minimum, natural);
  EXPECT_EQ(natural, 6);  // the current look: a 6-high bar
  // Ends the export's progress, which takes the card away and leaves the container's shared
  // progress cleared for other tests.
  progress.reset();
  settle();
  EXPECT_EQ(findBar(), nullptr);
}

}  // namespace
}  // namespace qzv::import_export
