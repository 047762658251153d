// buildBookPdf: page-count pass, contents pages counted until their start pages are stable, page plan
// and page map, then the final document.
#include "printing/engine/book_pdf.h"

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "core/parallel_for.h"
#include "core/worker.h"
#include "diagnostics/file_io.h"
#include "printing/compose/print_colors.h"
#include "printing/compose/page_formats.h"
#include "printing/compose/song_painters.h"

namespace qzv::printing {

using settings::PrintSettings;

PrintSettings songPrintSettingsFor(const PrintSettings& book, const std::map<std::string, PrintSettings>& entrySettings,
                                   const SetlistPrintEntry& entry) {
  auto it = entrySettings.find(entry.entryId);
  PrintSettings out = it == entrySettings.end() ? book : applySongLayoutSettings(book, it->second);
  if (out.columnCount == 1) {
    if (auto columns = columnsFromDirective(entry.chordProText)) out.columnCount = *columns;
  }
  return withNumberedPages(out);
}

PrintSettings withNumberedPages(PrintSettings settings) {
  // The contents point at page numbers: every page of the book carries its own, in the footer's
  // counter, even where the header and footer are off (then with neither header nor footer text).
  if (!settings.includeTableOfContents || settings.showHeaderFooter) return settings;
  settings.showHeaderFooter = true;
  settings.headerText.clear();
  settings.footerText.clear();
  return settings;
}

namespace {


BookFonts bookFonts(const PdfFontRef& firstFallback) {
  return {loadBaseFontFamily(), pdfFallbackFonts(firstFallback)};
}

HeaderFooterValues valuesFor(const SetlistPrintEntry& entry, const SetlistPrintHeader& header) {
  HeaderFooterValues v;
  v.title = entry.title;
  v.artist = entry.artist;
  v.key = entry.key;
  v.setlist = header.title;
  return v;
}

std::vector<PdfContent> contentsContent(const BookFonts& fonts, const std::vector<const SetlistPrintEntry*>& ordered,
                                        const std::vector<int>& startPages, const PrintSettings& book) {
  std::vector<PdfContent> rows;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto* e = ordered[i];
    rows.push_back(buildContentsRow(fonts, {e->title, e->artist, e->key},
                                    i < startPages.size() ? std::optional<int>(startPages[i]) : std::nullopt, book));
  }
  std::vector<PdfContent> content = buildContentsHeading(fonts);
  for (auto& row : bookRowsInColumns(std::move(rows), book.tocColumnCount >= 2)) content.push_back(std::move(row));
  return content;
}

PdfFlowSection bookSection(const PdfPageFormat& format, std::vector<PdfContent> content) {
  PdfFlowSection section;
  section.format = format;
  section.margins = {48, 56, 48, 56};
  section.content = std::move(content);
  return section;
}

// Counted with the layout context of the songs' first run: each round finds the titles shaped.
int contentsPageCount(const BookFonts& fonts, const std::vector<const SetlistPrintEntry*>& ordered,
                      const std::vector<int>& startPages, const PdfPageFormat& format, const PrintSettings& book,
                      const std::shared_ptr<PdfLayoutContext>& layout) {
  PdfDocument scratch(layout);
  scratch.addSection(bookSection(format, contentsContent(fonts, ordered, startPages, book)));
  return scratch.pageCount();
}

// The threads that lay a book's songs out at once: the caller and threads of the book's own, one
// per `perThread` bytes of the songs' text (`BookPdfBuilder::kLayoutTextPerThread`), but no more
// than the worker pool has and the cores the process may use (each has a layout context of its own,
// which on fewer cores buys no time).
std::size_t layoutThreads(std::size_t textBytes, std::size_t perThread) {
  const auto byCores = static_cast<std::size_t>(std::min(core::workerThreads() + 1, core::usableCores()));
  return std::clamp<std::size_t>(textBytes / perThread, 1, std::max<std::size_t>(byCores, 1));
}

void addBlankPage(PdfDocument& document, const PdfPageFormat& format) {
  PdfFixedPage page;
  page.format = format;
  page.margins = format.margins;
  document.addPage(std::move(page));
}

}  // namespace

