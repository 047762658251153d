// Tests of song pages read back from PDF: title block, chords over syllables, footers, columns, side diagrams.
#include "printing/engine/song_pdf_engine.h"

#include <gtest/gtest.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <tuple>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <random>

#include "corpus/song_corpus.h"
#include "printing/compose/page_formats.h"
#include "printing/compose/song_painters.h"
#include "printing/engine/pdf_font_families.h"
#include "printing/pdf/pdf_fonts.h"
#include "printing/compose/tab_blocks.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

using namespace testing;
using settings::ChordDiagramPosition;

// The assets as the program finds them beside itself in the build tree, set before any font loads
// (loaded faces are kept for the life of the process).
[[maybe_unused]] const bool kAssetRootSet = (setPdfAssetRoot(QZV_DATA_DIR), true);

const chordpro::SectionLabels kSongLabels{"VERSE", "CHORUS", "PRE-CHORUS", "BRIDGE", "INTRO", "OUTRO", "TAB", "GRID"};

SongPdfRequest requestFor(std::string text, settings::PrintSettings print = {}) {
  SongPdfRequest r;
  r.text = std::move(text);
  r.pageFormat = pageFormatFor(print);
  r.print = std::move(print);
  return r;
}

std::string songPdf(SongPdfRequest request, int* pages = nullptr) {
  PdfDocument doc;
  SongPdfEngine(kSongLabels).appendSongTo(doc, std::move(request));
  if (pages) *pages = doc.pageCount();
  return doc.save();
}

const PdfWord* find(const std::vector<PdfWord>& words, std::string_view text, int page = 0) {
  for (const auto& w : words) {
    if (w.text == text && (page == 0 || w.page == page)) return &w;
  }
  return nullptr;
}

chords::ChordVoicing namedGuitar(std::string name, std::vector<int> frets) {
  chords::ChordVoicing v;
  v.id = name;
  v.chordId = name;
  v.tuningId = "guitar_standard";
  v.frets = std::move(frets);
  v.fingers.assign(v.frets.size(), 0);
  return v;
}

