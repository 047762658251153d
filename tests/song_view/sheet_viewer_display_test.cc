// The score-sheet viewer on a display: a sheet song's PDF pages shown on the song screen, zoomed
// and made sharper near the view; a long PDF shows its first 60 pages and says so; sheets that
// cannot be shown give the unavailable panel.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <fstream>

#include "audio/playback_transport.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "editor/ui/song_screen.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "library_display_test.h"

namespace qzv::song_view {
namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string pdfOfPages(int pages) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&appendBytes, &out, 300, 400);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_rectangle(cr, 20, 20, 100, 50);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

std::string pointer(const std::string& path, const std::string& kind) {
  return R"({"v":2,"mime":"application/pdf","originalName":"s.pdf","sha256":"00","bytes":1,"localRelativePath":")" +
         path + R"(","previewKind":")" + kind + R"("})";
}

class SheetViewerDisplayTest : public testing::LibraryDisplayTest {
 protected:
  void SetUp() override {
    LibraryDisplayTest::SetUp();
    if (IsSkipped()) return;
    const auto data = core::paths().applicationSupportDirectory() / "song_attachments";
    std::filesystem::create_directories(data / "short");
    std::filesystem::create_directories(data / "long");
    std::ofstream(data / "short" / "original.pdf", std::ios::binary) << pdfOfPages(3);
    std::ofstream(data / "long" / "original.pdf", std::ios::binary) << pdfOfPages(61);
    std::ofstream(data / "short" / "broken.pdf", std::ios::binary) << "not a pdf at all";
    core::runUntilComplete(db_->run([](database::Connection& c) {
      auto add = [&](const std::string& id, const std::string& json) {
        c.execute("INSERT INTO songs (id, title, song_content_kind, attachment_json) VALUES (?, ?, 'sheet', ?)",
                  {database::SqlValue(id), database::SqlValue(id), database::SqlValue(json)});
      };
      add("short", pointer("song_attachments/short/original.pdf", "PDF"));  // the kind in capitals
      add("long", pointer("song_attachments/long/original.pdf", "pdf"));
      add("broken", pointer("song_attachments/short/broken.pdf", "pdf"));
      add("missing", pointer("song_attachments/none/original.pdf", "pdf"));
      add("outside", pointer("song_attachments/../../library.db", "pdf"));
    }));
  }
  editor::SongScreen& open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 700);
    screen_ = Gtk::make_managed<editor::SongScreen>();
    window_->add(*screen_);
    window_->show_all();
    settle();
    return *screen_;
  }
  editor::SongScreen* screen_ = nullptr;
};

TEST_F(SheetViewerDisplayTest, ASheetSongShowsItsPagesZoomsAndSharpensThePagesNearTheView) {
  auto& screen = open();
  select("short");
  auto& viewer = screen.scoreViewer();
  settleUntil([&] { return viewer.get_visible_child_name() == "pages"; });
  ASSERT_TRUE(screen.scoreShown());
  ASSERT_EQ(viewer.pageImages().size(), 3u);
  EXPECT_EQ(viewer.pageImages()[0].width, 500);  // 300 points at 120 dpi
  EXPECT_FALSE(viewer.pagesTruncated());
  EXPECT_FALSE(viewer.truncationNotice().get_visible());
  widgets::testing::expectEveryControlNamed(*window_);

  // The sheet in screenfuls for the page indicator; playing scrolls it and the transport follows;
  // a stop scrolls it back to the top.
  auto& pages = core::Container::global().get<core::TheaterPageRequest>();
  settleUntil([&] { return pages.state().pageCount > 1; });
  EXPECT_EQ(pages.state().pageCount, viewer.timing().sheetPageCount());
  auto& transport = audio::playbackTransport();
  transport.play(true);
  EXPECT_TRUE(viewer.timing().tickerRunning());
  auto adjustment = viewer.pagesScroller().get_vadjustment();
  EXPECT_TRUE(widgets::testing::waitFor([&] { return adjustment->get_value() > 3 && transport.state().position > 0.001; }));
  transport.stop();
  EXPECT_TRUE(widgets::testing::waitFor([&] { return adjustment->get_value() == 0; }));

  // Five wheel steps up with Ctrl.
  for (int i = 0; i < 5; ++i) viewer.wheelStep(-1);
  EXPECT_NEAR(viewer.zoom(), 2.011, 0.001);
  settleFrames(5);
  core::runUntilComplete(viewer.refineSheetRaster());
  settle();
  EXPECT_NEAR(viewer.pageDpis()[0], 240, 0.001);
  EXPECT_EQ(viewer.pageImages()[0].width, 1000);
  // A pass with nothing left below the target does nothing.
  const int passes = viewer.refinePasses();
  core::runUntilComplete(viewer.refineSheetRaster());
  EXPECT_EQ(viewer.refinePasses(), passes);
  // The pages are decoded no wider than drawn.
  EXPECT_LT(viewer.decodedBytes(), std::size_t{3} * 1000 * 1334 * 4 * 2);

  // Another song resets the viewer.
  select("long");
  settleUntil([&] { return viewer.get_visible_child_name() == "pages" && viewer.pageImages().size() == 60; });
  EXPECT_EQ(viewer.zoom(), 1.0);
  EXPECT_TRUE(viewer.pagesTruncated());
  EXPECT_TRUE(viewer.truncationNotice().get_visible());
}

