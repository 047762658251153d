// buildBookPdf: page-count pass, contents pages counted until their start pages are stable, page plan
// and page map, then the final document.
#include "printing/engine/book_pdf.h"

#include <algorithm>

#include "chordpro/parser.h"
#include "chordpro/text_util.h"
#include "printing/compose/print_colors.h"
#include "diagnostics/log.h"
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
  return out;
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

int contentsPageCount(const BookFonts& fonts, const std::vector<const SetlistPrintEntry*>& ordered,
                      const std::vector<int>& startPages, const PdfPageFormat& format, const PrintSettings& book) {
  PdfDocument scratch;
  scratch.addSection(bookSection(format, contentsContent(fonts, ordered, startPages, book)));
  return scratch.pageCount();
}

void addBlankPage(PdfDocument& document, const PdfPageFormat& format) {
  PdfFixedPage page;
  page.format = format;
  page.margins = format.margins;
  document.addPage(std::move(page));
}

}  // namespace

SongPdfRequest BookPdfBuilder::songRequest(const BookPdfRequest& request, const SetlistPrintEntry& entry,
                                           const PdfFontRef& firstFallback, std::shared_ptr<PdfFontCache> cache) const {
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
  r.firstFallbackFont = firstFallback;
  r.fontCache = std::move(cache);
  return r;
}

std::vector<int> BookPdfBuilder::countSongPages(const BookPdfRequest& request,
                                                const std::vector<const SetlistPrintEntry*>& ordered,
                                                const PdfFontRef& firstFallback, const ParsedEntries& parses) const {
  std::vector<int> counts;
  auto cache = std::make_shared<PdfFontCache>();
  for (const SetlistPrintEntry* entry : ordered) {
    if (entry->sheet) {
      counts.push_back(std::max<int>(1, static_cast<int>(entry->pageImages.size())));
      continue;
    }
    PdfDocument scratch;
    SongPdfRequest song = songRequest(request, *entry, firstFallback, cache);
    if (auto it = parses.find(entry); it != parses.end()) song.parsed = it->second;
    engine_.appendSongTo(scratch, std::move(song));
    counts.push_back(scratch.pageCount());
  }
  return counts;
}

std::string BookPdfBuilder::buildBookPdf(const BookPdfRequest& request) const {
  const PrintSettings& book = request.book;
  std::vector<BookEntryFields> fields;
  for (const auto& e : request.entries) fields.push_back({e.title, e.artist, e.key});
  std::vector<const SetlistPrintEntry*> ordered;
  for (std::size_t i : orderBookEntries(fields, book.songOrder)) ordered.push_back(&request.entries[i]);
  // Each text is parsed once for both passes: the parses stay cached while the book is built.
  std::map<const SetlistPrintEntry*, std::shared_ptr<const chordpro::ParsedSong>> parses;
  for (const auto* e : ordered) {
    if (e->sheet) continue;
    try {
      parses[e] = std::make_shared<const chordpro::ParsedSong>(chordpro::parseChordPro(e->chordProText, false));
    } catch (const std::exception&) {
      // Printed as plain lines by the song engine.
    }
  }
  const PdfFontRef firstFallback = loadMonospaceFont();
  const BookFonts fonts = bookFonts(firstFallback);
  const bool evenRule = book.evenPageRule && book.newPagePerSong;

  const bool countPass = book.includeTableOfContents || book.includeAlphabeticalIndex || evenRule ||
                         (book.includeCoverPage && book.showHeaderFooter) || request.onPageMap;
  const std::vector<int> counts = countPass ? countSongPages(request, ordered, firstFallback, parses) : std::vector<int>{};

  // The contents are counted with every start page 0, then again with the planned start pages until
  // the count no longer changes: longer page numbers can wrap a title onto a further line.
  const bool contents = book.includeTableOfContents && !ordered.empty();
  const int cover = book.includeCoverPage ? 1 : 0;
  int contentsPages = contents ? contentsPageCount(fonts, ordered, std::vector<int>(ordered.size(), 0), request.pageFormat, book) : 0;
  BookPagePlan plan = planBookPages(evenRule, contentsPages + cover, counts);
  for (int round = 0; contents && !counts.empty() && round < 4; ++round) {
    const int recount = contentsPageCount(fonts, ordered, plan.startPages, request.pageFormat, book);
    if (recount == contentsPages) break;
    contentsPages = recount;
    plan = planBookPages(evenRule, contentsPages + cover, counts);
  }
  const int frontPages = contentsPages + cover;
  const std::optional<int> pageTotal = counts.empty() ? std::nullopt : std::optional<int>(plan.total);
  if (request.onPageMap) {
    SongPageMap map;
    for (std::size_t i = 0; i < ordered.size() && i < plan.startPages.size(); ++i) {
      map[ordered[i]->entryId] = plan.startPages[i] + frontPages - 1;
    }
    request.onPageMap(map);
  }

  PdfDocument document;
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
    page.build = [fonts, title, subtitle, eventInfo, header, bodyHeight](const PdfPageContext&) {
      PdfContent cover = buildCoverPage(fonts, title, subtitle, eventInfo, header.eventDate, header.eventLocation);
      return pdfCentered(cover, bodyHeight);
    };
    document.addPage(std::move(page));
  }
  if (contents) document.addSection(bookSection(request.pageFormat, contentsContent(fonts, ordered, plan.startPages, book)));
  auto cache = std::make_shared<PdfFontCache>();
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const SetlistPrintEntry& entry = *ordered[i];
    if (i < plan.blankBefore.size() && plan.blankBefore[i]) addBlankPage(document, request.pageFormat);
    const HeaderFooterValues values = valuesFor(entry, request.header);
    if (entry.sheet) {
      appendSheetSongTo(document, entry.pageImages, songPrintSettingsFor(book, request.entrySettings, entry),
                        request.pageFormat, firstFallback, entry.artist, frontPages, pageTotal, values, entry.title);
      continue;
    }
    SongPdfRequest song = songRequest(request, entry, firstFallback, cache);
    if (auto it = parses.find(&entry); it != parses.end()) song.parsed = it->second;
    song.headerFooterValues = values;
    song.pageOffset = frontPages;
    song.pageTotal = pageTotal;
    engine_.appendSongTo(document, std::move(song));
  }
  if (book.includeAlphabeticalIndex && !ordered.empty() && plan.startPages.size() == ordered.size()) {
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
  return document.save(request.header.title);
}

void appendSheetSongTo(PdfDocument& document, const std::vector<std::string>& pageImages, const PrintSettings& settings,
                       const PdfPageFormat& format, const PdfFontRef& firstFallback, const std::optional<std::string>& artist,
                       int pageOffset, std::optional<int> pageTotal, const HeaderFooterValues& values,
                       const std::string& title) {
  diagnostics::logBasic("pdf_export", "appendSheetSongTo",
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