namespace {

// The inputs of one entry's pages in the book.
SongPdfRequest songRequest(const BookPdfRequest& request, const SetlistPrintEntry& entry, const PdfFontRef& firstFallback) {
  SongPdfRequest r;
  r.text = entry.chordProText;
  r.print = songPrintSettingsFor(request.book, request.entrySettings, entry);
  r.display = entry.display ? entry.display : chordpro::DisplaySettings::defaults();
  r.pageFormat = request.pageFormat;
  r.diagramFontScale = r.display->chordDiagramFontScale;
  r.voicingsByName = entry.voicingsByName;
  r.diagramNameBelow = request.diagramNameBelow;
  r.notation = chordpro::ChordNotation::western;
  r.fallbackKey = entry.key;
  r.voicingsByOccurrence = entry.voicingsByOccurrence;
  r.fontChoices = request.fontChoices;
  r.numberSectionLabels = request.numberSectionLabels;
  r.untransposedKey = entry.untransposedKey;
  r.fingerNumbers = false;
  r.hashComments = false;
  r.voicingSubscripts = request.voicingSubscripts;
  r.sourceDrivenSpacing = request.sourceDrivenSpacing;
  r.coloredDiagrams = false;
  r.diagramColorPreferences = request.diagramColors;
  r.firstFallbackFont = firstFallback;
  r.headerFooterValues = valuesFor(entry, request.header);
  return r;
}

}  // namespace

struct BookLayoutCache::Song {
  // The inputs it was laid out for, kept in a cache that later builds compare their songs with (a
  // build's own cache lays its songs out from the book's entries, and holds no copy of them).
  std::unique_ptr<const SongPdfRequest> request;
  std::shared_ptr<SongPagePlacement> placement;
  std::unique_ptr<PdfDocument> pages;  // the song alone
  int pageCount = 0;
};

BookLayoutCache::BookLayoutCache(std::size_t keptSongs) : keptSongs_(keptSongs) {}
BookLayoutCache::~BookLayoutCache() = default;

struct PreparedBook::Parts {
  std::shared_ptr<BookLayoutCache> cache;  // held for the build (released when this book goes)
  bool ownCache = false;                   // made for this build alone (no later build reads it)
  std::size_t keptSongs = 0;               // the leading songs whose laid-out pages stay after writing
  std::optional<SongPdfEngine> engine;     // lays out again the songs let go of after counting
  BookPdfRequest request;
  std::vector<const SetlistPrintEntry*> ordered;              // into request.entries
  std::vector<std::shared_ptr<BookLayoutCache::Song>> songs;  // per ordered entry; none for sheet songs
  std::vector<int> counts;                                    // pages per ordered entry
  PdfFontRef firstFallback;
  BookFonts fonts;
  BookPagePlan plan;
  bool contents = false;
  int frontPages = 0;
  std::optional<int> pageTotal;
  std::shared_ptr<PdfBuildLog> log = std::make_shared<PdfBuildLog>();  // the build's debug events
  // One layout context per thread, for counting and for writing alike: what a context shaped while
  // the songs were counted serves again as they are written.
  std::vector<std::shared_ptr<PdfLayoutContext>> contexts;
  // The threads besides the caller's that lay out with the contexts past the first, the same ones
  // for counting and writing.
  std::unique_ptr<core::KeptThreads> threads;

  // The inputs of the pages of ordered entry `i`.
  SongPdfRequest songRequestFor(std::size_t i) const { return songRequest(request, *ordered[i], firstFallback); }
  // The book, or its first pages only (without the index); streamed into the open file `fd`
  // instead (no bytes given) when there is one. Gives the number of pages with the bytes.
  std::pair<std::string, int> write(std::optional<int> firstPages, int fd = -1);
  // Written once into a file: each song's inputs went as it was written.
  bool spent = false;
  // Lets go of what ordered entry `i` holds that its written pages no longer need (its text, its
  // voicings, its page images): a book written once holds its songs' inputs no longer than a window.
  void releaseEntry(std::size_t i) {
    SetlistPrintEntry& entry = request.entries[static_cast<std::size_t>(ordered[i] - request.entries.data())];
    std::string().swap(entry.chordProText);
    entry.voicingsByName = {};
    entry.voicingsByOccurrence = {};
    std::vector<std::string>().swap(entry.pageImages);
  }
};