TEST(SongPdf, ASongReadsBackWithTitleChordsOverTheirSyllablesAndItsFooter) {
  settings::PrintSettings print;
  print.showHeaderFooter = true;
  print.headerText = "{title}";
  print.footerText = "Page {page} of {total}";
  auto request = requestFor(
      "{title: Morning Road}\n{artist: Ada Lane}\n{key: G}\n{capo: 2}\n{copyright: 2024 Lane Music}\n"
      "[G]Walk the [C]morning road\n{soc}\n[Em]Sing it out\n{eoc}\n",
      print);
  request.headerFooterValues = HeaderFooterValues{std::string("Morning Road"), std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt};
  request.untransposedKey = "A";
  const std::string bytes = songPdf(request);
  EXPECT_EQ(qpdfProblems(bytes), "");
  const std::string text = pdfTextOf(bytes);
  for (const char* want : {"Morning Road", "Ada Lane", "Key: G (original: A) / Capo 2", "© 2024 Lane Music", "CHORUS",
                           "Page 1 of 1"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(text.find("1 / 1"), std::string::npos) << "the footer names the page: no counter";
  const auto words = pdfWordsOf(bytes);
  const PdfWord* c = find(words, "C");
  const PdfWord* morning = find(words, "morning");
  ASSERT_TRUE(c && morning);
  EXPECT_NEAR(c->xMin, morning->xMin, 1.0);
  EXPECT_LT(c->yMax, morning->yMax);
  EXPECT_LT(morning->yMin - c->yMin, 30);
  for (const auto& font : pdfFontsOf(bytes)) EXPECT_TRUE(font.embedded && font.subset) << font.name;
}

TEST(SongPdf, AChordInsideAWordNeverSplitsTheWordAcrossLines) {
  settings::PrintSettings print;
  print.columnCount = 2;
  // Lead-ins of every length put the chorded word at each place of a wrapped line once.
  std::string text = "{title: Ward}\n";
  constexpr int kLines = 24;
  for (int i = 0; i < kLines; ++i) {
    for (int k = 0; k < i; ++k) text += "[C]la ";
    text += "In[Em]firmary end\n";
  }
  const std::string bytes = songPdf(requestFor(text, print));
  // The two halves are laid out apart: they must touch on one line (a reader that sees them as one
  // word reads it whole).
  const auto words = pdfWordsOf(bytes);
  int whole = 0;
  for (const auto& in : words) {
    whole += in.text == "Infirmary";
    if (in.text != "In") continue;
    const bool joined = std::any_of(words.begin(), words.end(), [&](const PdfWord& w) {
      return w.text == "firmary" && w.page == in.page && std::abs(w.yMin - in.yMin) < 1 && std::abs(w.xMin - in.xMax) < 1;
    });
    EXPECT_TRUE(joined) << "a word broken at its chord, page " << in.page << " at " << in.xMin << "," << in.yMin;
    whole += joined;
  }
  EXPECT_EQ(whole, kLines);
}

// An ABC block is a block of the author's own name: its lines print as they stand, in order, in the
// style of such blocks (a bracket in them opens a chord, as anywhere in a song).
TEST(SongPdf, AnAbcBlockPrintsItsLinesAsText) {
  const std::string bytes = songPdf(requestFor(
      "{title: Reel}\n[G]Before\n{start_of_abc}\nX:1\nT:Morning Reel\nK:D\n|:DFA dAF|GBd:|\n{end_of_abc}\n[D]After\n"));
  const std::string text = pdfTextOf(bytes);
  std::size_t at = 0;
  for (const char* line : {"Before", "X:1", "T:Morning Reel", "K:D", "|:DFA dAF|GBd:|", "After"}) {
    const std::size_t next = text.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << " in\n" << text;
    at = next;
  }
}

TEST(SongPdf, ATabBlockPrintsInTheShippedMonospacedFaceWithItsColumnsAligned) {
  const std::string bytes = songPdf(requestFor(
      "{title: Tab}\n{sot}\ne|--0--3--|\nB|-----1--|\nG|2-------|\n{eot}\n"));
  bool mono = false;
  for (const auto& font : pdfFontsOf(bytes)) {
    if (font.name.find("SourceCodePro") != std::string::npos) mono = mono || font.embedded;
  }
  EXPECT_TRUE(mono) << "no embedded Source Code Pro face";
  // Equal-length lines of a monospaced face end at the same x.
  const auto words = pdfWordsOf(bytes);
  const PdfWord* e = find(words, "e|--0--3--|");
  const PdfWord* b = find(words, "B|-----1--|");
  const PdfWord* g = find(words, "G|2-------|");
  ASSERT_TRUE(e && b && g);
  EXPECT_NEAR(e->xMax, b->xMax, 0.5);
  EXPECT_NEAR(e->xMax, g->xMax, 0.5);
}

// Source Code Pro ships its upright weights only: its italics are those files leaning (the same
// embedded face), not the built-in face of another family standing in for missing files.
TEST(SongPdf, AnItalicTabInAFamilyWithoutItalicFilesPrintsItsUprightFaceLeaning) {
  const PdfFontFamily family =
      loadPdfFontFamily(findPdfFontChoice(settings::builtInPdfFontChoices(), std::string("Source Code Pro")));
  for (const PdfFontRef* face : {&family.italic, &family.boldItalic}) {
    EXPECT_FALSE((*face)->substituted);
    EXPECT_TRUE((*face)->slanted);
  }
  EXPECT_EQ(family.boldItalic->familyName, family.bold->familyName);
  EXPECT_FALSE(family.bold->slanted);

  struct Printed {
    std::vector<PdfFontRow> fonts;
    double lean = 0;  // how far right the bars' tops are of their feet, in points
  };
  const auto print = [](bool bold, bool italic) {
    chordpro::DisplaySettings display;
    display.tabStyle.bold = bold;
    display.tabStyle.italic = italic;
    auto request = requestFor("{title: Tab}\n{sot}\n| | | | | | | |\n{eot}\n");
    request.display = std::make_shared<chordpro::DisplaySettings>(display);
    const std::string bytes = songPdf(std::move(request));
    Printed out{pdfFontsOf(bytes)};
    double top = 1e9, bottom = 0, left = 1e9, right = 0;
    for (const auto& w : pdfWordsOf(bytes)) {
      if (w.text != "|") continue;
      top = std::min(top, w.yMin), bottom = std::max(bottom, w.yMax);
      left = std::min(left, w.xMin), right = std::max(right, w.xMax);
    }
    EXPECT_LT(left, right) << "no bars read back";
    // The page drawn at 4 px a point; the mean x of the ink in the band's top and bottom quarters.
    constexpr double kScale = 4;
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, nullptr);
    PopplerPage* page = poppler_document_get_page(document, 0);
    const int x0 = static_cast<int>((left - 4) * kScale), y0 = static_cast<int>(top * kScale);
    const int width = static_cast<int>((right - left + 8) * kScale), height = static_cast<int>((bottom - top) * kScale);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, -x0, -y0);
    cairo_scale(cr, kScale, kScale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    const auto inkX = [&](int fromRow, int toRow) {
      const unsigned char* pixels = cairo_image_surface_get_data(image);
      const int stride = cairo_image_surface_get_stride(image);
      double sum = 0;
      int count = 0;
      for (int y = fromRow; y < toRow; ++y) {
        for (int x = 0; x < width; ++x) {
          if (pixels[y * stride + x * 4 + 1] < 128) sum += x, ++count;
        }
      }
      return count ? sum / count : -1;
    };
    out.lean = (inkX(0, height / 4) - inkX(height * 3 / 4, height)) / kScale;
    cairo_surface_destroy(image);
    g_object_unref(page);
    g_object_unref(document);
    g_bytes_unref(data);
    return out;
  };
  const auto has = [](const Printed& p, std::string_view name) {
    return std::any_of(p.fonts.begin(), p.fonts.end(), [&](const PdfFontRow& f) {
      return f.embedded && f.name.find(name) != std::string::npos;
    });
  };
  const Printed upright = print(true, false), italic = print(false, true), boldItalic = print(true, true);
  EXPECT_TRUE(has(italic, "SourceCodePro-Regular"));
  EXPECT_TRUE(has(boldItalic, "SourceCodePro-Bold"));
  EXPECT_FALSE(has(boldItalic, "SourceCodePro-Regular"));
  EXPECT_NEAR(upright.lean, 0, 0.2);
  EXPECT_GT(italic.lean, 1.0);
  EXPECT_GT(boldItalic.lean, 1.0);
}

// The font (size and name) of the first character of `text` where it first stands on the pages,
// as Poppler reads them; size 0 when no page holds it.
struct PrintedFont {
  double size = 0;
  std::string name;
};
PrintedFont printedFontOf(const std::string& bytes, std::string_view text) {
  PrintedFont font;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, nullptr);
  for (int p = 0; document && font.size == 0 && p < poppler_document_get_n_pages(document); ++p) {
    PopplerPage* page = poppler_document_get_page(document, p);
    char* raw = poppler_page_get_text(page);
    const std::string all = raw ? raw : "";
    if (const std::size_t found = all.find(text); found != std::string::npos) {
      const long at = g_utf8_pointer_to_offset(all.c_str(), all.c_str() + found);
      GList* attributes = poppler_page_get_text_attributes(page);
      for (GList* a = attributes; a; a = a->next) {
        const auto* attribute = static_cast<PopplerTextAttributes*>(a->data);
        if (attribute->start_index <= at && at <= attribute->end_index) {
          font = {attribute->font_size, attribute->font_name ? attribute->font_name : ""};
        }
      }
      poppler_page_free_text_attributes(attributes);
    }
    g_free(raw);
    g_object_unref(page);
  }
  if (document) g_object_unref(document);
  g_bytes_unref(data);
  return font;
}
double fontSizeOf(const std::string& bytes, std::string_view text) { return printedFontOf(bytes, text).size; }

