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
#include "cloud/sheets/attachment_store.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "song_view/ui/song_screen.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/display_test_support.h"
#include "library_display_test.h"

namespace qzv::song_view {
namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string pdfOfPages(int pages, double width = 300, double height = 400) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&appendBytes, &out, width, height);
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
    // A strip one point wide and 100000 tall: it renders, but zoomed in it reaches below what can be drawn.
    std::ofstream(data / "short" / "strip.pdf", std::ios::binary) << pdfOfPages(1, 1, 100000);
    core::runUntilComplete(db_->run([](database::Connection& c) {
      auto add = [&](const std::string& id, const std::string& json) {
        c.execute("INSERT INTO songs (id, title, song_content_kind, attachment_json) VALUES (?, ?, 'sheet', ?)",
                  {database::SqlValue(id), database::SqlValue(id), database::SqlValue(json)});
      };
      add("short", pointer("song_attachments/short/original.pdf", "PDF"));  // the kind in capitals
      add("long", pointer("song_attachments/long/original.pdf", "pdf"));
      add("broken", pointer("song_attachments/short/broken.pdf", "pdf"));
      add("strip", pointer("song_attachments/short/strip.pdf", "pdf"));
      add("missing", pointer("song_attachments/none/original.pdf", "pdf"));
      add("outside", pointer("song_attachments/../../library.db", "pdf"));
    }));
  }
  SongScreen& open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 700);
    screen_ = Gtk::make_managed<SongScreen>(core::Container::global());
    window_->add(*screen_);
    window_->show_all();
    settle();
    return *screen_;
  }
  SongScreen* screen_ = nullptr;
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
  // Sixty pages to lay out: under the sanitizers on a loaded machine this takes longer than the usual wait.
  settleUntil([&] { return viewer.get_visible_child_name() == "pages" && viewer.pageImages().size() == 60; }, 30000);
  EXPECT_EQ(viewer.zoom(), 1.0);
  EXPECT_TRUE(viewer.pagesTruncated());
  EXPECT_TRUE(viewer.truncationNotice().get_visible());
}