PreparedBook::PreparedBook(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

PreparedBook::~PreparedBook() {
  if (!parts_) return;
  // The build's events are written on the main loop, a few a turn.
  parts_->log->handToMainLoop();
  if (parts_->cache) parts_->cache->busy_.release();
}

const SongPageMap& PreparedBook::pageMap() const { return pageMap_; }
int PreparedBook::songPages() const { return parts_->plan.total; }
int PreparedBook::frontPages() const { return parts_->frontPages; }

namespace {

// Lays out the songs `which` on the book's threads at once, one run per layout context (run k on
// thread k, round after round, so that each thread's memory serves its own run again), each with
// its font cache. Song i of the book always goes to context i modulo their count, so that the texts
// a context shaped for a song while counting serve again when the song is written (and its words and
// chords, which the songs of a book mostly share, from song to song). With `countOnly` a song keeps
// only its page count (and its parse) unless it is one of the first `keptSongs` of the book: a book
// lays the others out again as it writes them. With `trim` the memory the songs let go of goes back
// to the system afterwards.
void layOutSongs(const SongPdfEngine& engine, const std::vector<std::shared_ptr<BookLayoutCache::Song>>& songs,
                 const std::function<SongPdfRequest(std::size_t)>& requestFor, const std::vector<std::size_t>& which,
                 const std::vector<std::shared_ptr<PdfLayoutContext>>& contexts, core::KeptThreads& threads,
                 const std::shared_ptr<PdfBuildLog>& log, bool countOnly, std::size_t keptSongs = 0, bool trim = true) {
  const std::size_t runs = contexts.size();
  threads.run([&](int slot) {
    const std::size_t run = static_cast<std::size_t>(slot);
    const auto& layout = contexts[run];
    std::shared_ptr<PdfFontCache> fontCache;
    for (std::size_t k = 0; k < which.size(); ++k) {
      // Counted last song first: a context's shared texts keep what it shaped last, which the
      // book's first songs, the ones written first, then find again.
      const std::size_t n = countOnly ? which.size() - 1 - k : k;
      if (which[n] % runs != run) continue;
      if (!fontCache) fontCache = std::make_shared<PdfFontCache>();
      BookLayoutCache::Song& song = *songs[which[n]];
      const bool keepPages = !countOnly || which[n] < keptSongs;
      SongPdfRequest one = song.request ? *song.request : requestFor(which[n]);
      // The parse goes with the laid-out pages: a song that keeps only its page count is parsed
      // again when it is laid out again (a parse is cheap beside a layout, and a long book holding
      // every song's parse grew by it page after page).
      if (!one.parsed) {
        try {
          one.parsed = std::make_shared<const chordpro::ParsedSong>(chordpro::parseChordPro(one.text, false));
        } catch (const std::exception&) {
          // Printed as plain lines by the song engine.
        }
      }
      one.fontCache = fontCache;
      one.log = log;
      // Laid out (again) as it was counted: placed nowhere yet.
      if (song.placement) *song.placement = {};
      else song.placement = std::make_shared<SongPagePlacement>();
      one.placement = song.placement;
      song.pages = std::make_unique<PdfDocument>(layout);
      engine.appendSongTo(*song.pages, std::move(one));
      song.pageCount = song.pages->pageCount();
      if (!keepPages) song.pages.reset();
    }
  });
#if defined(__GLIBC__)
  // The songs let go of leave free pages in the memory of every thread that laid one out (each has
  // its own): they go back to the system before the next songs are laid out.
  if (trim) malloc_trim(0);
#else
  (void)trim;
#endif
}

}  // namespace

std::shared_ptr<PreparedBook> BookPdfBuilder::prepareBook(BookPdfRequest request, std::shared_ptr<BookLayoutCache> cache) const {
  const bool ownCache = !cache;
  if (!cache) cache = std::make_shared<BookLayoutCache>();
  cache->busy_.acquire();
  auto parts = std::make_unique<PreparedBook::Parts>();
  parts->cache = cache;
  parts->ownCache = ownCache;
  parts->keptSongs = ownCache ? 0 : cache->keptSongs_;
  parts->engine = engine_;
  // From here on the book holds the cache until it goes.
  auto prepared = std::shared_ptr<PreparedBook>(new PreparedBook(std::move(parts)));
  PreparedBook::Parts& p = *prepared->parts_;
  p.request = std::move(request);
  const BookPdfRequest& r = p.request;
  const PrintSettings& book = r.book;
  std::vector<BookEntryFields> fields;
  for (const auto& e : r.entries) fields.push_back({e.title, e.artist, e.key});
  for (std::size_t i : orderBookEntries(fields, book.songOrder)) p.ordered.push_back(&r.entries[i]);
  const auto& ordered = p.ordered;
  p.firstFallback = loadMonospaceFont();
  p.fonts = bookFonts(p.firstFallback);
  const bool evenRule = book.evenPageRule && book.newPagePerSong;

  // The ChordPro songs whose inputs differ from their cached layout (or that have none).
  std::map<std::string, std::shared_ptr<BookLayoutCache::Song>> kept;
  auto& songs = p.songs;
  songs.resize(ordered.size());
  std::vector<std::size_t> toLayOut;
  PdfFontCache preload;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const SetlistPrintEntry& entry = *ordered[i];
    if (entry.sheet) continue;
    SongPdfRequest wanted = p.songRequestFor(i);
    auto it = cache->songs_.find(entry.entryId);
    if (it != cache->songs_.end() && it->second->request && it->second->request->sameLayoutAs(wanted)) {
      songs[i] = it->second;
    } else {
      songs[i] = std::make_shared<BookLayoutCache::Song>();
      // Every face the songs need is read before the threads start: adding a face changes the font
      // set that the other threads' layouts read.
      loadSongFontFamilies(wanted, preload);
      if (!ownCache) songs[i]->request = std::make_unique<const SongPdfRequest>(std::move(wanted));
      toLayOut.push_back(i);
    }
    kept[entry.entryId] = songs[i];
  }
  // Each song laid out alone, which gives its page count. The songs go in runs of neighbours, one
  // run per thread, each with one Pango context and font cache, on the book's threads at once: a
  // context shapes a text that its songs share once, and few contexts hold few copies of the fonts.
  // No more contexts than the book's text is worth and the cores the process may use: each one
  // shapes the book's words anew.
  std::size_t textBytes = 0;
  for (const auto* entry : ordered) {
    if (!entry->sheet) textBytes += entry->chordProText.size();
  }
  const std::size_t threads = layoutThreads(textBytes, layoutTextPerThread_);
  const std::size_t texts = textBytes / threads <= kWholeBookText ? kWholeBookTexts
                                                                  : PdfLayoutContext::kSharedTextsPerGeneration;
  for (std::size_t k = 0; k < threads; ++k) p.contexts.push_back(std::make_shared<PdfLayoutContext>(texts));
  p.threads = std::make_unique<core::KeptThreads>(static_cast<int>(threads) - 1);
  // The leading songs up to `kCountedTextKept` of text keep the pages they were counted with until
  // they are written (all of them in a book of that size), so that no song of them is laid out twice.
  std::size_t countedKept = 0;
  for (std::size_t i = 0, text = 0; i < ordered.size(); ++i, ++countedKept) {
    if (!ordered[i]->sheet) text += ordered[i]->chordProText.size();
    if (text > kCountedTextKept) break;
  }
  const std::size_t keepFromCounting = std::max(p.keptSongs, countedKept);
  layOutSongs(engine_, songs, [&p](std::size_t i) { return p.songRequestFor(i); }, toLayOut, p.contexts, *p.threads,
              p.log, keepFromCounting < ordered.size(), keepFromCounting);
  cache->songs_ = std::move(kept);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    p.counts.push_back(songs[i] ? songs[i]->pageCount
                                : std::max<int>(1, static_cast<int>(ordered[i]->pageImages.size())));
  }

  // The contents are counted with the start pages they are to show (longer page numbers can wrap a
  // title onto a further line): first those planned behind the cover alone, then again only while
  // their count moves a start page (the even-page rule's blank pages follow the front pages'
  // parity; without it the start pages, which count from the first song page, never move).
  p.contents = book.includeTableOfContents && !ordered.empty();
  const int cover = book.includeCoverPage ? 1 : 0;
  int contentsPages = 0;
  p.plan = planBookPages(evenRule, cover, p.counts);
  std::vector<int> counted;  // the start pages the contents were last counted with
  for (int round = 0; p.contents && round < 5 && (round == 0 || p.plan.startPages != counted); ++round) {
    counted = p.plan.startPages;
    contentsPages = contentsPageCount(p.fonts, ordered, counted, r.pageFormat, book, p.contexts.front());
    p.plan = planBookPages(evenRule, contentsPages + cover, p.counts);
  }
  p.frontPages = contentsPages + cover;
  p.pageTotal = p.counts.empty() ? std::nullopt : std::optional<int>(p.plan.total);
  for (std::size_t i = 0; i < ordered.size() && i < p.plan.startPages.size(); ++i) {
    prepared->pageMap_[ordered[i]->entryId] = p.plan.startPages[i] + p.frontPages - 1;
  }
  if (r.onPageMap) r.onPageMap(prepared->pageMap_);
  return prepared;
}