// Whether the first page, drawn, has a line of ink across the word a little above it (a frame).
bool framedOnFirstPage(const std::string& bytes, const PdfWord& word) {
  constexpr double kScale = 3;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, nullptr);
  PopplerPage* page = poppler_document_get_page(document, 0);
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w * kScale), static_cast<int>(h * kScale));
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, kScale, kScale);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  bool framed = false;
  const int x0 = static_cast<int>(word.xMin * kScale), x1 = static_cast<int>(word.xMax * kScale);
  for (int y = static_cast<int>((word.yMin - 5) * kScale); !framed && y < static_cast<int>(word.yMin * kScale); ++y) {
    int ink = 0;
    for (int x = x0; x < x1; ++x) ink += pixels[y * stride + x * 4 + 1] < 200;
    framed = ink > (x1 - x0) * 0.9;
  }
  cairo_surface_destroy(image);
  g_object_unref(page);
  g_object_unref(document);
  g_bytes_unref(data);
  return framed;
}

// The three comment directives print as comments, not as lyrics: in the comment style's 14 points
// (the verse's 16), in the italic face only for {comment_italic}, and {comment_box} in its frame.
TEST(SongPdf, CommentsPrintInTheCommentStyle) {
  const std::string bytes = songPdf(requestFor(
      "{title: Notes}\n{comment: Plain note}\n[G]Sung words\n{comment_italic: Slanted note}\n{comment_box: Boxed note}\n"
      "{soc}\n[C]Chorus words\n{c: Chorus note}\n{eoc}\n"));
  const auto words = pdfWordsOf(bytes);
  const PrintedFont lyric = printedFontOf(bytes, "Sung words");
  EXPECT_NEAR(lyric.size, 16, 0.01);
  struct Case {
    const char* text;
    bool italic, boxed;
  };
  for (const Case& c : {Case{"Plain note", false, false}, Case{"Slanted note", true, false}, Case{"Boxed note", false, true},
                        Case{"Chorus note", false, false}}) {
    SCOPED_TRACE(c.text);
    const PrintedFont font = printedFontOf(bytes, c.text);
    EXPECT_NEAR(font.size, 14, 0.01);
    EXPECT_EQ(font.name.find("Italic") != std::string::npos, c.italic) << font.name;
    const std::string first(std::string_view(c.text).substr(0, std::string_view(c.text).find(' ')));
    const PdfWord* word = find(words, first);
    ASSERT_TRUE(word);
    EXPECT_EQ(framedOnFirstPage(bytes, *word), c.boxed);
  }
  EXPECT_FALSE(framedOnFirstPage(bytes, *find(words, "Sung")));
}

