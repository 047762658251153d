// The print preview viewer: pages drawn at the zoom's size, decoded on workers while in view, and
// the thumbnails.
#include "printing/ui/print_preview_viewer.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbufloader.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/worker.h"
#include "l10n/messages/mapping.h"
#include "l10n/messages/print_dialog.h"
#include "l10n/messages/print_hints.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/frames.h"

namespace qzv::printing {

// Returns null for data the PNG loader rejects. The loader is closed before the pixbuf is read
// because closing ends the decoding, and data that breaks off early raises its error there.
Glib::RefPtr<Gdk::Pixbuf> decodePreviewPng(const std::string& png) {
  try {
    auto loader = Gdk::PixbufLoader::create("png");
    loader->write(reinterpret_cast<const guint8*>(png.data()), png.size());
    loader->close();
    return loader->get_pixbuf();
  } catch (const Glib::Error&) {
    return {};
  }
}

// Runs on a worker, called from both the thumbnails and the page list, so it takes only plain
// values and touches no widget. Every failure, whatever its type, comes back as a null surface,
// and the callers handle null as "nothing to draw".
Cairo::RefPtr<Cairo::ImageSurface> previewPageSurface(const std::string& png, int width, int height) {
  try {
    auto full = decodePreviewPng(png);
    if (!full) return {};
    // Scaling needs at least one pixel each way: a height that rounds to 0 becomes 1.
    width = std::max(1, width);
    height = std::max(1, height);
    auto scaled = full->scale_simple(width, height, Gdk::INTERP_BILINEAR);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, width, height);
    auto cr = Cairo::Context::create(surface);
    Gdk::Cairo::set_source_pixbuf(cr, scaled, 0, 0);
    cr->paint();
    // Pending drawing is finished here, before the surface passes to the thread that paints it.
    surface->flush();
    return surface;
  } catch (...) {
    return {};
  }
}

namespace {

constexpr auto kScrollAnimation = std::chrono::milliseconds(300);

// The same image: shared, or of the same bytes.
bool sameImage(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
  return a == b || (a && b && *a == *b);
}

// A page image scaled to the strip's width, decoded on a worker the first time it is drawn.
class Thumbnail : public Gtk::DrawingArea {
 public:
  Thumbnail(PreviewPages pages, int index, double ratio) : index_(index) { setPages(std::move(pages), ratio); }

  // New page images (the old one is dropped when it changed) or a new page shape.
  void setPages(PreviewPages pages, double ratio) {
    const bool same = pages_ && pages && index_ < static_cast<int>(pages_->size()) &&
                      index_ < static_cast<int>(pages->size()) &&
                      sameImage((*pages_)[static_cast<std::size_t>(index_)], (*pages)[static_cast<std::size_t>(index_)]);
    pages_ = std::move(pages);
    if (!same) {
      // A new generation makes a decode still under way for the old image throw its result away.
      // Clearing the decoding flag lets the next draw start one for the new image at once.
      image_.clear();
      ++generation_;
      decoding_ = false;
    }
    // The ratio is height over width: 1.25 asks for 100 by 125 pixels.
    set_size_request(100, static_cast<int>(std::round(100 * ratio)));
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const int w = get_allocated_width(), h = get_allocated_height();
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    // An image of another width is still drawn below while its replacement is decoded. The flag
    // keeps repeated draws from starting a second decode of the same thumbnail.
    if ((!image_ || image_->get_width() != w) && !decoding_ && pages_ && index_ < static_cast<int>(pages_->size())) {
      decoding_ = true;
      lifetime_.spawn(decode(pages_, w, h, generation_), "preview thumbnail", "print");
    }
    if (image_) {
      cr->set_source(image_, 0, 0);
      cr->paint();
    }
    cr->set_source_rgba(0.5, 0.5, 0.5, 0.6);
    cr->set_line_width(1);
    // The half-pixel inset puts the 1 px line on whole pixels, so the frame stays sharp and inside
    // the widget.
    cr->rectangle(0.5, 0.5, w - 1, h - 1);
    cr->stroke();
    return true;
  }