std::pair<std::string, int> PreparedBook::Parts::write(std::optional<int> firstPages, int fd) {
  if (spent) throw std::logic_error("a book written once into a file is written no further");
  const bool once = fd >= 0 && !firstPages;
  spent = once;
  const PrintSettings& book = request.book;
  // Laid out with the songs' first context: the contents and index find their titles shaped as they
  // were counted, and the book opens no font map of its own.
  PdfDocument document(contexts.front());
  if (fd >= 0) document.streamTo(fd);
  if (book.includeCoverPage) {
    const auto trimmed = [](const std::optional<std::string>& s) { return s ? chordpro::trim(*s) : std::string(); };
    const std::string title = !trimmed(book.coverTitle).empty() ? trimmed(book.coverTitle) : request.header.title;
    const std::string subtitle = !trimmed(book.coverSubtitle).empty() ? trimmed(book.coverSubtitle)
                                                                        : trimmed(request.header.description);
    const bool eventInfo =
        book.coverIncludeEventInfo && (request.header.eventDate || !trimmed(request.header.eventLocation).empty());
    PdfFixedPage page;
    page.format = request.pageFormat;
    page.margins = request.pageFormat.margins;
    const double bodyHeight = request.pageFormat.height - page.margins.top - page.margins.bottom;
    const auto header = request.header;
    page.build = [fonts = fonts, title, subtitle, eventInfo, header, bodyHeight](const PdfPageContext&) {
      PdfContent cover = buildCoverPage(fonts, title, subtitle, eventInfo, header.eventDate, header.eventLocation);
      return pdfCentered(cover, bodyHeight);
    };
    document.addPage(std::move(page));
  }
  if (contents) {
    document.addSection(bookSection(request.pageFormat, contentsContent(fonts, ordered, plan.startPages, book)));
  }
  // Page numbers count from the first song page.
  const int offset = frontPages;
  // A book written once, and the songs of a cache past its kept ones, kept only their page counts:
  // they are laid out again here, a window of neighbours at a time on the book's threads, and painted
  // and let go of before the next window, so that the book never holds more than a window of
  // laid-out songs besides the kept ones.
  const std::size_t runs = contexts.size();
  const std::size_t window = 2 * runs;
  // The text laid out again since the memory was last given back (see `kTrimText`).
  std::size_t untrimmed = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // Only the first pages asked for: the songs that start within them, whole.
    if (firstPages && document.pageCount() >= *firstPages) break;
    // The pages so far are painted while the texts they show are still shaped (a song that kept
    // its counted pages is painted here too, not after the book's texts are let go of).
    document.writePagesSoFar(request.header.title);
    if (songs[i] && !songs[i]->pages) {
      std::vector<std::size_t> next;
      for (std::size_t k = i; k < ordered.size() && next.size() < window; ++k) {
        if (songs[k] && !songs[k]->pages) next.push_back(k);
      }
      for (std::size_t k : next) untrimmed += ordered[k]->chordProText.size();
      const bool trim = untrimmed >= BookPdfBuilder::kTrimText;
      if (trim) untrimmed = 0;
      layOutSongs(*engine, songs, [this](std::size_t k) { return songRequestFor(k); }, next, contexts, *threads, log,
                  false, 0, trim);
    }
    const SetlistPrintEntry& entry = *ordered[i];
    if (i < plan.blankBefore.size() && plan.blankBefore[i]) addBlankPage(document, request.pageFormat);
    if (entry.sheet) {
      appendSheetSongTo(document, entry.pageImages, songPrintSettingsFor(book, request.entrySettings, entry),
                        request.pageFormat, firstFallback, entry.artist, offset, pageTotal,
                        valuesFor(entry, request.header), entry.title, log.get());
      if (once) releaseEntry(i);
      continue;
    }
    BookLayoutCache::Song& song = *songs[i];
    *song.placement = {offset, pageTotal, document.pageCount()};
    document.appendPagesOf(*song.pages);
    if (i >= keptSongs) song.pages.reset();
    if (once) releaseEntry(i);
  }
  // The whole book's songs are laid out: what the song contexts shaped serves no further page, and
  // would stay beside the book's bytes as they are joined.
  if (!firstPages) {
    for (const auto& context : contexts) context->releaseSharedTexts();
#if defined(__GLIBC__)
    // The songs' laid-out pages, painted and let go of, and these texts leave the memory they took
    // free but kept: it goes back to the system before Cairo ends the file (the subsets of the
    // faces it embeds) rather than stay beside it.
    malloc_trim(0);
#endif
  }
  if (!firstPages && book.includeAlphabeticalIndex && !ordered.empty() &&
      plan.startPages.size() == ordered.size()) {
    std::vector<std::pair<std::string, int>> pairs;
    for (std::size_t i = 0; i < ordered.size(); ++i) pairs.emplace_back(ordered[i]->title, plan.startPages[i]);
    auto lower = [](std::string s) {
      for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return s;
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    std::vector<PdfContent> rows;
    for (const auto& [title, page] : pairs) rows.push_back(buildIndexRow(fonts, title, page));
    std::vector<PdfContent> content = buildIndexHeading(fonts);
    for (auto& row : bookRowsInColumns(std::move(rows), book.tocColumnCount >= 2)) content.push_back(std::move(row));
    document.addSection(bookSection(request.pageFormat, std::move(content)));
  }
  // A part with nothing on it still makes a page (an empty book is one blank page).
  const int pages = std::max(1, document.pageCount());
  return {document.saveReleasingPages(request.header.title), pages};
}

