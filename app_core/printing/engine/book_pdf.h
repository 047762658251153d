// A set list printed as one PDF song book: optional cover and contents, every entry in the chosen
// order (ChordPro songs through the song engine, sheet songs as their page images), blank pages of
// the even-page rule, and an optional alphabetical index. The songs' pages are counted first so
// that contents, index, page numbers and the caller's page map are right.
#pragma once

#include <algorithm>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "printing/compose/book_pages.h"
#include "printing/engine/song_pdf_engine.h"
#include "printing/setlist/setlist_print_entry.h"

namespace qzv::printing {

// Entry id → 0-based index of the entry's first page in the book (front pages included).
using SongPageMap = std::map<std::string, int>;

struct BookPdfRequest {
  bool diagramNameBelow = false;
  std::vector<SetlistPrintEntry> entries;  // in set-list order
  std::vector<settings::PdfFontChoice> fontChoices = settings::builtInPdfFontChoices();
  SetlistPrintHeader header;
  bool numberSectionLabels = false;
  PdfPageFormat pageFormat;
  std::map<std::string, settings::PrintSettings> entrySettings;  // by entry id
  settings::PrintSettings book;
  bool voicingSubscripts = true;
  bool sourceDrivenSpacing = true;
  DiagramColorPreferences diagramColors;  // where a song sets no diagram colour of its own
  std::function<void(const SongPageMap&)> onPageMap;
};

// The book's settings for one entry: its own layout overlaid, then its {columns: N} directive when
// that leaves one column; numbered pages where the book has contents (`withNumberedPages`).
settings::PrintSettings songPrintSettingsFor(const settings::PrintSettings& book,
                                             const std::map<std::string, settings::PrintSettings>& entrySettings,
                                             const SetlistPrintEntry& entry);
// A book with contents numbers its pages: with the header and footer off, its pages still carry
// the footer's page counter (and no header or footer text).
settings::PrintSettings withNumberedPages(settings::PrintSettings settings);

// The songs of one book laid out alone, kept between builds of that book (the preview's): a song
// whose inputs did not change keeps its page count, so an option that touches the book's
// front pages, order or numbering counts no song again. Only the book's first `keptSongs` songs
// keep their laid-out pages too (the ones the first pages show); the others are laid out again as
// they are written, a window at a time, so that the cache stays small however long the book. One
// build uses a cache at a time (another waits until the first one's `PreparedBook` is gone); a
// build drops the songs that are no longer in its book.
class BookLayoutCache {
 public:
  explicit BookLayoutCache(std::size_t keptSongs = static_cast<std::size_t>(-1));
  ~BookLayoutCache();
  BookLayoutCache(const BookLayoutCache&) = delete;
  BookLayoutCache& operator=(const BookLayoutCache&) = delete;

 public:
  struct Song;  // one song's inputs and laid-out pages (in book_pdf.cc)

 private:
  friend class BookPdfBuilder;
  friend class PreparedBook;
  std::size_t keptSongs_;
  std::binary_semaphore busy_{1};  // released by the thread that drops the build's book
  std::map<std::string, std::shared_ptr<Song>> songs_;  // by entry id
};

// A book whose songs are laid out and whose pages are planned. Used on one thread at a time.
class PreparedBook {
 public:
  ~PreparedBook();
  PreparedBook(const PreparedBook&) = delete;
  PreparedBook& operator=(const PreparedBook&) = delete;

  const SongPageMap& pageMap() const;
  // The pages of the songs (blank pages included) and the pages in front of them.
  int songPages() const;
  int frontPages() const;
  // The bytes of the whole book, or of its first pages only: the front pages and every song that
  // starts within the first `firstPages` pages (whole, numbered as in the whole book). A book
  // prepared without a cache kept only its songs' page counts: it lays them out again as it writes
  // them, a few at a time, and lets go of each once written.
  std::string pdf(std::optional<int> firstPages = std::nullopt) const;
  // Writes the whole book into `file` (created, or emptied when it exists) as its pages are painted,
  // flushed to disk, so that its bytes are never held whole, and lets go of each song's inputs once
  // its pages are written (a book is saved once: it is written no further afterwards, and a later
  // call throws std::logic_error). Gives the number of pages written. Throws when the file cannot
  // be written.
  int pdfToFile(const std::filesystem::path& file) const;