TEST_F(SheetViewerDisplayTest, SheetsThatCannotBeShownGiveThePanelWithARetry) {
  auto& screen = open();
  auto& viewer = screen.scoreViewer();
  const std::pair<const char*, SheetUnavailableKind> cases[] = {
      {"broken", SheetUnavailableKind::fileUnreadable},
      {"missing", SheetUnavailableKind::fileNotOnDevice},
      {"outside", SheetUnavailableKind::missingMetadata},
  };
  for (const auto& [id, kind] : cases) {
    select(id);
    settleUntil([&] { return viewer.unavailableKind().has_value(); });
    EXPECT_EQ(viewer.unavailableKind(), kind) << id;
    EXPECT_EQ(viewer.get_visible_child_name(), "unavailable");
    EXPECT_TRUE(viewer.panel().retryButton().get_visible());
    EXPECT_FALSE(viewer.panel().wifiButton().get_visible());  // nobody is signed in
    widgets::testing::expectEveryControlNamed(*window_);
  }
  // The file arrives: retry shows it.
  const auto data = core::paths().applicationSupportDirectory() / "song_attachments";
  std::filesystem::create_directories(data / "none");
  std::filesystem::copy_file(data / "short" / "original.pdf", data / "none" / "original.pdf");
  select("missing");
  settleUntil([&] { return viewer.unavailableKind().has_value(); });
  viewer.panel().retryButton().clicked();
  settleUntil([&] { return viewer.get_visible_child_name() == "pages"; });
  EXPECT_EQ(viewer.pageImages().size(), 3u);
}

TEST_F(SheetViewerDisplayTest, ADownloadIsTriedOncePerOpeningAndAFailureSaysWhy) {
  const std::string remote =
      R"({"v":2,"mime":"application/pdf","originalName":"r.pdf","sha256":"00","bytes":1,)"
      R"("localRelativePath":"song_attachments/remote/original.pdf","previewKind":"pdf",)"
      R"("remote":{"bucket":"b","object":"o","encSha256":"e","encBytes":1,"uploadedAt":"2026-01-01T00:00:00Z"}})";
  core::runUntilComplete(db_->run([remote](database::Connection& c) {
    c.execute("INSERT INTO songs (id, title, song_content_kind, attachment_json) VALUES ('remote', 'remote', 'sheet', ?)",
              {database::SqlValue(remote)});
    c.exec("INSERT INTO attachment_download_state (song_id, last_error, attempts) VALUES ('remote', 'HTTP 503', 1)");
  }));
  select("remote");
  const auto song = core::Container::global().get<library::CurrentSong>().state();
  int downloads = 0;
  auto outcome = AttachmentDownloadOutcome::failed;
  SheetViewerLinks links;
  links.canFetchAttachments = [] { return true; };
  links.downloadAttachment = [&](std::string) -> core::Task<AttachmentDownloadOutcome> {
    ++downloads;
    co_return outcome;
  };
  window_ = std::make_unique<Gtk::Window>();
  window_->set_default_size(600, 500);
  auto* viewer = Gtk::make_managed<SheetViewer>(links);
  window_->add(*viewer);
  window_->show_all();
  settle();
  viewer->setSong(song);
  settleUntil([&] { return viewer->unavailableKind() == SheetUnavailableKind::downloadFailed; });
  EXPECT_EQ(viewer->unavailableKind(), SheetUnavailableKind::downloadFailed);
  EXPECT_EQ(downloads, 1);
  // "Downloaded" without a file: not downloaded again in the same opening.
  outcome = AttachmentDownloadOutcome::downloaded;
  viewer->panel().retryButton().clicked();
  settleUntil([&] { return viewer->unavailableKind() == SheetUnavailableKind::fileNotOnDevice; });
  EXPECT_EQ(viewer->unavailableKind(), SheetUnavailableKind::fileNotOnDevice);
  EXPECT_EQ(downloads, 2);
}

}  // namespace
}  // namespace qzv::song_view