std::string tabOf(const std::vector<std::string>& strings) {
  std::string text = "{sot}\n";
  for (const auto& s : strings) text += s + "\n";
  return text + "{eot}\n";
}

std::string tabString(std::string_view name, int bars, std::string_view bar = "--3--5--|") {
  std::string line = std::string(name) + "|";
  for (int i = 0; i < bars; ++i) line += bar;
  return line;
}

// A tab is read down its strings: in two columns every line of a block takes the one size at
// which its longest line fits the column (the short strings are not left larger), so the
// characters of all strings stand in the same columns.
TEST(SongPdf, ATabBlockTakesOneSizeThatFitsItsLongestLine) {
  settings::PrintSettings print;
  print.columnCount = 2;
  const std::vector<std::string> strings{tabString("e", 3), tabString("B", 3), tabString("G", 4),
                                         tabString("D", 3), tabString("A", 3), tabString("E", 4) + "--0--0--|"};
  const std::string bytes = songPdf(requestFor("{title: Riff}\n[G]Sing a line\n" + tabOf(strings), print));
  const auto words = pdfWordsOf(bytes);
  const PdfInfo info = pdfInfoOf(bytes);
  const double column = (info.width - 60 - 16) / 2;
  std::vector<double> sizes, advances;
  for (const auto& string : strings) {
    const PdfWord* w = find(words, string);
    ASSERT_TRUE(w) << string << " is not one line:\n" << pdfTextOf(bytes);
    sizes.push_back(fontSizeOf(bytes, string));
    advances.push_back((w->xMax - w->xMin) / static_cast<double>(string.size()));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(strings[i]);
    EXPECT_NEAR(sizes[i], sizes.back(), 0.01);
    EXPECT_NEAR(advances[i], advances.back(), 0.01);
  }
  // Smaller than the tab style's 13 points, just so much that the longest string fills its column.
  EXPECT_LT(sizes.back(), 13);
  EXPECT_GE(sizes.back(), kSmallestTabSize);
  const double longest = advances.back() * static_cast<double>(strings.back().size());
  EXPECT_LE(longest, column + 0.5);
  EXPECT_GE(longest, column * 0.97);
}