 private:
  // The size and generation are those at the time of the draw. The worker gets its own reference
  // to the pages and a copy of the index, so setPages may replace the pages meanwhile.
  core::Task<void> decode(PreviewPages pages, int w, int h, int generation) {
    const int index = index_;
    auto image = co_await core::onWorker(
        [pages, index, w, h] { return previewPageSurface(*(*pages)[static_cast<std::size_t>(index)], w, h); });
    // A stale decode leaves the flag alone as well, since it may by now belong to a newer decode.
    if (generation != generation_) co_return;
    decoding_ = false;
    image_ = image;
    // A failed decode asks for no redraw: on_draw would find no image, decode again and fail again
    // without end. The next draw from another cause tries once more.
    if (image_) queue_draw();
  }

  PreviewPages pages_;
  int index_;
  Cairo::RefPtr<Cairo::ImageSurface> image_;
  bool decoding_ = false;
  int generation_ = 0;
  // Declared last, so it is destroyed first, while the fields the decodes use still exist.
  core::Lifetime lifetime_;
};

}  // namespace

PrintPreviewViewer::PrintPreviewViewer(PreviewPages pages, PdfPageFormat format, bool busy, Gtk::Widget* header)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      pages_(std::move(pages)),
      format_(format),
      header_(header),
      zoomBar_(1.0, PreviewZoomBar::Actions{[this] { setZoom(zoom_ - 0.1); }, [this] { setZoom(zoom_ + 0.1); },
                                             [this] { fitPage(); }, [this] { setZoom(1.0); },
                                             [this](double z) { setZoom(z); }}),
      row_(Gtk::ORIENTATION_HORIZONTAL, 6),
      list_(*this),
      badge_(Gtk::ORIENTATION_HORIZONTAL, 0),
      thumbs_(Gtk::ORIENTATION_VERTICAL, 6) {
  if (header_) pack_start(*header_, Gtk::PACK_SHRINK);
  pack_start(zoomBar_, Gtk::PACK_SHRINK);
  row_.set_margin_top(6);
  pack_start(row_, Gtk::PACK_EXPAND_WIDGET);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  scroller_.set_hexpand(true);
  scroller_.set_vexpand(true);
  pane_.add(scroller_);
  spinner_.set_size_request(18, 18);
  badge_.get_style_context()->add_class("qzv-busy-badge");
  badge_.set_border_width(6);
  badge_.pack_start(spinner_, Gtk::PACK_SHRINK);
  badge_.set_halign(Gtk::ALIGN_END);
  badge_.set_valign(Gtk::ALIGN_END);
  badge_.set_margin_end(8);
  badge_.set_margin_bottom(8);
  pane_.add_overlay(badge_);
  row_.pack_start(pane_, Gtk::PACK_EXPAND_WIDGET);
  strip_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  strip_.set_size_request(static_cast<int>(kThumbnailStripWidth), -1);
  thumbs_.set_margin_start(6);
  thumbs_.set_margin_top(4);
  thumbs_.set_margin_end(12);
  thumbs_.set_margin_bottom(12);
  strip_.add(thumbs_);
  row_.pack_start(strip_, Gtk::PACK_SHRINK);
  // relayout changes the list's size request, which can bring another allocation. Returning on an
  // unchanged size ends that cycle. Until the first allocation the measured size is not known, and
  // scrolling and fitting do nothing.
  scroller_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (a.get_width() == static_cast<int>(measuredWidth_) && a.get_height() == static_cast<int>(measuredHeight_)) return;
    measuredWidth_ = a.get_width();
    measuredHeight_ = a.get_height();
    relayout();
  });
  // Drawing is also what starts decodes and lets go of distant pages, so every scroll step has to
  // redraw the list.
  scroller_.get_vadjustment()->signal_value_changed().connect([this] { list_.queue_draw(); });
  show_all_children();
  // Set after show_all_children, so that a later show_all on a parent does not bring up a badge
  // that busy has hidden. The strip gets the same treatment, as its visibility follows the page
  // count.
  badge_.set_no_show_all(true);
  badge_.set_visible(busy);
  if (busy) spinner_.start();
  strip_.set_no_show_all(true);
  rebuildThumbnails();
  relayout();
}

