// A set list printed as one PDF song book: optional cover and contents, every entry in the chosen
// order (ChordPro songs through the song engine, sheet songs as their page images), blank pages of
// the even-page rule, and an optional alphabetical index. The songs' pages are counted first so
// that contents, index, page numbers and the caller's page map are right.
#pragma once

#include <functional>
#include <map>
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
  std::function<void(const SongPageMap&)> onPageMap;
};

// The book's settings for one entry: its own layout overlaid, then its {columns: N} directive when
// that leaves one column.
settings::PrintSettings songPrintSettingsFor(const settings::PrintSettings& book,
                                             const std::map<std::string, settings::PrintSettings>& entrySettings,
                                             const SetlistPrintEntry& entry);

class BookPdfBuilder {
 public:
  explicit BookPdfBuilder(SongPdfEngine engine) : engine_(std::move(engine)) {}

  std::string buildBookPdf(const BookPdfRequest& request) const;

  // The parsed texts of the ChordPro entries, kept for both passes.
  using ParsedEntries = std::map<const SetlistPrintEntry*, std::shared_ptr<const chordpro::ParsedSong>>;
  // The pages each entry takes alone (sheet songs: their images, at least 1), in book order.
  std::vector<int> countSongPages(const BookPdfRequest& request, const std::vector<const SetlistPrintEntry*>& ordered,
                                  const PdfFontRef& firstFallback, const ParsedEntries& parses = {}) const;

 private:
  SongPdfRequest songRequest(const BookPdfRequest& request, const SetlistPrintEntry& entry,
                             const PdfFontRef& firstFallback, std::shared_ptr<PdfFontCache> cache) const;
  SongPdfEngine engine_;
};

// One fixed page per page image of a sheet song (a placeholder page with title and artist when it has
// none), framed by the sheet page header and footer.
void appendSheetSongTo(PdfDocument& document, const std::vector<std::string>& pageImages,
                       const settings::PrintSettings& settings, const PdfPageFormat& format, const PdfFontRef& firstFallback,
                       const std::optional<std::string>& artist, int pageOffset, std::optional<int> pageTotal,
                       const HeaderFooterValues& values, const std::string& title);

}  // namespace qzv::printing
