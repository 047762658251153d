// The front and back pages of a song book and its page plan: the order of the songs, the start page
// of each with the blank pages of the even-page rule, the cover, the contents and the index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printing/engine/pdf_font_families.h"
#include "printing/pdf/pdf_document.h"
#include "settings/print_settings.h"

namespace qzv::printing {

// What the book's pages read of one entry.
struct BookEntryFields {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> key;
};

// The positions of `entries` in book order (stable: equal keys keep their set-list order).
std::vector<std::size_t> orderBookEntries(const std::vector<BookEntryFields>& entries, settings::TamberloOrder order);

struct BookPagePlan {
  std::vector<int> startPages;    // per song, counted from 1 after the front pages
  std::vector<bool> blankBefore;  // per song
  int total = 0;                  // song pages, blank pages included
};

// Under the even rule every song after the first starts on an even page of the whole document.
BookPagePlan planBookPages(bool evenRule, int frontPages, const std::vector<int>& pageCounts);

// The faces of book pages: the base family Lato with the fallback fonts.
struct BookFonts {
  PdfFontFamily base;
  std::vector<PdfFontRef> fallback;
  PdfTextStyle style(bool bold, bool italic, double size, std::optional<PdfColor> color = std::nullopt) const;
};

// The cover: title, subtitle, and the event date and place under a short rule.
PdfContent buildCoverPage(const BookFonts& fonts, const std::string& title, const std::string& subtitle,
                          bool eventInfo, const std::optional<std::string>& eventDate,
                          const std::optional<std::string>& eventPlace);

// "Contents" with its rule, and one row per song: title (2 lines at most), the start page, and the
// artist and key under it as the settings choose.
std::vector<PdfContent> buildContentsHeading(const BookFonts& fonts);
PdfContent buildContentsRow(const BookFonts& fonts, const BookEntryFields& entry, std::optional<int> startPage,
                            const settings::PrintSettings& book);
// "Index" with its rule, and one row per title with its start page.
std::vector<PdfContent> buildIndexHeading(const BookFonts& fonts);
PdfContent buildIndexRow(const BookFonts& fonts, const std::string& title, int startPage);
// Rows in one column, or two side by side (the first ceil(n / 2) on the left) when `twoColumns` and
// there are at least 2 rows.
std::vector<PdfContent> bookRowsInColumns(std::vector<PdfContent> rows, bool twoColumns);

}  // namespace qzv::printing