PrintPreviewViewer::~PrintPreviewViewer() {
  // The tick callback captures this, so an animation still running must not outlive the viewer.
  if (tick_) scroller_.remove_tick_callback(tick_);
}

// Worked out afresh on each call from the measured size, zoom and format, so there is no stored
// layout to keep in step when one of them changes.
PreviewGeometry PrintPreviewViewer::geometry() const {
  return previewGeometry(measuredWidth_, measuredHeight_, zoom_, pageRatio(format_));
}

double PrintPreviewViewer::maxOffset() const {
  // Content 900 high in a pane of 600 scrolls to 300 at most; content lower than the pane gives 0,
  // not a negative offset.
  return std::max(0.0, geometry().contentHeight(pageCount()) - measuredHeight_);
}

void PrintPreviewViewer::relayout() {
  const PreviewGeometry g = geometry();
  // Rounded up so that the last fraction of a pixel can still be scrolled to.
  list_.set_size_request(-1, static_cast<int>(std::ceil(g.contentHeight(pageCount()))));
  list_.queue_draw();
}

void PrintPreviewViewer::rebuildThumbnails() {
  const int pages = pageCount();
  strip_.set_visible(showsThumbnailStrip(pages));
  // The number of leading thumbnails to reuse. With 12 built and 8 pages, 8 stay and 4 are
  // removed; with 5 built and 8 pages, 5 stay and 3 are added. A hidden strip keeps none.
  const int kept = showsThumbnailStrip(pages) ? std::min(pages, static_cast<int>(thumbButtons_.size())) : 0;
  // The thumbnails of pages that are still there are kept and given the new images: a new book of
  // as many pages builds no widget.
  while (static_cast<int>(thumbButtons_.size()) > kept) {
    // Removal is from the end only, so each kept button still matches its page index. The button
    // leaves its box before it is destroyed, and its thumbnail pointer, which the button's own
    // children back, is dropped along with it.
    thumbs_.remove(*thumbButtons_.back());
    thumbButtons_.pop_back();
    thumbImages_.pop_back();
  }
  if (!showsThumbnailStrip(pages)) return;
  const double ratio = pageRatio(format_);
  // The cast holds because the list is filled only with the Thumbnail objects made below. It runs
  // before new ones are added, as those get the pages in their constructor.
  for (auto* thumbnail : thumbImages_) static_cast<Thumbnail*>(thumbnail)->setPages(pages_, ratio);
  const auto& catalog = *widgets::catalogOf(*this);
  for (int i = kept; i < pages; ++i) {
    auto* button = thumbButtons_.emplace_back(std::make_unique<Gtk::Button>()).get();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* thumbnail = Gtk::make_managed<Thumbnail>(pages_, i, ratio);
    thumbImages_.push_back(thumbnail);
    column->pack_start(*thumbnail, Gtk::PACK_SHRINK);
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(i + 1));
    number->get_style_context()->add_class("qzv-muted");
    column->pack_start(*number, Gtk::PACK_SHRINK);
    button->add(*column);
    button->set_relief(Gtk::RELIEF_NONE);
    const std::string tip = l10n::MappingMessages(catalog).sheetViewerGoToPage(i + 1);
    button->set_tooltip_text(tip);
    widgets::setAccessible(*button, tip);
    // The cursor belongs to the button's window, which exists only once the button is realized.
    button->signal_realize().connect([button] {
      if (auto window = button->get_window()) {
        window->set_cursor(Gdk::Cursor::create(button->get_display(), "pointer"));
      }
    });
    // The index counts from 0, while the label and tooltip show it plus one.
    button->signal_clicked().connect([this, i] { scrollToPage(i); });
    thumbs_.pack_start(*button, Gtk::PACK_SHRINK);
    button->show_all();
  }
}

std::vector<Gtk::Button*> PrintPreviewViewer::thumbnails() const {
  std::vector<Gtk::Button*> out;
  for (const auto& button : thumbButtons_) out.push_back(button.get());
  return out;
}