// A tab too long to fit its column even at the smallest tab size is wrapped as a whole: each staff
// is cut at the same bar line of all its strings and its parts follow one another, all at one
// size of at least that smallest size, each within its column; the short song stays on one page.
TEST(SongPdf, ATabTooLongForItsColumnWrapsAsAWholeAtOneSize) {
  settings::PrintSettings print;
  print.columnCount = 2;
  std::vector<std::string> strings;
  for (const char* name : {"e", "B", "G", "D", "A", "E"}) strings.push_back(tabString(name, 12));
  int pages = 0;
  const std::string bytes = songPdf(requestFor("{title: Riff}\n[G]Sing a line\n" + tabOf(strings), print), &pages);
  EXPECT_EQ(pages, 1);
  const auto words = pdfWordsOf(bytes);
  const PdfInfo info = pdfInfoOf(bytes);
  const double column = (info.width - 60 - 16) / 2;
  // The parts in print order: the first part of every string, then the second, and so on. Put
  // together again (a part after the first repeats the bar line it starts with), they are the strings.
  std::vector<const PdfWord*> parts;
  for (const PdfWord& w : words) {
    if (w.text.find("--") != std::string::npos) parts.push_back(&w);
  }
  const auto place = [&](const PdfWord* w) { return std::tuple(w->page, w->xMin > info.width / 2, w->yMin); };
  std::sort(parts.begin(), parts.end(), [&](const PdfWord* a, const PdfWord* b) { return place(a) < place(b); });
  ASSERT_EQ(parts.size() % strings.size(), 0u) << pdfTextOf(bytes);
  std::vector<std::string> joined(strings.size());
  std::vector<std::vector<double>> starts(strings.size());
  std::vector<double> sizes;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PdfWord& w = *parts[i];
    const std::size_t k = i % strings.size();
    joined[k] += starts[k].empty() ? w.text : w.text.substr(1);
    starts[k].push_back(w.xMin);
    EXPECT_LE(w.xMax - w.xMin, column + 1) << w.text;
    EXPECT_TRUE(w.text.ends_with("|")) << w.text << " is not cut at a bar line";
    sizes.push_back(fontSizeOf(bytes, w.text));
  }
  for (std::size_t k = 0; k < strings.size(); ++k) {
    EXPECT_EQ(joined[k], strings[k]) << pdfTextOf(bytes);
    EXPECT_GE(starts[k].size(), 2u) << strings[k];
    // Every part of every string starts at the same place as the first string's parts.
    ASSERT_EQ(starts[k].size(), starts[0].size());
    for (std::size_t p = 0; p < starts[k].size(); ++p) EXPECT_NEAR(starts[k][p], starts[0][p], 0.5);
  }
  ASSERT_FALSE(sizes.empty());
  for (const double size : sizes) EXPECT_NEAR(size, sizes.front(), 0.01);
  EXPECT_GE(sizes.front(), kSmallestTabSize - 0.01);
}

TEST(SongPdf, ColumnsKeepEveryLineEvenWhenTheTextIsTallerThanItsEstimate) {
  settings::PrintSettings print;
  print.columnCount = 2;
  std::string text = "{title: Long}\n";
  // CJK characters are about twice as wide as the estimate assumes: the planned columns overflow.
  for (int i = 0; i < 60; ++i) {
    text += "[C]Mark" + std::to_string(i) + " ";
    for (int k = 0; k < 24; ++k) text += "歌声";
    text += "\n";
  }
  int pages = 0;
  const std::string bytes = songPdf(requestFor(text, print), &pages);
  EXPECT_EQ(qpdfProblems(bytes), "");
  EXPECT_GT(pages, 1);
  const auto words = pdfWordsOf(bytes);
  for (int i = 0; i < 60; ++i) {
    const std::string mark = "Mark" + std::to_string(i);
    const bool found = std::any_of(words.begin(), words.end(), [&](const PdfWord& w) { return w.text.rfind(mark, 0) == 0 && (w.text.size() == mark.size() || !std::isdigit(static_cast<unsigned char>(w.text[mark.size()]))); });
    EXPECT_TRUE(found) << mark;
  }
  const PdfInfo info = pdfInfoOf(bytes);
  for (const auto& w : words) {
    EXPECT_LT(w.yMax, info.height - 20) << w.text << " on page " << w.page;
  }
  EXPECT_NE(pdfTextOf(bytes).find("歌声"), std::string::npos);
}