 private:
  friend class BookPdfBuilder;
  struct Parts;
  explicit PreparedBook(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
  SongPageMap pageMap_;
};

class BookPdfBuilder {
 public:
  // The ChordPro text a thread of a book's layout takes on at the least: a thread costs its own
  // layout context (its own copy of the faces and of the texts it shapes, about 3 MB, shaped anew
  // in each), and the book is painted on one thread. A book of 1,000 songs (2.3 MB of text) took
  // as long on two threads as on one, with 5 MB more memory, and on four threads longer still,
  // with 1.3 to 1.4 times the CPU time: below this share a further thread buys no time.
  static constexpr std::size_t kLayoutTextPerThread = 4 * 1024 * 1024;
  // A layout context whose songs have no more ChordPro text than this keeps every text it shapes
  // from counting to writing (generations of `kWholeBookTexts`: songbook songs give a text for
  // about every 31 bytes), so that writing the book shapes none again; a context with more text
  // keeps the layout context's usual two generations, a bound on its memory.
  static constexpr std::size_t kWholeBookText = 256 * 1024;
  static constexpr std::size_t kWholeBookTexts = 8192;
  // The book's leading songs whose ChordPro text comes to no more than this keep the pages they
  // were counted with until they are written, instead of being laid out again.
  static constexpr std::size_t kCountedTextKept = 256 * 1024;
  // The songs a book lays out again as it writes them give the memory they let go of back to the
  // system once per this much of their ChordPro text, not after every window of songs: the memory
  // a window frees mostly serves the next one, and giving it back after each window of a
  // 1,000-song book (450 times) took 4 % of the book's CPU time in the allocator and as much again
  // in the kernel.
  static constexpr std::size_t kTrimText = 256 * 1024;

  // `layoutTextPerThread` is smaller only where a small book is to be laid out on several threads
  // (a test of the threaded layout).
  explicit BookPdfBuilder(SongPdfEngine engine, std::size_t layoutTextPerThread = kLayoutTextPerThread)
      : engine_(std::move(engine)), layoutTextPerThread_(std::max<std::size_t>(layoutTextPerThread, 1)) {}

  // Lays the songs out, on the calling thread and threads of the book's own at once (no more than
  // the cores the process may use), each alone (which gives its page count), and plans the pages;
  // tells the request's page map.
  std::shared_ptr<PreparedBook> prepareBook(BookPdfRequest request, std::shared_ptr<BookLayoutCache> cache = nullptr) const;
  // The whole book: its songs' pages go in as they were laid out. The book keeps the request while
  // it is made: a caller that has no further use for it moves it in.
  std::string buildBookPdf(BookPdfRequest request, std::shared_ptr<BookLayoutCache> cache = nullptr) const;
  // The whole book written into `file` as `PreparedBook::pdfToFile` does; the pages written.
  int writeBookPdf(BookPdfRequest request, const std::filesystem::path& file) const;

 private:
  SongPdfEngine engine_;
  std::size_t layoutTextPerThread_;
};

// One fixed page per page image of a sheet song (a placeholder page with title and artist when it has
// none), framed by the sheet page header and footer.
void appendSheetSongTo(PdfDocument& document, const std::vector<std::string>& pageImages,
                       const settings::PrintSettings& settings, const PdfPageFormat& format, const PdfFontRef& firstFallback,
                       const std::optional<std::string>& artist, int pageOffset, std::optional<int> pageTotal,
                       const HeaderFooterValues& values, const std::string& title, PdfBuildLog* log = nullptr);

}  // namespace qzv::printing
