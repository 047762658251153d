// A PDF document under construction: flowing sections that break their content into as many pages
// as it needs (with page header, footer and background builders), and fixed single pages. Saved to
// bytes through Cairo's PDF surface, which embeds the used glyphs of every face as subsets.
//
// Pages are laid out when the page count is asked for or the document is saved; builders run then,
// so whatever they capture must live until the document is saved.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "printing/pdf/pdf_layout.h"

namespace qzv::printing {

// Page width and height and the format's own margins, in points.
struct PdfPageFormat {
  double width = 0, height = 0;
  PdfInsets margins;
  // The landscape form swaps a format that is higher than wide; the portrait form does the opposite.
  PdfPageFormat landscape() const;
  PdfPageFormat portrait() const;
  bool operator==(const PdfPageFormat& o) const {
    return width == o.width && height == o.height && margins.left == o.margins.left && margins.top == o.margins.top &&
           margins.right == o.margins.right && margins.bottom == o.margins.bottom;
  }
};

// The page a builder is asked about.
struct PdfPageContext {
  int pageNumber = 0;  // index of the page in the document, from 0
  int pagesCount = 0;  // pages of the whole document (while paginating: those laid out so far)
};
using PdfPageBuilder = std::function<PdfContent(const PdfPageContext&)>;

struct PdfFlowSection {
  PdfPageFormat format;
  PdfInsets margins;           // the margins of these pages (the format's own are not used)
  PdfPageBuilder header;       // above the content, inside the margins; may give null
  PdfPageBuilder footer;       // below the content, at the bottom margin
  PdfPageBuilder background;   // over the whole page (margins ignored), behind everything
  std::vector<PdfContent> content;  // flows top down, each item whole on one page
};

struct PdfFixedPage {
  PdfPageFormat format;
  PdfInsets margins;
  PdfPageBuilder header;      // as for flowing sections
  PdfPageBuilder footer;
  PdfPageBuilder background;
  PdfPageBuilder build;  // the content below the header, laid out in the width inside the margins
};

class PdfDocument {
 public:
  PdfDocument();
  // A document that lays out with `layout` (documents made on one thread may share one context).
  explicit PdfDocument(std::shared_ptr<PdfLayoutContext> layout);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void addSection(PdfFlowSection section);
  void addPage(PdfFixedPage page);

  // Lays out what was added since the last call and gives the number of pages.
  int pageCount();
  // Appends the pages of `other` as it laid them out, without laying them out again. Their content
  // is shared with `other`, and their builders run as this document is saved, with its page
  // numbers. Saving holds `other`'s layout context (`inUse`) while it paints those pages, so that
  // documents whose pages came from one context may be saved on several threads at once.
  void appendPagesOf(PdfDocument& other);
  // The bytes of the whole document. Fails (std::runtime_error) when Cairo reports an error.
  std::string save(const std::string& title = {});
  // Saves as `save` does, and lets go of each page as soon as it is painted, and at the end of
  // the texts its layout context shares. The document is empty afterwards.
  std::string saveReleasingPages(const std::string& title = {});
  // Paints the pages laid out so far and lets go of them, so that a long document is written a
  // part at a time and never holds all of its pages; `saveReleasingPages` then paints the rest and
  // gives the bytes of the whole. The builders of pages painted early are told the pages laid out
  // so far as the page count (as they are while the pages are made).
  void writePagesSoFar(const std::string& title = {});
  // Writes the document's bytes into the open file `fd` as they come instead of keeping them (set
  // before the first page is painted): `save` and `saveReleasingPages` then give no bytes, and
  // fail (std::runtime_error) when a write fails. The file stays open and unflushed.
  void streamTo(int fd);

  PdfLayoutContext& layoutContext() { return *layout_; }

  // The bytes written so far, in blocks: a long document never holds a copy of its bytes beside
  // a larger one while they grow, and is joined once, each block let go of as it is copied. When
  // streaming into a file, a block at a time is written out.
  class Bytes {
   public:
    explicit Bytes(int fd = -1) : fd_(fd) {}
    // False when writing into the file failed (`error` tells why).
    bool append(const char* data, std::size_t length);
    // The bytes (none when streaming, after the last block is written out).
    std::string take();
    int error() const { return error_; }

   private:
    bool writeOut(std::string& chunk);
    static constexpr std::size_t kChunk = 256 * 1024;
    std::vector<std::string> chunks_;
    std::size_t total_ = 0;
    int fd_ = -1;
    int error_ = 0;
  };

 private:
  struct Page;
  void paginate();
  void paintPages(const std::string& title, bool release);
  std::string write(const std::string& title, bool release);

  std::shared_ptr<PdfLayoutContext> layout_;
  PdfLayoutContext& ctx_;
  std::vector<std::variant<std::shared_ptr<const PdfFlowSection>, std::shared_ptr<const PdfFixedPage>>> pending_;
  std::vector<std::unique_ptr<Page>> pages_;  // a page painted and let go of is null
  // While the document is being written: the surface, the bytes so far and the pages painted.
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  Bytes bytes_;
  int streamFd_ = -1;
  std::size_t painted_ = 0;
};

}  // namespace qzv::printing
