// Pagination of flowing sections and fixed pages, and their painting on Cairo's PDF surface.
#include "printing/pdf/pdf_document.h"

#include <cairo-pdf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "printing/pdf/pdf_forms.h"
#include "printing/pdf/pdf_gathered_text.h"

namespace qzv::printing {

// Collects flowing sections and fixed pages, breaks them into pages and paints these on one Cairo
// PDF surface. `addSection` and `addPage` only queue; `paginate` empties the queue into `pages_`,
// and `paintPages` draws from `painted_` onwards. Cairo's output passes through `appendBytes` into
// `Bytes`, which keeps it in chunks or writes it to a descriptor. The surface stays open between
// calls of `writePagesSoFar` until `write` finishes it and returns the bytes.
PdfPageFormat PdfPageFormat::landscape() const {
  PdfPageFormat out = *this;
  if (width < height) std::swap(out.width, out.height);
  return out;
}

// Only the sides are swapped, 842 x 595 becoming 595 x 842; the margins keep their edges. A square
// or upright page comes back unchanged.
PdfPageFormat PdfPageFormat::portrait() const {
  PdfPageFormat out = *this;
  if (width > height) std::swap(out.width, out.height);
  return out;
}

// Pages made by `paginate` have either `section` or `fixed` set, and painting picks its builders
// by whether `section` is there. Copying a page copies pointers, so the copy shares its content
// with the original.
struct PdfDocument::Page {
  PdfPageFormat format;
  PdfInsets margins;
  std::shared_ptr<const PdfFlowSection> section;  // flowing pages
  std::shared_ptr<const PdfFixedPage> fixed;      // fixed pages
  std::vector<std::pair<PdfContent, double>> items;  // flowing content and its top inside the body
  std::shared_ptr<PdfLayoutContext> laidOutWith;     // another document's context, for appended pages
};

PdfDocument::PdfDocument() : PdfDocument(std::make_shared<PdfLayoutContext>()) {}
// Documents given the same context share their layout state; `appendPagesOf` compares these
// pointers to tell whether a page needs a foreign context.
PdfDocument::PdfDocument(std::shared_ptr<PdfLayoutContext> layout) : layout_(std::move(layout)), ctx_(*layout_) {}
// Releasing the surface can still send bytes to `bytes_`, which works because members are
// destroyed only after this body has run.
PdfDocument::~PdfDocument() {
  // A document let go of while it was being written.
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void PdfDocument::appendPagesOf(PdfDocument& other) {
  other.paginate();
  // Sections already queued here must become pages first, or they would end up behind the appended
  // ones.
  paginate();
  for (const auto& page : other.pages_) {
    pages_.push_back(std::make_unique<Page>(*page));
    // A page that the other document had itself taken over keeps the context it was first laid out
    // with.
    if (!pages_.back()->laidOutWith && other.layout_ != layout_) pages_.back()->laidOutWith = other.layout_;
  }
}

void PdfDocument::addSection(PdfFlowSection section) {
  pending_.emplace_back(std::make_shared<const PdfFlowSection>(std::move(section)));
}

void PdfDocument::addPage(PdfFixedPage page) {
  pending_.emplace_back(std::make_shared<const PdfFixedPage>(std::move(page)));
}

int PdfDocument::pageCount() {
  paginate();
  return static_cast<int>(pages_.size());
}

namespace {

// Builds the header or footer only to measure it; painting calls the builder again. A missing
// builder, or one that returns nothing, takes no height.
double heightOf(PdfLayoutContext& ctx, const PdfPageBuilder& builder, const PdfPageContext& page, double width) {
  if (!builder) return 0;
  PdfContent content = builder(page);
  return content ? content->layout(ctx, width).height : 0;
}

}  // namespace

void PdfDocument::paginate() {
  for (auto& source : pending_) {
    if (auto* fixed = std::get_if<std::shared_ptr<const PdfFixedPage>>(&source)) {
      auto page = std::make_unique<Page>();
      page->format = (*fixed)->format;
      page->margins = (*fixed)->margins;
      page->fixed = *fixed;
      pages_.push_back(std::move(page));
      continue;
    }
    const auto& section = std::get<std::shared_ptr<const PdfFlowSection>>(source);
    const double width =
        std::max(0.0, section->format.width - section->margins.left - section->margins.right);
    std::unique_ptr<Page> page;
    double bodyHeight = 0, y = 0;
    // Closes the current page and opens the next. The page number is taken after the push, so it
    // is the new page's index, and the total is provisional: index + 1. On a page 842 high with
    // margins of 57, a header of 20 and a footer of 10, the body gets 698.
    auto startPage = [&] {
      if (page) pages_.push_back(std::move(page));
      page = std::make_unique<Page>();
      page->format = section->format;
      page->margins = section->margins;
      page->section = section;
      const PdfPageContext pc{static_cast<int>(pages_.size()), static_cast<int>(pages_.size()) + 1};
      const double header = heightOf(ctx_, section->header, pc, width);
      const double footer = heightOf(ctx_, section->footer, pc, width);
      bodyHeight = section->format.height - section->margins.top - section->margins.bottom - header - footer;
      y = 0;
    };
    // Opened before the content is looked at, so a section without items still gives one page.
    startPage();
    for (const PdfContent& item : section->content) {
      if (!item) continue;
      // With a body of 698, an item of 60 at y = 650 would end at 710 and starts a new page. The
      // 1e-6 keeps rounding from pushing out an item that fits exactly.
      const double h = item->layout(ctx_, width).height;
      // An item goes whole onto the next page when it does not fit; on an empty page it stays.
      if (y > 0 && y + h > bodyHeight + 1e-6) startPage();
      page->items.emplace_back(item, y);
      y += h;
    }
    pages_.push_back(std::move(page));
  }
  // With the queue empty, calling `paginate` again changes nothing, so each method that needs
  // pages can call it first.
  pending_.clear();
}

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<PdfDocument::Bytes*>(closure)->append(reinterpret_cast<const char*>(data), length)
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool PdfDocument::Bytes::writeOut(std::string& chunk) {
  std::string_view rest = chunk;
  // A write may take only part of the data, so the rest is offered again; an interrupted call is
  // simply repeated. Other errors are kept in `error_` and end the loop.
  while (!rest.empty() && !error_) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno != EINTR) error_ = errno;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  chunk.clear();
  return !error_;
}

bool PdfDocument::Bytes::append(const char* data, std::size_t length) {
  if (error_) return false;
  total_ += length;
  while (length > 0) {
    // In memory a full chunk is followed by a new one, so bytes already stored are not moved as
    // the output grows. With a descriptor the single chunk is written out when full, emptied and
    // used again.
    if (chunks_.empty() || (chunks_.back().size() == kChunk && fd_ < 0)) chunks_.emplace_back().reserve(kChunk);
    std::string& chunk = chunks_.back();
    const std::size_t n = std::min(length, kChunk - chunk.size());
    chunk.append(data, n);
    data += n;
    length -= n;
    if (fd_ >= 0 && chunk.size() == kChunk && !writeOut(chunk)) return false;
  }
  return true;
}

std::string PdfDocument::Bytes::take() {
  // A descriptor already has all but the last partial chunk, so that is written and the returned
  // string is empty.
  if (fd_ >= 0) {
    if (!chunks_.empty()) writeOut(chunks_.back());
    chunks_.clear();
    return {};
  }
  std::string out;
  out.reserve(total_);
  for (std::string& chunk : chunks_) {
    out += chunk;
    // Frees each chunk as soon as it is copied, so the output is not held twice until the end.
    std::string().swap(chunk);
  }
  chunks_.clear();
  total_ = 0;
  return out;
}

std::string PdfDocument::save(const std::string& title) { return write(title, false); }

std::string PdfDocument::saveReleasingPages(const std::string& title) { return write(title, true); }

// Paints the pages known so far and lets their content go. Their empty slots stay in `pages_`, so
// numbering continues, and builders are given the count of pages at the time of the call as the
// total.
void PdfDocument::writePagesSoFar(const std::string& title) {
  paginate();
  if (!surface_ && pages_.empty()) return;  // the first page gives the surface its size
  paintPages(title, true);
}

void PdfDocument::streamTo(int fd) { streamFd_ = fd; }

void PdfDocument::paintPages(const std::string& title, bool release) {
  paginate();
  if (!surface_) {
    // The descriptor and the title are taken up only when a surface is opened, so both must be set
    // before the first page is painted.
    bytes_ = Bytes(streamFd_);
    painted_ = 0;
    // A document without pages has no format to offer, so the surface is opened at A4 size.
    const double firstWidth = pages_.empty() ? 595.275590551181 : pages_.front()->format.width;
    const double firstHeight = pages_.empty() ? 841.8897637795275 : pages_.front()->format.height;
    surface_ = cairo_pdf_surface_create_for_stream(&appendBytes, &bytes_, firstWidth, firstHeight);
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cr_ = cairo_create(surface_);
    pdfGatherTexts(cr_);
  }
  cairo_surface_t* surface = surface_;
  cairo_t* cr = cr_;
  const int total = static_cast<int>(pages_.size());
  for (int index = static_cast<int>(painted_); index < total; ++index) {
    const Page& page = *pages_[index];
    {  // the lock ends before the page is let go
      std::unique_lock<std::mutex> inUse;
      // Content laid out with another document's context is painted under that context's lock,
      // held for the whole page.
      if (page.laidOutWith) inUse = std::unique_lock(page.laidOutWith->inUse());
      cairo_pdf_surface_set_size(surface, page.format.width, page.format.height);
      const PdfPageContext pc{index, total};
      const double width = std::max(0.0, page.format.width - page.margins.left - page.margins.right);
      const PdfPageBuilder& background = page.section ? page.section->background : page.fixed->background;
      if (background) {
        if (PdfContent content = background(pc)) {
          // The background spans the full page width, margins included, and is painted first so
          // that the rest lies over it.
          content->layout(ctx_, page.format.width);
          content->paint(cr, 0, 0);
        }
      }
      const PdfPageBuilder& headerBuilder = page.section ? page.section->header : page.fixed->header;
      const PdfPageBuilder& footerBuilder = page.section ? page.section->footer : page.fixed->footer;
      double top = page.margins.top;
      if (headerBuilder) {
        if (PdfContent header = headerBuilder(pc)) {
          header->layout(ctx_, width);
          header->paint(cr, page.margins.left, top);
          top += header->size().height;
        }
      }
      if (page.fixed) {
        if (PdfContent content = page.fixed->build ? page.fixed->build(pc) : nullptr) {
          content->layout(ctx_, width);
          content->paint(cr, page.margins.left, top);
        }
      } else {
        // Flowing content keeps the layout it got for this width while the pages were made.
        for (const auto& [item, y] : page.items) item->paint(cr, page.margins.left, top + y);
      }
      if (footerBuilder) {
        if (PdfContent footer = footerBuilder(pc)) {
          const double h = footer->layout(ctx_, width).height;
          // Placed upwards from the bottom margin: on a page 842 high with a margin of 57, a
          // footer of 12 starts at 773.
          footer->paint(cr, page.margins.left, page.format.height - page.margins.bottom - h);
        }
      }
      // Both calls must come after the last painting and before `cairo_show_page`, while this page
      // is still the current one.
      pdfDrawGatheredTexts(cr);
      pdfFormsPageEnded(cr);
      cairo_show_page(cr);
    }
    // The page may hold the last reference to the context whose lock was taken above, so it is let
    // go only after the unlock.
    if (release) pages_[index].reset();
  }
  painted_ = pages_.size();
}

std::string PdfDocument::write(const std::string& title, bool release) {
  paintPages(title, release);
  if (release) {
    pages_.clear();
    // Every page is painted: what the document shaped (a book's contents and index rows) would
    // only stay beside its bytes as Cairo ends the file and they are joined.
    ctx_.releaseSharedTexts();
  }
  // Clearing the members first lets a later save open a new surface and leaves the destructor
  // nothing to release twice.
  cairo_destroy(std::exchange(cr_, nullptr));
  cairo_surface_t* surface = std::exchange(surface_, nullptr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Must follow the finish, which sends the last bytes through `appendBytes`.
  std::string bytes = bytes_.take();
  // Checked before Cairo's status, which would only report a failed write, while this gives the
  // system's reason.
  if (bytes_.error()) {
    throw std::runtime_error(std::string("PDF writing failed: ") + std::strerror(bytes_.error()));
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("PDF writing failed: ") + cairo_status_to_string(status));
  }
  return bytes;
}

}  // namespace qzv::printing
