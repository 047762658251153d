// The set-list list PDF, and the date, playtime and note texts it prints.
#include "printing/engine/setlist_list_pdf.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <memory>

#include "chordpro/text_util.h"
#include "printing/compose/book_pages.h"

namespace qzv::printing {

namespace {

std::string padTwoDigits(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

std::optional<std::string> trimmedText(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = chordpro::trim(*s);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

}  // namespace

std::string formatLocalDate(const LocalDate& date, const std::string& localeTag) {
  const std::string fallback = std::to_string(date.year) + "-" + padTwoDigits(date.month) + "-" + padTwoDigits(date.day);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(localeTag, status);
  if (U_FAILURE(status) || locale.isBogus()) return fallback;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return fallback;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMd"), status);
  icu::SimpleDateFormat format(pattern, locale, status);
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  if (U_FAILURE(status)) return fallback;
  calendar->clear();
  calendar->set(date.year, date.month - 1, date.day, 12, 0, 0);
  const UDate when = calendar->getTime(status);
  if (U_FAILURE(status)) return fallback;
  icu::UnicodeString out;
  format.format(when, out);
  std::string text;
  out.toUTF8String(text);
  return text.empty() ? fallback : text;
}

std::string formatPlaytime(int seconds) {
  seconds = std::max(0, seconds);
  return std::to_string(seconds / 60) + ":" + padTwoDigits(seconds % 60);
}

std::string stickyNoteText(const SetlistNote& note) {
  const auto title = trimmedText(note.title);
  const auto content = trimmedText(note.content);
  if (title && content) return *title + " — " + *content;
  return title.value_or(content.value_or(""));
}

std::string buildSetlistListPdf(const SetlistListInput& in) {
  const auto& s = in.settings;
  const double a = std::clamp(s.scale, 0.5, 2.0);
  const BookFonts fonts{loadBaseFontFamily(), {loadMonospaceFont(), loadEmojiFont()}};
  const PdfColor secondary = PdfColor::rgb(0x42, 0x42, 0x42), muted = PdfColor::rgb(0x61, 0x61, 0x61),
                 notes = PdfColor::rgb(0x75, 0x75, 0x75), rule = PdfColor::rgb(0xBD, 0xBD, 0xBD);
  const double indent = 32 * a;
  auto indented = [&](PdfContent c, double above = 0) { return pdfPadding({indent, above, 0, 0}, std::move(c)); };

  std::vector<std::string> info;
  if (s.showBandName) {
    if (auto band = trimmedText(in.bandName)) info.push_back(*band);
  }
  if (s.showEventDate && in.eventDate) info.push_back(formatLocalDate(*in.eventDate, in.localeTag));
  if (s.showEventLocation) {
    if (auto place = trimmedText(in.eventLocation)) info.push_back(*place);
  }
  std::string infoLine;
  for (const auto& part : info) infoLine += (infoLine.empty() ? "" : "   •   ") + part;

  std::vector<PdfContent> content{indented(pdfText(in.title, fonts.style(true, false, 22 * a)))};
  if (!infoLine.empty()) content.push_back(indented(pdfText(infoLine, fonts.style(false, false, 12 * a, secondary)), 4 * a));
  if (s.showDescription) {
    if (auto description = trimmedText(in.description)) {
      content.push_back(indented(pdfText(*description, fonts.style(false, true, 12 * a, muted)), 4 * a));
    }
  }
  if (s.showStickyNotes) {
    std::vector<std::string> texts;
    for (const auto& note : in.notes) {
      if (auto t = stickyNoteText(note); !t.empty()) texts.push_back(t);
    }
    if (!texts.empty()) content.push_back(pdfBox(0.0, 6 * a));
    for (const auto& t : texts) content.push_back(indented(pdfText("•  " + t, fonts.style(false, false, 11 * a, secondary)), 2 * a));
  }
  content.push_back(pdfBox(0.0, 10 * a));
  content.push_back(indented(pdfRule(0.5, rule)));
  content.push_back(pdfBox(0.0, 8 * a));

  for (const SetlistListRow& row : in.rows) {
    const bool bullet = s.positionStyle == settings::SetlistListPositionStyle::bullet;
    PdfContent marker = pdfBox(26 * a, std::nullopt,
                               pdfAlign(pdfText(bullet ? "•" : std::to_string(row.position) + ".", fonts.style(true, false, 13 * a)),
                                        bullet ? PdfAlign::center : PdfAlign::end));
    const auto artist = s.showArtist ? trimmedText(row.artist) : std::nullopt;
    std::vector<PdfContent> main;
    PdfTextStyle titleStyle = fonts.style(true, false, 13 * a);
    titleStyle.maxLines = 2;
    if (artist && !s.artistOnSecondLine) {
      // Title and artist in one text: the title's style with the artist after a dash.
      main.push_back(pdfWrap({pdfText(row.title, titleStyle),
                              pdfText("   —   " + *artist, fonts.style(false, true, 11 * a, muted))},
                             PdfAlign::end));
    } else {
      main.push_back(pdfText(row.title, titleStyle));
      if (artist) {
        PdfTextStyle artistStyle = fonts.style(false, true, 11 * a, muted);
        artistStyle.maxLines = 1;
        main.push_back(pdfText(*artist, artistStyle));
      }
    }
    std::vector<std::string> meta;
    if (s.showKey && !row.key.empty()) meta.push_back(row.key);
    if (s.showPlaytime && row.playtimeSeconds) meta.push_back(formatPlaytime(*row.playtimeSeconds));
    std::string metaText;
    for (const auto& m : meta) metaText += (metaText.empty() ? "" : "   ") + m;
    std::vector<PdfContent> line{marker, pdfBox(6 * a, 0.0), pdfExpanded(pdfColumn(std::move(main)))};
    if (!metaText.empty()) {
      line.push_back(pdfBox(12 * a, 0.0));
      line.push_back(pdfText(metaText, fonts.style(false, false, 11 * a, secondary)));
    }
    std::vector<PdfContent> block{pdfRow(std::move(line), PdfAlign::start)};
    std::vector<std::string> rowNotes;
    if (s.showElementNotes) {
      if (auto note = trimmedText(row.elementNote)) rowNotes.push_back(*note);
    }
    if (s.showStickyNotes) {
      for (const auto& note : row.stickyNotes) {
        if (auto t = stickyNoteText(note); !t.empty()) rowNotes.push_back(t);
      }
    }
    for (const auto& note : rowNotes) block.push_back(indented(pdfText(note, fonts.style(false, true, 9.5 * a, notes)), 2 * a));
    content.push_back(pdfPadding({0, 4 * a, 0, 4 * a}, pdfColumn(std::move(block))));
  }

  PdfFlowSection section;
  section.format = in.pageFormat;
  section.margins = {std::max(48 - 32 * a, 16.0), 56, 48, 56};
  const std::string title = in.title;
  section.header = [fonts, title, a, indent, notes](const PdfPageContext& page) -> PdfContent {
    if (page.pageNumber == 0) return nullptr;
    return pdfPadding({indent, 0, 0, 8 * a}, pdfText(title, fonts.style(true, false, 11 * a, notes)));
  };
  section.content = std::move(content);
  PdfDocument document;
  document.addSection(std::move(section));
  return document.save(in.title);
}

}  // namespace qzv::printing