std::string PreparedBook::pdf(std::optional<int> firstPages) const {
  // One document on one surface, so that every face is embedded once, as one subset of the glyphs
  // the whole book uses.
  return parts_->write(firstPages).first;
}

int PreparedBook::pdfToFile(const std::filesystem::path& file) const {
  // Checked before the file is opened, which empties it.
  if (parts_->spent) throw std::logic_error("a book written once into a file is written no further");
  const int fd = diagnostics::fileio::openForWriting(file);
  int pages = 0;
  try {
    pages = parts_->write(std::nullopt, fd).second;
  } catch (...) {
    ::close(fd);
    throw;
  }
  diagnostics::fileio::syncAndClose(fd, file);
  return pages;
}

std::string BookPdfBuilder::buildBookPdf(BookPdfRequest request, std::shared_ptr<BookLayoutCache> cache) const {
  return prepareBook(std::move(request), std::move(cache))->pdf();
}

int BookPdfBuilder::writeBookPdf(BookPdfRequest request, const std::filesystem::path& file) const {
  return prepareBook(std::move(request))->pdfToFile(file);
}

void appendSheetSongTo(PdfDocument& document, const std::vector<std::string>& pageImages, const PrintSettings& settings,
                       const PdfPageFormat& format, const PdfFontRef& firstFallback, const std::optional<std::string>& artist,
                       int pageOffset, std::optional<int> pageTotal, const HeaderFooterValues& values,
                       const std::string& title, PdfBuildLog* log) {
  logPdfEvent(log, PdfBuildLog::Level::basic, "pdf_export", "appendSheetSongTo",
                        {{"pages", static_cast<int>(pageImages.size())}, {"header_footer", settings.showHeaderFooter}});
  const BookFonts fonts = bookFonts(firstFallback);
  const PdfTextStyle text = fonts.style(false, false, 11, kHeaderGrey);
  auto expand = [=](const std::string& t, const PdfPageContext& page) {
    return expandHeaderFooterTemplate(
        t, values.withPageAndTotal(pageTotal.value_or(page.pagesCount), page.pageNumber - pageOffset + 1));
  };
  auto header = [=](const PdfPageContext& page) -> PdfContent {
    if (!settings.showHeaderFooter || settings.headerText.empty()) return nullptr;
    const std::string t = expand(settings.headerText, page);
    if (t.empty()) return nullptr;
    return pdfColumn({pdfText(t, text), pdfBox(0.0, 4.0), pdfRule(0.5, PdfColor::rgb(189, 189, 189)), pdfBox(0.0, 6.0)});
  };
  auto footer = [=](const PdfPageContext& page) -> PdfContent {
    if (!settings.showHeaderFooter) return nullptr;
    std::vector<PdfContent> row;
    const std::string t = expand(settings.footerText, page);
    if (!t.empty()) row.push_back(pdfText(t, text));
    row.push_back(pdfSpacer());
    row.push_back(pdfText(std::to_string(page.pageNumber - pageOffset + 1) + " / " +
                              std::to_string(pageTotal.value_or(page.pagesCount)),
                          text));
    return pdfColumn({pdfBox(0.0, 6.0), pdfRule(0.5, PdfColor::rgb(189, 189, 189)), pdfBox(0.0, 4.0),
                      pdfRow(std::move(row), PdfAlign::end)});
  };
  const double bodyWidth = format.width - 60;
  const double bodyHeight = format.height - 60;
  auto addPage = [&](PdfPageBuilder build) {
    PdfFixedPage page;
    page.format = format;
    page.margins = PdfInsets::all(30);
    page.header = header;
    page.footer = footer;
    page.build = std::move(build);
    document.addPage(std::move(page));
  };
  if (pageImages.empty()) {
    const std::string shown = chordpro::trim(title).empty() ? "(untitled)" : chordpro::trim(title);
    const std::string by = artist ? chordpro::trim(*artist) : std::string();
    addPage([=](const PdfPageContext&) {
      std::vector<PdfContent> lines{pdfText(shown, fonts.style(true, false, 20), PdfAlign::center)};
      if (!by.empty()) {
        lines.push_back(pdfBox(0.0, 6.0));
        lines.push_back(pdfText(by, fonts.style(false, true, 13, PdfColor::rgb(97, 97, 97)), PdfAlign::center));
      }
      return pdfCentered(pdfColumn(std::move(lines), PdfAlign::center), bodyHeight - 60);
    });
    return;
  }
  for (const std::string& png : pageImages) {
    // The image fits the body whole; header and footer take their share of it.
    addPage([=](const PdfPageContext&) { return pdfImage(png, bodyWidth, bodyHeight - 60); });
  }
}

}  // namespace qzv::printing