void PrintPreviewViewer::update(PreviewPages pages, PdfPageFormat format, bool busy,
                                std::optional<PreviewPageRequest> request) {
  setBusy(busy);
  // A host may pass the same request with every update; only one that differs from the last is
  // scrolled to.
  if (request && request != lastRequest_) {
    lastRequest_ = request;
    const int page = request->page;
    // Waits a frame so that the scroll works with the layout of the pages set below, not the one
    // before it.
    widgets::afterNextFrame(*this, [this, page] { scrollToPage(page); }, core::AliveToken(alive_));
    if (pages == pages_ && format == format_) return;
  }
  // Pages are compared by pointer, so a new vector counts as a change even when its images are
  // equal.
  const bool changed = pages != pages_ || (pages && pages_ && pages->size() != pages_->size()) || !(format == format_);
  if (!changed) return;
  const bool measured = measuredWidth_ > 0;
  // Read before the pages and format are replaced, because geometry and the scroll offset still
  // describe the old layout here.
  const double position = measured ? readingPosition(scroller_.get_vadjustment()->get_value(), geometry().paneWidth, zoom_,
                                                     pageRatio(format))
                                   : 0;
  const bool rebuildStrip = pages != pages_ || !(format == format_);
  pages_ = std::move(pages);
  format_ = format;
  // Needs the new pages and count already in place, since it checks each decoded image against
  // them.
  dropChangedPages();
  if (rebuildStrip) rebuildThumbnails();
  relayout();
  // With a request the reading position is not restored, as the two would both set the scroll
  // offset.
  if (!measured || request) return;
  widgets::afterNextFrame(*this, [this, position] {
    // The position counts in page strides: 2.5 with a stride of 400 gives offset 1000, cut to the
    // maximum if the new book is shorter. Differences up to half a pixel are ignored.
    const double target = std::clamp(position * geometry().pageStride(), 0.0, maxOffset());
    auto adjustment = scroller_.get_vadjustment();
    if (std::abs(target - adjustment->get_value()) > 0.5) adjustment->set_value(target);
  }, core::AliveToken(alive_));
}

void PrintPreviewViewer::setBusy(bool busy) {
  badge_.set_visible(busy);
  if (busy) {
    spinner_.show();
    spinner_.start();
  } else {
    spinner_.stop();
  }
}

void PrintPreviewViewer::setZoom(double zoom) {
  const double next = clampPreviewZoom(zoom);
  // Zoom moves in steps of 0.1 whose rounding errors add up, so nearly equal values count as
  // equal. A step beyond the limit also ends here and keeps the decoded pages.
  if (std::abs(next - zoom_) < 0.000001) return;
  zoom_ = next;
  zoomBar_.setZoom(zoom_);
  // Every decoded page has the size of the old zoom, and so would those still being decoded.
  dropDecodedPages();
  relayout();
}

void PrintPreviewViewer::fitPage() {
  const PreviewGeometry g = geometry();
  if (measuredWidth_ <= 0) return;
  // When no fitting zoom can be worked out, the present zoom stays.
  if (const auto zoom = fitPageZoom(g.paneWidth, g.paneHeight, g.ratio)) setZoom(*zoom);
}

// A page button or request does nothing while the viewer is not on screen or not yet measured.
// jumpToPage needs only the measurement and moves at once.
void PrintPreviewViewer::scrollToPage(int page) {
  if (!get_mapped() || measuredWidth_ <= 0) return;
  animateTo(pageScrollOffset(geometry(), page, maxOffset()));
}

void PrintPreviewViewer::jumpToPage(int page) {
  if (measuredWidth_ <= 0) return;
  scroller_.get_vadjustment()->set_value(pageScrollOffset(geometry(), page, maxOffset()));
}