// Songs as songbooks hold them, in two columns: the plan by the estimated heights ran long and
// spilled a song that fits one page onto a second, both left part empty, and a song of two pages
// ended its first page's columns a third short. No song takes a page more than its lines fill, and
// every page but the last is filled down to its foot (what its columns hold, read back from the
// pages).
TEST(SongPdf, TwoColumnsTakeNoPageMoreThanTheLinesFill) {
  settings::PrintSettings print;
  print.columnCount = 2;
  const double room = pageFormatFor(print).height - 2 * 30;  // the song's page less its margins
  for (const auto& song : bench::songbookCorpus(40)) {
    int pages = 0;
    const std::string bytes = songPdf(requestFor(song.chordPro, print), &pages);
    if (pages < 2) continue;
    const PdfInfo info = pdfInfoOf(bytes);
    // Each column's extent on each page.
    std::vector<std::pair<double, double>> extent(2 * static_cast<std::size_t>(pages), {1e9, 0});
    for (const auto& w : pdfWordsOf(bytes)) {
      auto& e = extent[2 * static_cast<std::size_t>(w.page - 1) + ((w.xMin + w.xMax) / 2 > info.width / 2 ? 1 : 0)];
      e = {std::min(e.first, w.yMin), std::max(e.second, w.yMax)};
    }
    double filled = 0;
    for (const auto& [top, bottom] : extent) filled += std::max(0.0, bottom - top);
    EXPECT_GT(filled, 0.8 * (pages - 1) * 2 * room) << song.title << ": " << pages << " pages";
    // A column may end a block early (the next did not fit), not both a sixth of the page short.
    for (int page = 1; page < pages; ++page) {
      const auto at = 2 * static_cast<std::size_t>(page - 1);
      const double bottoms = extent[at].second + extent[at + 1].second;
      EXPECT_GT(bottoms / 2, 30 + 0.8 * room) << song.title << ": page " << page << " of " << pages
                                              << ", its columns end at " << extent[at].second << " and "
                                              << extent[at + 1].second << " of " << info.height;
    }
  }
}

