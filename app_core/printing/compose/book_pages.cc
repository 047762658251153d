// Book order, page plan, cover, contents and index pages of a song book.
#include "printing/compose/book_pages.h"

#include <algorithm>
#include <numeric>

#include "chordpro/text_util.h"
#include "printing/compose/print_colors.h"

namespace qzv::printing {

using settings::TamberloOrder;

namespace {


// Works out the order and page numbers of a song book and builds the content of its cover,
// contents and index. orderBookEntries yields positions into the entries rather than moved
// entries, and planBookPages turns page counts into start pages, the numbers that the contents and
// index rows print. The build functions return content values and keep no state; they take their
// text styles from BookFonts. This helper folds ASCII letters only, so accented letters keep their
// case when titles and artists are compared.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<std::size_t> orderBookEntries(const std::vector<BookEntryFields>& entries, TamberloOrder order) {
  std::vector<std::size_t> index(entries.size());
  std::iota(index.begin(), index.end(), 0);
  // Set-list order is the order of the entries themselves, so the untouched positions 0, 1, 2 and
  // so on are the answer.
  if (order == TamberloOrder::setlist) return index;
  // Every case must give a pair of strings, hence the empty second part for plain title order. An
  // entry without an artist or key sorts as empty text, ahead of those that have one. The musical
  // key is compared with its case kept.
  auto key = [&](std::size_t i) {
    const auto& e = entries[i];
    switch (order) {
      case TamberloOrder::alphabeticalByArtist: return std::make_pair(lower(e.artist.value_or("")), lower(e.title));
      case TamberloOrder::groupedByKey: return std::make_pair(e.key.value_or(""), lower(e.title));
      default: return std::make_pair(lower(e.title), std::string());
    }
  };
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return index;
}

// `next` is the page of the whole document where the next song would begin, while start pages are
// counted without the front pages. With the even rule, 2 front pages and counts 2, 1, 2, the songs
// start at 1, 4 and 6, with blanks before the second and third, and the total is 7.
BookPagePlan planBookPages(bool evenRule, int frontPages, const std::vector<int>& pageCounts) {
  BookPagePlan plan;
  int next = frontPages + 1;
  for (std::size_t j = 0; j < pageCounts.size(); ++j) {
    // Evenness is judged on the document page, not on the printed number: with 1 front page, a
    // song on document page 4 is numbered 3.
    const bool blank = j > 0 && evenRule && next % 2 == 1;
    plan.blankBefore.push_back(blank);
    plan.startPages.push_back(next + (blank ? 1 : 0) - frontPages);
    next += pageCounts[j] + (blank ? 1 : 0);
  }
  // `next` is one past the last page, so the front pages and that one are taken off; without songs
  // the total is 0.
  plan.total = next - frontPages - 1;
  return plan;
}

PdfTextStyle BookFonts::style(bool bold, bool italic, double size, std::optional<PdfColor> color) const {
  PdfTextStyle s;
  s.font = base.face(bold, italic);
  s.fallback = fallback;
  s.size = size;
  s.color = color;
  return s;
}

PdfContent buildCoverPage(const BookFonts& fonts, const std::string& title, const std::string& subtitle, bool eventInfo,
                          const std::optional<std::string>& eventDate, const std::optional<std::string>& eventPlace) {
  std::vector<PdfContent> lines{pdfText(title, fonts.style(true, false, 32), PdfAlign::center)};
  if (!subtitle.empty()) {
    lines.push_back(pdfBox(0.0, 16.0));
    lines.push_back(pdfText(subtitle, fonts.style(false, true, 18, PdfColor::rgb(97, 97, 97)), PdfAlign::center));
  }
  // The rule is drawn whenever event info is wanted, even if neither date nor place follows it.
  if (eventInfo) {
    lines.push_back(pdfBox(0.0, 36.0));
    lines.push_back(pdfRule(0.5, kRuleGrey, 120.0));
    lines.push_back(pdfBox(0.0, 20.0));
    if (eventDate) lines.push_back(pdfText(*eventDate, fonts.style(false, false, 14), PdfAlign::center));
    // A place of blanks alone counts as absent, so it leaves no gap or empty line.
    if (eventPlace && !chordpro::trim(*eventPlace).empty()) {
      lines.push_back(pdfBox(0.0, 4.0));
      lines.push_back(pdfText(chordpro::trim(*eventPlace), fonts.style(false, false, 14, PdfColor::rgb(97, 97, 97)),
                              PdfAlign::center));
    }
  }
  return pdfPadding({36, 48, 36, 48}, pdfColumn(std::move(lines), PdfAlign::center));
}

std::vector<PdfContent> buildContentsHeading(const BookFonts& fonts) {
  return {pdfText("Contents", fonts.style(true, false, 22)), pdfBox(0.0, 4.0), pdfRule(0.5, kRuleGrey),
          pdfBox(0.0, 16.0)};
}

PdfContent buildContentsRow(const BookFonts& fonts, const BookEntryFields& entry, std::optional<int> startPage,
                            const settings::PrintSettings& book) {
  PdfTextStyle titleStyle = fonts.style(false, false, 12);
  titleStyle.maxLines = 2;
  // Without a start page the number cell stays in the row with empty text.
  std::vector<PdfContent> column{pdfRow({pdfExpanded(pdfText(entry.title, titleStyle)), pdfBox(12.0, 0.0),
                                         pdfText(startPage ? std::to_string(*startPage) : "", fonts.style(false, false, 12))},
                                        PdfAlign::end)};
  std::vector<std::string> second;
  if (book.tocShowArtist && entry.artist && !entry.artist->empty()) second.push_back(*entry.artist);
  if (book.tocShowKey && entry.key && !entry.key->empty()) second.push_back(*entry.key);
  if (!second.empty()) {
    // The separator appears only between two parts: artist and key give both with a dot between
    // them, a key alone stands by itself.
    column.push_back(pdfText(second.size() == 2 ? second[0] + "  •  " + second[1] : second[0],
                             fonts.style(false, true, 9, PdfColor::rgb(117, 117, 117))));
  }
  return pdfPadding({0, 3, 0, 3}, pdfColumn(std::move(column), PdfAlign::start));
}

std::vector<PdfContent> buildIndexHeading(const BookFonts& fonts) {
  return {pdfText("Index", fonts.style(true, false, 22)), pdfBox(0.0, 4.0), pdfRule(0.5, kRuleGrey), pdfBox(0.0, 12.0)};
}

PdfContent buildIndexRow(const BookFonts& fonts, const std::string& title, int startPage) {
  PdfTextStyle titleStyle = fonts.style(false, false, 11);
  titleStyle.maxLines = 1;
  return pdfPadding({0, 2, 0, 2}, pdfRow({pdfExpanded(pdfText(title, titleStyle)), pdfBox(8.0, 0.0),
                                          pdfText(std::to_string(startPage),
                                                  fonts.style(false, false, 11, PdfColor::rgb(97, 97, 97)))},
                                         PdfAlign::end));
}

// Reading order runs down the left column and then down the right. Five rows give left = 3 and the
// pairs 0 and 3, 1 and 4, then 2 beside an empty box.
std::vector<PdfContent> bookRowsInColumns(std::vector<PdfContent> rows, bool twoColumns) {
  if (!twoColumns || rows.size() < 2) return rows;
  // Row i of the left column beside row i of the right one, so that the pairs flow over pages.
  const std::size_t left = (rows.size() + 1) / 2;
  std::vector<PdfContent> out;
  for (std::size_t i = 0; i < left; ++i) {
    // With an odd count the last left row has no partner; the empty box holds the right half so
    // that the row keeps its column width.
    PdfContent right = i + left < rows.size() ? rows[i + left] : pdfBox(0.0, 0.0);
    out.push_back(pdfRow({pdfExpanded(pdfPadding({0, 0, 12, 0}, rows[i])), pdfExpanded(pdfPadding({12, 0, 0, 0}, right))}));
  }
  return out;
}

}  // namespace qzv::printing