void PrintPreviewViewer::animateTo(double target) {
  auto adjustment = scroller_.get_vadjustment();
  const double from = adjustment->get_value();
  animationTarget_ = target;
  // Two callbacks would pull the offset to different targets. The new animation starts from the
  // present offset, so an interrupted scroll goes on without a jump.
  if (tick_) scroller_.remove_tick_callback(tick_);
  const gint64 start = g_get_monotonic_time();
  tick_ = scroller_.add_tick_callback([this, from, target, start](const Glib::RefPtr<Gdk::FrameClock>&) {
    // Both times are in microseconds: 150000 elapsed of 300000 gives 0.5.
    const double t = static_cast<double>(g_get_monotonic_time() - start) /
                     static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(kScrollAnimation).count());
    scroller_.get_vadjustment()->set_value(from + (target - from) * easeInOut(t));
    if (t < 1) return true;
    // Returning false removes the callback, so its id is forgotten first; otherwise animateTo or
    // the destructor would remove it a second time.
    tick_ = 0;
    animationTarget_.reset();
    return false;
  });
}

// Returns the surface only when it was decoded at exactly this size. Otherwise it starts a decode,
// unless one is running for the page, and returns null; the list then shows blank paper until
// decodePage asks for a redraw. An index outside the book gives null, so on_draw can ask for the
// page after the last.
Cairo::RefPtr<Cairo::ImageSurface> PrintPreviewViewer::pageImage(int index, int width, int height) {
  auto it = decoded_.find(index);
  if (it != decoded_.end() && it->second.width == width && it->second.height == height) return it->second.surface;
  if (!pages_ || index < 0 || index >= pageCount() || decoding_.count(index)) return {};
  decoding_.insert(index);
  lifetime_.spawn(decodePage(index, width, height, generation_), "preview page", "print");
  return {};
}

core::Task<void> PrintPreviewViewer::decodePage(int index, int width, int height, int generation) {
  // Held here because pages_ may be replaced during the wait. It is stored with the surface so
  // that dropChangedPages can tell whether the page still has this image.
  auto image = (*pages_)[static_cast<std::size_t>(index)];
  auto surface = co_await core::onWorker([image, width, height] { return previewPageSurface(*image, width, height); });
  // After a drop the index may already be marked again by a newer decode, so a stale one leaves
  // the set and the map alone.
  if (generation != generation_) co_return;
  decoding_.erase(index);
  // A failed decode is stored too, as a null surface of this size. pageImage then returns it
  // without a new attempt, so the redraw below does not start an endless round of decodes.
  decoded_[index] = Decoded{surface, width, height, std::move(image)};
  list_.queue_draw();
}

void PrintPreviewViewer::dropDecodedPages() {
  decoded_.clear();
  decoding_.clear();
  // Decodes already running are not stopped; the raised generation makes them discard their
  // results.
  ++generation_;
}

void PrintPreviewViewer::dropChangedPages() {
  // Pages that keep their image keep showing it: a book whose pages come in a batch at a time
  // does not blink the pages in view.
  for (auto it = decoded_.begin(); it != decoded_.end();) {
    const bool kept = it->first < pageCount() && (*pages_)[static_cast<std::size_t>(it->first)] == it->second.image;
    it = kept ? std::next(it) : decoded_.erase(it);
  }
  // Kept pages are safe from this, as only the marks of running decodes go. A kept page whose size
  // changed with the format is decoded anew when pageImage finds the mismatch.
  decoding_.clear();
  ++generation_;
}

