// The score-sheet viewer: a sheet song's PDF (as rasterised pages, one below the other, at most 60)
// or image (scaled to the width) in one vertical scroll view; pages zoom from 1x to 4x with
// Ctrl or Meta and the wheel or two fingers, and pages near the view are made sharper after a zoom.
// The view follows the playback transport like the song sheet does. When the sheet cannot be shown,
// the unavailable panel says why and offers to try again.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gdkmm/pixbuf.h>

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "library/song_rows.h"
#include "song_view/screen/transport_follow.h"
#include "song_view/sheet_viewer/pdf_raster.h"
#include "song_view/sheet_viewer/sheet_rules.h"

namespace qzv::song_view {

// Why the sheet is not shown, with a retry and (when given) a fetch from another device.
class SheetUnavailablePanel : public Gtk::ScrolledWindow {
 public:
  SheetUnavailablePanel();
  void show(SheetUnavailableKind kind, bool offerWifi, bool wifiBusy);
  Gtk::Button& retryButton() { return retry_; }
  Gtk::Button& wifiButton() { return wifi_; }
  const Gtk::Label& title() const { return title_; }
  std::function<void()> onRetry, onFetchOverWifi;

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Image icon_;
  Gtk::Label title_, detail_;
  Gtk::Spinner spinner_;
  Gtk::Button wifi_, retry_;
};

// What the viewer needs of other features: the cloud download of a sheet (offered while the
// account can fetch sheets) and the fetch over Wi-Fi (offered while another device of the account
// is listed; it answers the failure's message, none when the run went through).
struct SheetViewerLinks {
  std::function<bool()> canFetchAttachments = [] { return false; };
  std::function<core::Task<AttachmentDownloadOutcome>(std::string songId)> downloadAttachment;
  std::function<bool()> wifiFetchAvailable = [] { return false; };
  std::function<core::Task<std::optional<std::string>>()> fetchOverWifi;
};

// The program's links: the download through the process's sheet attachments, the fetch through
// the process's Wi-Fi sync.
SheetViewerLinks cloudSheetViewerLinks(core::Container& services);

class SheetViewer : public Gtk::Stack {
 public:
  SheetViewer(core::Container& services, SheetViewerLinks links);
  ~SheetViewer() override;

  // The song shown: another id resets the viewer and opens its sheet; the same id keeps it.
  void setSong(const std::optional<library::Song>& song);
  // Back to nothing shown (timers stopped, pages dropped, zoom 1).
  void resetSheetViewer();
  core::Task<void> openSheetAttachment();
  // Zoom of the pages within 1..4, keeping the vertical progress and the middle column.
  void setSheetZoom(double z);
  // One Ctrl+wheel step over the pages (positive: down).
  void wheelStep(double deltaY);
  // A touch in the pages' coordinates: kind 0 down (over the pages), 1 move, 2 up or cancelled.
  void touch(int kind, int id, double x, double y);
  const PinchTracker& pinch() const { return pinch_; }

  double zoom() const { return zoom_; }
  const std::optional<SheetUnavailableKind>& unavailableKind() const { return unavailable_; }
  const std::vector<SheetPageImage>& pageImages() const { return pages_; }
  const std::vector<double>& pageDpis() const { return dpis_; }
  bool pagesTruncated() const { return truncated_; }
  std::optional<std::pair<int, int>> imageSize() const { return imageSize_; }
  Gtk::ScrolledWindow& pagesScroller() { return pagesScroller_; }
  Gtk::DrawingArea& pagesArea() { return pagesArea_; }
  SheetUnavailablePanel& panel() { return panel_; }
  const Gtk::Label& truncationNotice() const { return notice_; }
  int refinePasses() const { return refinePasses_; }
  // The decoded page images held now, in bytes.
  std::size_t decodedBytes() const { return cacheBytes_; }
  // Runs the refine pass now instead of after the debounce (tests).
  core::Task<void> refineSheetRaster();
  // The sheet's part in playback: autoscroll, timed and requested page moves.
  TransportFollow& timing() { return *timing_; }

 private:
  class Viewport;
  void showUnavailable(SheetUnavailableKind kind);
  // Any touch of any window, before GTK hands it on.
  void onWindowTouch(const GdkEventTouch& e);
  void markSheetUnreadable(const std::string& step, std::exception_ptr error);
  core::Task<void> renderSheetPages(std::filesystem::path file);
  core::Task<void> openImage(std::filesystem::path file);
  void scheduleRasterRefine();
  void relayoutPages();
  void publishPagePositionAfterLayout();
  // Shows the sheet's view ("pages" or "image"); a failure to build it marks the sheet unreadable.
  void showSheetView(const std::string& name);
  bool drawPages(const Cairo::RefPtr<Cairo::Context>& cr);
  bool drawImage(const Cairo::RefPtr<Cairo::Context>& cr);
  Glib::RefPtr<Gdk::Pixbuf> decodedPage(int index, int width);
  void clearCache();

  core::Container& services_;
  SheetViewerLinks links_;
  std::optional<library::Song> song_;
  std::optional<std::string> songId_;
  std::optional<SheetUnavailableKind> unavailable_;
  bool offersWifi(SheetUnavailableKind kind) const;
  bool wifiBusy_ = false;
  std::vector<SheetPageImage> pages_;
  std::vector<double> dpis_;
  bool truncated_ = false;
  std::optional<std::filesystem::path> pdfFile_, imageFile_;
  std::optional<std::pair<int, int>> imageSize_;
  Glib::RefPtr<Gdk::Pixbuf> imagePixbuf_;
  double zoom_ = 1.0;
  int generation_ = 0;
  bool refining_ = false, refinePending_ = false;
  int refinePasses_ = 0;
  core::Timer refineTimer_;
  PinchTracker pinch_;
  double layoutWidth_ = 0;

  // Decoded page images by (page, width), least recently used first; bounded in bytes.
  std::list<std::pair<std::pair<int, int>, Glib::RefPtr<Gdk::Pixbuf>>> cache_;
  std::size_t cacheBytes_ = 0;

  Gtk::Spinner spinner_;
  SheetUnavailablePanel panel_;
  Gtk::ScrolledWindow pagesScroller_;
  Gtk::Box pagesColumn_{Gtk::ORIENTATION_VERTICAL};
  Gtk::DrawingArea pagesArea_;
  Gtk::Label notice_;
  Gtk::ScrolledWindow imageScroller_;
  Gtk::DrawingArea imageArea_;

  std::unique_ptr<Viewport> viewport_;
  std::unique_ptr<TransportFollow> timing_;
  settings::TheaterAdvanceMode advanceMode_ = settings::TheaterAdvanceMode::autoscroll;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;
};

// Says why a fetch of a sheet over Wi-Fi failed: the notice on screen gives way to the text, shown
// for 12 seconds with a dismiss action.
void showLanSyncFailure(Gtk::Widget& context, const std::string& text);

// The decoded page images are kept up to this many bytes.
inline constexpr std::size_t kSheetDecodeCacheBytes = 96u << 20;

}  // namespace qzv::song_view
