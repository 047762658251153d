// The print preview viewer: a zoom bar, the rendered pages one below the other (drawn, each image
// decoded only while its page is in view, on a worker, so that no frame waits for a decode), a busy
// badge while a new rendering runs, and from four pages on a strip of page thumbnails that jump to
// their page.
#pragma once

#include <cairomm/surface.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "printing/dialogs/print_dialog_rules.h"
#include "printing/pdf/pdf_document.h"
#include "printing/ui/print_option_controls.h"

namespace qzv::printing {

// PNG bytes, one per page, each shared with the other lists that hold the same image.
using PreviewPages = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;

// A PNG decoded, or none when the bytes are no image.
Glib::RefPtr<Gdk::Pixbuf> decodePreviewPng(const std::string& png);
// A page image decoded and scaled to the size it is drawn at, ready to paint; none when the bytes
// are no image. Safe on a worker thread.
Cairo::RefPtr<Cairo::ImageSurface> previewPageSurface(const std::string& png, int width, int height);

class PrintPreviewViewer : public Gtk::Box {
 public:
  PrintPreviewViewer(PreviewPages pages, PdfPageFormat format, bool busy, Gtk::Widget* header = nullptr);
  ~PrintPreviewViewer() override;

  // New inputs from the host. A new page request scrolls to its page after the next frame;
  // otherwise new pages or a new page shape keep the reading position in pages.
  void update(PreviewPages pages, PdfPageFormat format, bool busy,
              std::optional<PreviewPageRequest> request = std::nullopt);
  void setBusy(bool busy);

  void setZoom(double zoom);
  double zoom() const { return zoom_; }
  void fitPage();
  // Scrolls the page list to the page (animated over 300 ms).
  void scrollToPage(int page);
  // Shows the page at the top at once, without an animation.
  void jumpToPage(int page);
  PreviewGeometry geometry() const;
  int pageCount() const { return pages_ ? static_cast<int>(pages_->size()) : 0; }
  bool thumbnailsShown() const { return strip_.get_visible(); }
  std::vector<Gtk::Button*> thumbnails() const;

  bool busyShown() const { return badge_.get_visible(); }
  // The scroll offset the list is at or animates towards.
  double targetOffset() const { return animationTarget_.value_or(scroller_.get_vadjustment()->get_value()); }
  PreviewZoomBar& zoomBar() { return zoomBar_; }
  // How many page images are decoded right now, and whether a page's image is ready to draw.
  std::size_t decodedPages() const { return decoded_.size(); }
  bool pageImageReady(int page) const { return decoded_.count(page) != 0; }

 private:
  class PageList : public Gtk::DrawingArea {
   public:
    explicit PageList(PrintPreviewViewer& viewer) : viewer_(viewer) {}

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

   private:
    PrintPreviewViewer& viewer_;
  };
  friend class PageList;

  void relayout();
  void rebuildThumbnails();
  void animateTo(double target);
  double maxOffset() const;
  // The page's image at that size when it is decoded; else none, and its decode starts on a worker.
  Cairo::RefPtr<Cairo::ImageSurface> pageImage(int index, int width, int height);
  core::Task<void> decodePage(int index, int width, int height, int generation);
  // Drops every decoded image and every decode under way (new pages or a new size).
  void dropDecodedPages();

  PreviewPages pages_;
  PdfPageFormat format_;
  double zoom_ = 1.0;
  std::optional<PreviewPageRequest> lastRequest_;
  Gtk::Widget* header_ = nullptr;
  PreviewZoomBar zoomBar_;
  Gtk::Box row_;
  Gtk::Overlay pane_;
  Gtk::ScrolledWindow scroller_;
  PageList list_;
  Gtk::Box badge_;
  Gtk::Spinner spinner_;
  Gtk::ScrolledWindow strip_;
  Gtk::Box thumbs_;
  std::vector<std::unique_ptr<Gtk::Button>> thumbButtons_;
  std::vector<Gtk::DrawingArea*> thumbImages_;  // the thumbnail in each button
  double measuredWidth_ = 0, measuredHeight_ = 0;
  // Drops the decoded images of pages whose image changed, and every decode under way.
  void dropChangedPages();
  struct Decoded {
    Cairo::RefPtr<Cairo::ImageSurface> surface;  // none: the bytes are no image
    int width = 0, height = 0;
    std::shared_ptr<const std::string> image;  // what it was decoded from
  };
  std::map<int, Decoded> decoded_;
  std::set<int> decoding_;
  int generation_ = 0;
  std::optional<double> animationTarget_;
  guint tick_ = 0;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
  core::Lifetime lifetime_;  // the decodes under way; declared last, so they end first
};

// The preview panel of the print dialogs: a spinner while the first pages are being rendered, the
// error of a failed render, the viewer with the pages, or a note that there is nothing to preview.
// The viewer starts over (zoom 1.0, the top) whenever something else was shown in between.
class PreviewPane : public Gtk::Stack {
 public:
  PreviewPane();
  void show(const std::vector<std::string>& pages, const std::optional<std::string>& error, bool loading,
            const PdfPageFormat& format, std::optional<PreviewPageRequest> request = std::nullopt);
  // The same for a shared list, shown without copying it.
  void show(PreviewPages pages, const std::optional<std::string>& error, bool loading, const PdfPageFormat& format,
            std::optional<PreviewPageRequest> request = std::nullopt);
  PrintPreviewViewer* viewer() { return viewer_.get(); }
  std::string shownPage() const { return get_visible_child_name(); }

 private:
  void dropViewer();
  Gtk::Spinner spinner_;
  Gtk::Label error_, empty_;
  std::unique_ptr<PrintPreviewViewer> viewer_;
  PreviewPages pages_;
};

}  // namespace qzv::printing