bool PrintPreviewViewer::PageList::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  PrintPreviewViewer& v = viewer_;
  const PreviewGeometry g = v.geometry();
  const double offset = v.scroller_.get_vadjustment()->get_value();
  const VisiblePages shown = visiblePages(g, v.pageCount(), offset, v.measuredHeight_);
  // Images of pages out of view are let go.
  for (auto it = v.decoded_.begin(); it != v.decoded_.end();) {
    // One page on either side of the view is kept. The one after it must be, because it is decoded
    // ahead below: dropping it here would decode it again after every redraw.
    it = (it->first < shown.first - 1 || it->first > shown.last + 1) ? v.decoded_.erase(it) : std::next(it);
  }
  const double width = g.pageWidth(), height = g.pageHeight();
  // A whole-pixel left edge keeps the page image from being blurred sideways: 800 wide with a page
  // of 555 gives 122.5, rounded to 123.
  const double x = std::round((get_allocated_width() - width) / 2);
  const int w = static_cast<int>(std::round(width)), h = static_cast<int>(std::round(height));
  for (int i = shown.first; i <= shown.last; ++i) {
    const double y = kPreviewListPadding + i * g.pageStride();
    // A soft shadow: black at 15 %, 2 px down, spread over 4 px.
    for (int r = 4; r >= 1; --r) {
      // Four nested rectangles add 3.75 % each. The outer edge gets one layer and the middle all
      // four, which makes the shadow fade outwards.
      cr->set_source_rgba(0, 0, 0, 0.15 / 4);
      cr->rectangle(x - r / 2.0, y + 2 - r / 2.0, width + r, height + r);
      cr->fill();
    }
    // White paper goes down first and is what shows while pageImage has nothing to give.
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(x, y, width, height);
    cr->fill();
    if (auto image = v.pageImage(i, w, h)) {
      cr->set_source(image, x, y);
      cr->rectangle(x, y, w, h);
      cr->fill();
    }
  }
  // The next page is decoded ahead, so that scrolling on finds it ready.
  v.pageImage(shown.last + 1, w, h);
  return true;
}

// A stack with one child for each state. The names given here are the ones show switches by; the
// viewer is added only when there are pages.
PreviewPane::PreviewPane() {
  spinner_.set_size_request(24, 24);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  add(spinner_, "busy");
  error_.get_style_context()->add_class("error");
  error_.set_line_wrap(true);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.set_margin_start(16);
  error_.set_margin_end(16);
  add(error_, "error");
  empty_.set_text(std::string(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).noPagesToPreview()));
  add(empty_, "empty");
  get_style_context()->add_class("qzv-preview-panel");
  set_vexpand(true);
  show_all_children();
}

void PreviewPane::dropViewer() {
  if (!viewer_) return;
  // Taken out of the stack before it is destroyed. Its zoom and scroll position go with it, so
  // pages shown after an error or an empty state start in a new viewer.
  remove(*viewer_);
  viewer_.reset();
}

void PreviewPane::show(const std::vector<std::string>& pages, const std::optional<std::string>& error, bool loading,
                       const PdfPageFormat& format, std::optional<PreviewPageRequest> request) {
  // Compares the bytes. With equal pages the earlier vector is passed on, so the viewer's pointer
  // comparison sees no change and keeps its decoded images and place.
  const bool same = pages_ && std::equal(pages_->begin(), pages_->end(), pages.begin(), pages.end(),
                                         [](const auto& shown, const std::string& png) { return *shown == png; });
  if (!same) {
    std::vector<std::shared_ptr<const std::string>> images;
    images.reserve(pages.size());
    for (const auto& png : pages) images.push_back(std::make_shared<const std::string>(png));
    pages_ = std::make_shared<const std::vector<std::shared_ptr<const std::string>>>(std::move(images));
  }
  show(pages_, error, loading, format, request);
}

void PreviewPane::show(PreviewPages pages, const std::optional<std::string>& error, bool loading,
                       const PdfPageFormat& format, std::optional<PreviewPageRequest> request) {
  // An error comes before pages and loading: it replaces the preview even when pages were passed
  // too.
  if (error) {
    dropViewer();
    error_.set_text(l10n::PrintHintsMessages(*widgets::catalogOf(*this)).previewFailed(*error));
    set_visible_child("error");
    return;
  }
  if (pages && !pages->empty()) {
    pages_ = std::move(pages);
    if (!viewer_) {
      viewer_ = std::make_unique<PrintPreviewViewer>(pages_, format, loading);
      add(*viewer_, "viewer");
      // A stack switches only to a visible child, so the viewer is shown before it is selected.
      viewer_->show();
    }
    // For a viewer just built this changes no pages, but it is what takes in the page request.
    viewer_->update(pages_, format, loading, request);
    set_visible_child("viewer");
    return;
  }
  // Null and empty pages both end here, where loading decides between the spinner and the text for
  // no pages.
  dropViewer();
  set_visible_child(loading ? "busy" : "empty");
  if (loading) spinner_.start(); else spinner_.stop();
}

}  // namespace qzv::printing