TEST(SongPdf, HostileInputPrintsWithoutCrashing) {
  std::mt19937 random(29);
  std::string bytes(3000, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string inputs[] = {
      "[" + std::string(30, 'A') + "]long chord\n{define: " + std::string(30, 'B') + " base-fret 1 frets 0 2}\n",
      "{" + std::string(500, 'd') + ": value}\nline\n",
      "{chord: Q base-fret 9 frets 1 2}\n{chord: W base-fret 1 frets 9 9 9 9 9 9 9 9}\n",
      bytes,
      "",
  };
  settings::PrintSettings print;
  print.chordDiagramPosition = ChordDiagramPosition::topOfLine;
  for (const auto& text : inputs) {
    for (int columns : {1, 3}) {
      print.columnCount = columns;
      std::string pdf;
      EXPECT_NO_THROW(pdf = songPdf(requestFor(text, print)));
      EXPECT_EQ(qpdfProblems(pdf), "");
    }
  }
}

TEST(SongPdf, SideDiagramsOnTheFirstPageWidenTheMarginOfEveryPage) {
  settings::PrintSettings print;
  print.chordDiagramPosition = ChordDiagramPosition::leftOfFirstPage;
  auto request = requestFor("", print);
  for (int i = 0; i < 80; ++i) request.text += "[G]Line" + std::to_string(i) + " [C]goes [D]on\n";
  request.voicingsByName = {{"G", namedGuitar("G", {3, 2, 0, 0, 0, 3})},
                            {"C", namedGuitar("C", {-1, 3, 2, 0, 1, 0})},
                            {"D", namedGuitar("D", {-1, -1, 0, 2, 3, 2})}};
  int pages = 0;
  const std::string bytes = songPdf(request, &pages);
  ASSERT_GE(pages, 2);
  const auto words = pdfWordsOf(bytes);
  const PdfWord* line0 = find(words, "Line0", 1);
  const PdfWord* lineOnPage2 = nullptr;
  for (const auto& w : words) {
    if (w.page == 2 && w.text.rfind("Line", 0) == 0) {
      lineOnPage2 = &w;
      break;
    }
  }
  ASSERT_TRUE(line0 && lineOnPage2);
  EXPECT_GT(line0->xMin, 60);  // 30 points of margin and the diagram band
  EXPECT_NEAR(lineOnPage2->xMin, line0->xMin, 1);
  // Diagram names stand in the band on the first page only.
  auto namesLeftOfText = [&](int page) {
    return std::count_if(words.begin(), words.end(), [&](const PdfWord& w) {
      return w.page == page && w.xMax < line0->xMin - 5 && (w.text == "G" || w.text == "C" || w.text == "D");
    });
  };
  EXPECT_EQ(namesLeftOfText(1), 3);
  EXPECT_EQ(namesLeftOfText(2), 0);
}

TEST(SongPdf, AMissingFamilyFallsBackToTheDefaultAndWithoutOneTheSongFails) {
  chordpro::DisplaySettings display;
  display.verseStyle.fontFamily = "No Such Family";
  auto request = requestFor("Words\n");
  request.display = std::make_shared<chordpro::DisplaySettings>(display);
  const std::string bytes = songPdf(request);
  bool noto = false;
  for (const auto& f : pdfFontsOf(bytes)) noto |= f.name.find("NotoSans-Regular") != std::string::npos;
  EXPECT_TRUE(noto);

  SongLayoutContext empty;
  empty.fonts = std::make_shared<PdfFontCache>();
  try {
    empty.loadedFontFamily(std::string("Lato"));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No font loaded for family=Lato and no fallback");
  }
}

// The colour of a style: the ink colour whenever the output is monochrome; else the style's own ARGB
// colour, each channel over 255 (alpha from the top byte); else the painter's default.
TEST(SongLayoutContextColor, MonochromeInkElseTheStyleColourElseTheDefault) {
  const PdfColor ink = SongLayoutContext::ink();
  EXPECT_EQ(ink, PdfColor::rgb(0x1E, 0x20, 0x1C));
  const PdfColor grey = PdfColor::rgb(97, 97, 97);
  struct Case {
    bool monochrome;
    std::optional<chordpro::ArgbColor> color;
    std::optional<PdfColor> fallback;
    std::optional<PdfColor> expected;
  };
  const Case cases[] = {
      {true, 0xFFFF0000u, std::nullopt, ink},
      {true, std::nullopt, SongLayoutContext::accent(), ink},
      {true, std::nullopt, std::nullopt, ink},
      {false, 0xFFFF0000u, grey, PdfColor{1, 0, 0, 1}},
      {false, 0x80336699u, std::nullopt, PdfColor{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 128 / 255.0}},
      {false, 0x00000000u, grey, PdfColor{0, 0, 0, 0}},
      {false, std::nullopt, grey, grey},
      {false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SongLayoutContext ctx;
    ctx.in.print.printMonochrome = c.monochrome;
    EXPECT_EQ(ctx.resolveStyleColor(c.color, c.fallback), c.expected)
        << c.monochrome << " " << (c.color ? *c.color : 0u);
  }
}

// The first page rendered by Poppler as RGB pixels.
std::vector<std::array<int, 3>> pagePixels(const std::string& bytes) {
  const std::string pdf = writeTempPdf(bytes);
  const std::string out = pdf + ".page";
  if (std::system(("pdftoppm -r 40 -f 1 -l 1 -singlefile '" + pdf + "' '" + out + "'").c_str()) != 0) return {};
  std::ifstream in(out + ".ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<std::array<int, 3>> px(static_cast<std::size_t>(w) * h);
  for (auto& p : px)
    for (int& c : p) c = in.get();
  std::filesystem::remove(out + ".ppm");
  return px;
}

// Coloured chord symbols and a red chorus print in the ink colour alone when monochrome.
TEST(SongPdf, MonochromeOutputHasNoColouredInk) {
  chordpro::DisplaySettings display;
  display.chorusStyle.color = 0xFFE53935u;
  const std::string text = "{title: Colours}\n[G]Green [C]chords here\n{soc}\n[D]Red chorus words\n{eoc}\n";
  auto chromatic = [&](bool monochrome) {
    settings::PrintSettings print;
    print.printMonochrome = monochrome;
    auto request = requestFor(text, print);
    request.display = std::make_shared<chordpro::DisplaySettings>(display);
    int n = 0;
    for (const auto& p : pagePixels(songPdf(request)))
      n += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 48;
    return n;
  };
  EXPECT_GT(chromatic(false), 0);
  EXPECT_EQ(chromatic(true), 0);
}

TEST(SongTitleBlock, LinesFollowTheSwitches) {
  settings::PrintSettings print;
  chordpro::SongHeaderMeta meta;
  meta.key = "A";
  meta.capo = "x";
  meta.album = "Roads";
  meta.copyright = "©2020 Me";
  auto texts = [&](const std::optional<std::string>& original) {
    std::vector<std::string> out;
    for (const auto& l : titleBlockLines(meta, original, chordpro::ChordNotation::western, print)) out.push_back(l.text);
    return out;
  };
  EXPECT_EQ(texts("A"), (std::vector<std::string>{"Key: A", "Roads", "©2020 Me"}));
  EXPECT_EQ(texts(""), (std::vector<std::string>{"Key: A", "Roads", "©2020 Me"}));
  meta.key.reset();
  meta.capo = "3";
  meta.duration = "3:10";
  meta.copyright = "(c) 2024";
  EXPECT_EQ(texts(std::nullopt), (std::vector<std::string>{"Capo: 3", "Roads  •  Duration: 3:10", "© (c) 2024"}));
  print.showKeyCapo = print.showMeta = print.showTitle = print.showArtist = false;
  EXPECT_TRUE(texts(std::nullopt).empty());
}

// The one-node chord-over-lyric piece against the nodes it stands for: the same sizes to the last
// bit at every width (a narrow one makes the texts wrap) and the same pixels once painted.
TEST(ChordLyricPiece, LaysOutAndPaintsAsTheNestedBoxesItStandsFor) {
  PdfTextStyle style;
  style.font = builtInPdfFont();
  style.size = 11;
  PdfTextStyle chordStyle = style;
  chordStyle.color = PdfColor::rgb(77, 139, 111);
  struct Case {
    const char* name;
    std::optional<std::string> chord;  // none: the line shows no chords
    bool chordShown;
    double chordPad;
    std::optional<double> gap;
    std::optional<std::string> lyric;
  };
  const Case cases[] = {
      {"chord over lyric", "Am7", true, 0, 2.5, "wandering"},
      {"chord kept with the next syllable", "G", true, 5.5, 2.5, "Wan"},
      {"chord only", "D/F#", true, 0, std::nullopt, std::nullopt},
      {"lyric under a chordless row", "x", false, 0, 2.5, "home"},
      {"lyric without chords", std::nullopt, true, 0, std::nullopt, "the river runs"},
      {"nothing", std::nullopt, true, 0, std::nullopt, std::nullopt},
  };
  const double row = 13.2, drop = 0.85, rightPad = 7.25;
  PdfLayoutContext layout;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChordLyricPiece piece;
    std::vector<PdfContent> column;
    if (c.chord) {
      piece.chord = pdfText(*c.chord, chordStyle);
      piece.chordShown = c.chordShown;
      piece.chordRow = row;
      piece.chordPad = c.chordPad;
      piece.gap = c.gap;
      PdfContent cell = pdfText(*c.chord, chordStyle);
      column.push_back(pdfBox(std::nullopt, row, c.chordShown ? pdfPadding({0, 0, c.chordPad, 0}, cell) : pdfInvisible(cell)));
      if (c.gap) column.push_back(pdfBox(0.0, *c.gap));
    }
    if (c.lyric) {
      piece.lyric = pdfText(*c.lyric, style);
      column.push_back(pdfShifted(pdfText(*c.lyric, style), 0, drop));
    }
    piece.drop = drop;
    piece.rightPad = rightPad;
    const PdfContent one = pdfChordLyricPiece(piece);
    const PdfContent nested = pdfPadding({0, 0, rightPad, 0}, pdfColumn(std::move(column)));
    for (const double width : {kUnbounded, 300.0, 18.0}) {
      const PdfSize a = one->layout(layout, width), b = nested->layout(layout, width);
      EXPECT_EQ(a.width, b.width) << width;
      EXPECT_EQ(a.height, b.height) << width;
      auto pixels = [](const PdfContent& node) {
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 90);
        cairo_t* cr = cairo_create(image);
        cairo_scale(cr, 2, 2);
        node->paint(cr, 3.5, 4.25);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        const auto* data = cairo_image_surface_get_data(image);
        std::string bytes(reinterpret_cast<const char*>(data), cairo_image_surface_get_stride(image) * 90);
        cairo_surface_destroy(image);
        return bytes;
      };
      const std::string painted = pixels(one);
      EXPECT_EQ(painted, pixels(nested)) << width;
      if (c.lyric || (c.chord && c.chordShown)) EXPECT_NE(painted, std::string(painted.size(), '\0')) << width;
    }
  }
}

}  // namespace
}  // namespace qzv::printing