// Touch events as the X server's touch screen gives them, put on the display's event queue so that
// they take the program's whole path (its event handler, then GTK's propagation and gestures).
// Positions are in the view's coordinates (the visible part of the pages, from its top left).
class Touches {
 public:
  explicit Touches(SheetViewer& viewer) : viewer_(viewer) {
    auto* display = gdk_display_get_default();
    pointer_ = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    touchscreen_ = GDK_DEVICE(g_object_new(g_type_from_name("GdkX11DeviceXI2"), "name", "test touch screen", "type",
                                           GDK_DEVICE_TYPE_SLAVE, "input-source", GDK_SOURCE_TOUCHSCREEN,
                                           "input-mode", GDK_MODE_SCREEN, "has-cursor", FALSE, "display", display,
                                           "device-manager", gdk_display_get_device_manager(display), "device-id",
                                           90, nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  ~Touches() { g_object_unref(touchscreen_); }
  void put(GdkEventType type, int finger, double x, double y) {
    auto& view = viewer_.pagesScroller();
    auto* top = view.get_toplevel();
    int left = 0, upper = 0, wx = 0, wy = 0, px = 0, py = 0;
    view.translate_coordinates(*top, 0, 0, left, upper);
    top->get_window()->get_origin(wx, wy);
    GdkWindow* pages = viewer_.pagesArea().get_window()->gobj();
    gdk_window_get_origin(pages, &px, &py);
    GdkEvent* e = gdk_event_new(type);
    e->touch.window = GDK_WINDOW(g_object_ref(pages));
    e->touch.sequence = reinterpret_cast<GdkEventSequence*>(static_cast<std::intptr_t>(finger));
    e->touch.emulating_pointer = finger == 1;
    e->touch.time = time_ += 16;
    e->touch.x_root = wx + left + x;
    e->touch.y_root = wy + upper + y;
    e->touch.x = e->touch.x_root - px;
    e->touch.y = e->touch.y_root - py;
    gdk_event_set_device(e, pointer_);
    gdk_event_set_source_device(e, touchscreen_);
    gdk_display_put_event(gdk_window_get_display(pages), e);
    gdk_event_free(e);
    widgets::testing::settle(5);
  }

 private:
  SheetViewer& viewer_;
  GdkDevice* pointer_ = nullptr;
  GdkDevice* touchscreen_ = nullptr;
  guint32 time_ = 1000;
};

TEST_F(SheetViewerDisplayTest, TwoFingersPinchThePagesWhileTheViewHoldsStill) {
  auto& screen = open();
  select("short");
  auto& viewer = screen.scoreViewer();
  settleUntil([&] { return viewer.get_visible_child_name() == "pages"; });
  if (!g_type_from_name("GdkX11DeviceXI2")) GTEST_SKIP() << "needs an X display";
  auto adjustment = viewer.pagesScroller().get_vadjustment();
  settleUntil([&] { return adjustment->get_upper() - adjustment->get_page_size() > 200; });
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 200);
  Touches touches(viewer);

  // One finger dragging up scrolls the pages as usual.
  touches.put(GDK_TOUCH_BEGIN, 1, 300, 400);
  for (int y = 380; y >= 300; y -= 20) touches.put(GDK_TOUCH_UPDATE, 1, 300, y);
  touches.put(GDK_TOUCH_END, 1, 300, 300);
  EXPECT_GT(adjustment->get_value(), 0);
  EXPECT_FALSE(viewer.pinch().pinching());
  viewer.pagesScroller().set_kinetic_scrolling(false);  // ends the glide of that drag
  viewer.pagesScroller().set_kinetic_scrolling(true);
  adjustment->set_value(100);
  settle();

  // The first finger goes down and drags the view a little before the second lands 100 below it
  // (the view's drag gesture has claimed the first by then); then the first moves up by 50. Its
  // claimed moves still pinch, and the view holds still under the pinch.
  double first = 0, second = 0;  // the fingers' heights on the pages
  auto put = [&](GdkEventType type, int finger, double y, double& height) {
    height = y + adjustment->get_value();
    touches.put(type, finger, 300, y);
  };
  put(GDK_TOUCH_BEGIN, 1, 300, first);
  for (int y = 310; y <= 340; y += 10) put(GDK_TOUCH_UPDATE, 1, y, first);
  EXPECT_LT(adjustment->get_value(), 100);
  put(GDK_TOUCH_BEGIN, 2, 440, second);
  ASSERT_TRUE(viewer.pinch().pinching());
  const double start = second - first, held = adjustment->get_value();
  for (int y = 330; y >= 290; y -= 10) put(GDK_TOUCH_UPDATE, 1, y, first);
  const double ratio = (second - first) / start;
  EXPECT_GT(ratio, 1.3);
  EXPECT_NEAR(viewer.pinch().ratio(), ratio, 1e-9);
  EXPECT_EQ(adjustment->get_value(), held);
  put(GDK_TOUCH_END, 1, 290, first);
  put(GDK_TOUCH_END, 2, 440, second);
  EXPECT_FALSE(viewer.pinch().pinching());
  EXPECT_NEAR(viewer.zoom(), ratio, 1e-9);
  EXPECT_TRUE(viewer.pagesScroller().get_kinetic_scrolling());

  // A finger that goes down outside the pages is not counted: no pinch with one inside.
  touches.put(GDK_TOUCH_BEGIN, 3, -40, 300);
  touches.put(GDK_TOUCH_BEGIN, 4, 200, 300);
  EXPECT_FALSE(viewer.pinch().pinching());
  touches.put(GDK_TOUCH_END, 3, -40, 300);
  touches.put(GDK_TOUCH_END, 4, 200, 300);
  EXPECT_NEAR(viewer.zoom(), ratio, 1e-9);
}

TEST_F(SheetViewerDisplayTest, SheetsThatCannotBeShownGiveThePanelWithARetry) {
  auto& screen = open();
  auto& viewer = screen.scoreViewer();
  const std::pair<const char*, SheetUnavailableKind> cases[] = {
      {"broken", SheetUnavailableKind::fileUnreadable},
      {"strip", SheetUnavailableKind::fileUnreadable},  // the viewer cannot be built for it
      {"missing", SheetUnavailableKind::fileNotOnDevice},
      {"outside", SheetUnavailableKind::missingMetadata},
  };
  for (const auto& [id, kind] : cases) {
    select(id);
    settleUntil([&] { return viewer.unavailableKind().has_value(); });
    EXPECT_EQ(viewer.unavailableKind(), kind) << id;
    EXPECT_EQ(viewer.get_visible_child_name(), "unavailable");
    if (std::string_view(id) == "strip") EXPECT_EQ(viewer.pageImages().size(), 1u) << "rendered, then not laid out";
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

TEST_F(SheetViewerDisplayTest, AWifiFailureNoticeTakesThePlaceOfTheNoticeShownUntilDismissed) {
  window_ = std::make_unique<Gtk::Window>();
  auto* layer = Gtk::make_managed<widgets::OverlayLayer>();
  auto* content = Gtk::make_managed<Gtk::Label>("score");
  layer->add(*content);
  window_->add(*layer);
  window_->show_all();
  settle();
  layer->showSnackBar({"Imported 3 songs", std::chrono::seconds(2), {}, {}});
  const auto text = lanSyncFailureMessage(*widgets::catalogOf(*content), "account-mismatch");
  showLanSyncFailure(*content, text);
  EXPECT_TRUE(layer->snackBarShown());
  EXPECT_EQ(layer->snackBarText(), text);
  // In 16-point text with a line height of 1.3.
  PangoLayout* shown = const_cast<Gtk::Label&>(layer->snackBarLabel()).get_layout()->gobj();
  PangoAttrList* attributes = pango_layout_get_attributes(shown);
  ASSERT_NE(attributes, nullptr);
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  auto* size = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_SIZE));
  auto* height = reinterpret_cast<PangoAttrFloat*>(pango_attr_iterator_get(it, PANGO_ATTR_LINE_HEIGHT));
  ASSERT_NE(size, nullptr);
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(size->value, 16 * PANGO_SCALE);
  EXPECT_DOUBLE_EQ(height->value, 1.3);
  pango_attr_iterator_destroy(it);
  Gtk::Button* dismiss = nullptr;
  for (auto* w : widgets::testing::widgetsNamed(*layer, "Dismiss")) {
    if (auto* b = dynamic_cast<Gtk::Button*>(w)) dismiss = b;
  }
  ASSERT_NE(dismiss, nullptr);
  dismiss->clicked();
  EXPECT_FALSE(layer->snackBarShown());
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
  auto* viewer = Gtk::make_managed<SheetViewer>(core::Container::global(), links);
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

TEST_F(SheetViewerDisplayTest, ASheetOnlyInTheCloudIsDownloadedAndShown) {
  // Signed out, the program's links offer no download.
  EXPECT_FALSE(cloudSheetViewerLinks(core::Container::global()).canFetchAttachments());
  const std::string remote =
      R"({"v":2,"mime":"application/pdf","originalName":"c.pdf","sha256":"00","bytes":1,)"
      R"("localRelativePath":"song_attachments/cloud/original.pdf","previewKind":"pdf",)"
      R"("remote":{"bucket":"song-attachments","object":"u/cloud/original.bin","encSha256":"e","encBytes":1,)"
      R"("uploadedAt":"2026-01-01T00:00:00Z"}})";
  core::runUntilComplete(db_->run([remote](database::Connection& c) {
    c.execute("INSERT INTO songs (id, title, song_content_kind, attachment_json) VALUES ('cloud', 'cloud', 'sheet', ?)",
              {database::SqlValue(remote)});
  }));
  select("cloud");
  const auto song = core::Container::global().get<library::CurrentSong>().state();
  // The download writes the file where the pointer names it, as the cloud transfer does.
  std::vector<std::string> asked;
  SheetViewerLinks links;
  links.canFetchAttachments = [] { return true; };
  links.downloadAttachment = [&](std::string songId) -> core::Task<AttachmentDownloadOutcome> {
    asked.push_back(songId);
    const auto pointer = *cloud::SheetAttachment::parsePointer(
        core::Container::global().get<library::CurrentSong>().state()->attachmentJson);
    cloud::writeFileAtomically(core::paths().applicationSupportDirectory(), pointer, pdfOfPages(2));
    co_return AttachmentDownloadOutcome::downloaded;
  };
  window_ = std::make_unique<Gtk::Window>();
  window_->set_default_size(600, 500);
  auto* viewer = Gtk::make_managed<SheetViewer>(core::Container::global(), links);
  window_->add(*viewer);
  window_->show_all();
  settle();
  viewer->setSong(song);
  settleUntil([&] { return viewer->get_visible_child_name() == "pages"; });
  EXPECT_EQ(asked, std::vector<std::string>{"cloud"});
  EXPECT_EQ(viewer->pageImages().size(), 2u);
  EXPECT_FALSE(viewer->unavailableKind());
  settleFrames(1200);  // past the cross-fade
  widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*window_), "sheet_viewer_cloud_download");
  widgets::testing::expectEveryControlNamed(*window_);
}

}  // namespace
}  // namespace qzv::song_view
