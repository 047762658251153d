// Tests of song books: order and page plan as data, and a five-song book read back from its PDF.
#include "printing/engine/book_pdf.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "corpus/song_corpus.h"
#include "printing/compose/page_formats.h"
#include "printing/output/song_pdf_output.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

using settings::PrintSettings;
using settings::TamberloOrder;

TEST(BookPlan, OrderAndPlanFollowTheirRules) {
  const std::vector<BookEntryFields> entries{{"Zulu", std::string("abba"), std::string("a")},
                                             {"alpha", std::string("ABBA"), std::string("B")},
                                             {"Mike", std::nullopt, std::nullopt}};
  EXPECT_EQ(orderBookEntries(entries, TamberloOrder::setlist), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(orderBookEntries(entries, TamberloOrder::alphabeticalByTitle), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(orderBookEntries(entries, TamberloOrder::alphabeticalByArtist), (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(orderBookEntries(entries, TamberloOrder::groupedByKey), (std::vector<std::size_t>{2, 1, 0}));

  BookPagePlan plan = planBookPages(true, 2, {1, 2, 3});
  EXPECT_EQ(plan.startPages, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(plan.blankBefore, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(plan.total, 6);
  plan = planBookPages(true, 2, {1, 1, 2});
  EXPECT_EQ(plan.startPages, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(plan.blankBefore, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(plan.total, 5);
  plan = planBookPages(false, 1, {1, 2, 1});
  EXPECT_EQ(plan.startPages, (std::vector<int>{1, 2, 4}));
}

SetlistPrintEntry song(std::string id, std::string title, std::string artist, std::string key, int lines) {
  SetlistPrintEntry e;
  e.songId = e.entryId = std::move(id);
  e.title = title;
  e.artist = artist;
  e.key = key;
  e.chordProText = "{title: " + title + "}\n{key: " + key + "}\n";
  for (int i = 0; i < lines; ++i) e.chordProText += "[" + key + "]Sing " + title + " line [D]row" + std::to_string(i) + "\n";
  return e;
}

TEST(BookPdf, AFiveSongBookReadsBackWithContentsIndexAndPageNumbers) {
  BookPdfRequest request;
  request.entries = {song("e1", "Whistle", "Ana", "G", 10), song("e2", "Anchor", "Bo", "C", 40),
                     song("e3", "Meadow", "Cy", "D", 12), song("e4", "Beacon", "Di", "A", 8),
                     song("e5", "Lantern", "Ed", "E", 8)};
  request.header.title = "Summer Set";
  request.book.showHeaderFooter = true;
  request.book.footerText = "Page {page} of {total}";
  request.book.includeAlphabeticalIndex = true;
  request.book.songOrder = TamberloOrder::alphabeticalByTitle;
  request.pageFormat = pageFormatFor(request.book);
  SongPageMap map;
  request.onPageMap = [&](const SongPageMap& m) { map = m; };
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);

  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  // Anchor alone, laid out as in the book: its page count sets every later number.
  PdfDocument alone;
  SongPdfRequest anchor;
  anchor.text = request.entries[1].chordProText;
  anchor.print = request.book;
  anchor.pageFormat = request.pageFormat;
  SongPdfEngine(songPrintSectionLabels()).appendSongTo(alone, anchor);
  const int a = alone.pageCount();
  ASSERT_GE(a, 2);
  const auto info = testing::pdfInfoOf(bytes);
  EXPECT_NEAR(info.width, 595.28, 0.01);
  EXPECT_NEAR(info.height, 841.89, 0.01);
  // Cover, one contents page, Anchor and four one-page songs, one index page.
  EXPECT_EQ(info.pages, 2 + a + 4 + 1);
  EXPECT_EQ(map.at("e2"), 2);  // Anchor first: after cover and contents
  EXPECT_EQ(map.at("e4"), 2 + a);
  EXPECT_EQ(map.at("e1"), 2 + a + 3);
  const std::string contents = testing::pdfTextOf(bytes, 2);
  EXPECT_TRUE(std::regex_search(contents, std::regex("Anchor\\s+1\\b")) &&
              std::regex_search(contents, std::regex("Whistle\\s+" + std::to_string(a + 4) + "\\b")))
      << contents;
  const std::string total = std::to_string(a + 4);
  EXPECT_NE(testing::pdfTextOf(bytes, 4).find("Page 2 of " + total), std::string::npos);
  const std::string index = testing::pdfTextOf(bytes, info.pages);
  EXPECT_NE(index.find("Index"), std::string::npos);
  EXPECT_LT(index.find("Anchor"), index.find("Beacon")) << index;
  // Chords stand over their syllables.
  const auto words = testing::pdfWordsOf(bytes);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].text == "D" && words[i].page == 3) {
      const auto below = std::find_if(words.begin(), words.end(), [&](const testing::PdfWord& w) {
        return w.page == 3 && w.text.rfind("row", 0) == 0 && std::abs(w.xMin - words[i].xMin) < 1.0 && w.yMin > words[i].yMin;
      });
      EXPECT_NE(below, words.end());
      break;
    }
  }
  for (const auto& font : testing::pdfFontsOf(bytes)) EXPECT_TRUE(font.embedded) << font.name;
}

// With the book's defaults (contents on, header and footer off) the contents point at page
// numbers that every song page carries: its counter, and no header or footer text.
TEST(BookPdf, TheContentsPointAtNumbersThePagesCarry) {
  BookPdfRequest request;
  request.entries = {song("e1", "Whistle", "Ana", "G", 10), song("e2", "Anchor", "Bo", "C", 40),
                     song("e3", "Meadow", "Cy", "D", 12)};
  request.header.title = "Summer Set";
  request.book.footerText = "Footer {title}";
  ASSERT_TRUE(request.book.includeTableOfContents);
  ASSERT_FALSE(request.book.showHeaderFooter);
  request.pageFormat = pageFormatFor(request.book);
  SongPageMap map;
  request.onPageMap = [&](const SongPageMap& m) { map = m; };
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  const auto info = testing::pdfInfoOf(bytes);
  const int front = map.at("e1");  // the pages before the first song (the map counts from 0)
  const int total = info.pages - front;
  const std::string contents = testing::pdfTextOf(bytes, front);
  for (const auto& [entry, title] : {std::pair{"e1", "Whistle"}, {"e2", "Anchor"}, {"e3", "Meadow"}}) {
    const int number = map.at(entry) - front + 1;
    EXPECT_TRUE(std::regex_search(contents, std::regex(std::string(title) + "\\s+" + std::to_string(number) + "\\b")))
        << contents;
  }
  for (int page = front + 1; page <= info.pages; ++page) {
    const std::string text = testing::pdfTextOf(bytes, page);
    EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + std::to_string(page - front) + "\\s*/\\s*" +
                                                   std::to_string(total) + "\\b")))
        << "page " << page << ":\n" << text;
    EXPECT_EQ(text.find("Footer"), std::string::npos) << text;
  }
  // Without contents nothing is added.
  request.book.includeTableOfContents = false;
  const std::string plain = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  EXPECT_FALSE(std::regex_search(testing::pdfTextOf(plain, testing::pdfInfoOf(plain).pages), std::regex("\\d\\s*/\\s*\\d")));
}

TEST(BookPdf, EvenPagesBlankPagesAndSheetSongs) {
  BookPdfRequest request;
  SetlistPrintEntry sheet;
  sheet.entryId = "s";
  sheet.title = "";
  sheet.artist = "Someone";
  sheet.sheet = true;
  request.entries = {song("a", "One", "A", "G", 3), song("b", "Two", "B", "G", 3), sheet};
  request.book.evenPageRule = true;
  request.book.includeTableOfContents = false;
  request.pageFormat = pageFormatFor(request.book);
  SongPageMap map;
  request.onPageMap = [&](const SongPageMap& m) { map = m; };
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  // Cover (1), One at 2, a blank page, Two at 4, a blank, the sheet placeholder at 6.
  EXPECT_EQ(testing::pdfInfoOf(bytes).pages, 6);
  EXPECT_EQ(map.at("a"), 1);
  EXPECT_EQ(map.at("b"), 3);
  EXPECT_NE(testing::pdfTextOf(bytes, 6).find("(untitled)"), std::string::npos);

  BookPdfRequest empty;
  empty.pageFormat = pageFormatFor(empty.book);
  EXPECT_EQ(testing::pdfInfoOf(BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(empty)).pages, 1);
}

TEST(BookPdf, ACachedBuildKeepsSongLayoutsAndNumbersThemForTheNewBook) {
  BookPdfRequest request;
  request.entries = {song("e1", "Whistle", "Ana", "G", 60), song("e2", "Anchor", "Bo", "C", 8),
                     song("e3", "Meadow", "Cy", "D", 8)};
  request.book.showHeaderFooter = true;
  request.book.footerText = "Page {page} of {total}";
  request.book.includeTableOfContents = false;
  request.book.chordDiagramPosition = settings::ChordDiagramPosition::rightOfFirstPage;
  chords::ChordVoicing g;
  g.id = g.chordId = "G";
  g.tuningId = "guitar_standard";
  g.frets = {3, 2, 0, 0, 0, 3};
  g.fingers.assign(6, 0);
  request.entries[0].voicingsByName = {{"G", g}};
  request.pageFormat = pageFormatFor(request.book);
  const BookPdfBuilder builder{SongPdfEngine(songPrintSectionLabels())};
  auto cache = std::make_shared<BookLayoutCache>();
  const std::string first = builder.buildBookPdf(request, cache);
  // Without the cover every page moves one place; the cached songs are numbered and placed anew.
  request.book.includeCoverPage = false;
  const std::string cached = builder.buildBookPdf(request, cache);
  const std::string fresh = builder.buildBookPdf(request);
  const int pages = testing::pdfInfoOf(fresh).pages;
  ASSERT_EQ(testing::pdfInfoOf(cached).pages, pages);
  // A cache that keeps the layout of the first song only: the others kept their page counts and
  // are laid out again as they are written, into the same book.
  auto small = std::make_shared<BookLayoutCache>(1);
  request.book.includeCoverPage = true;
  EXPECT_EQ(testing::pdfInfoOf(builder.buildBookPdf(request, small)).pages, pages + 1);
  request.book.includeCoverPage = false;
  const std::string fromSmall = builder.buildBookPdf(request, small);
  ASSERT_EQ(testing::pdfInfoOf(fromSmall).pages, pages);
  for (int page = 1; page <= pages; ++page) EXPECT_EQ(testing::pdfTextOf(fromSmall, page), testing::pdfTextOf(fresh, page)) << page;
  ASSERT_EQ(testing::pdfInfoOf(first).pages, pages + 1);
  for (int page = 1; page <= pages; ++page) {
    EXPECT_EQ(testing::pdfTextOf(cached, page), testing::pdfTextOf(fresh, page)) << page;
    EXPECT_EQ(testing::pdfTextOf(cached, page), testing::pdfTextOf(first, page + 1)) << page;
  }
  // The first pages alone: the songs that start within them, numbered as in the whole book.
  auto prepared = builder.prepareBook(request);
  EXPECT_EQ(prepared->frontPages() + prepared->songPages(), pages);
  const std::string early = prepared->pdf(1);
  const int earlyPages = testing::pdfInfoOf(early).pages;
  EXPECT_LT(earlyPages, pages);
  for (int page = 1; page <= earlyPages; ++page) EXPECT_EQ(testing::pdfTextOf(early, page), testing::pdfTextOf(fresh, page));
  // Then the whole of the same book, twice (a whole book lets go of what its songs shaped once
  // written): each time the pages of the book built at once.
  for (int round = 0; round < 2; ++round) {
    const std::string whole = prepared->pdf();
    ASSERT_EQ(testing::pdfInfoOf(whole).pages, pages);
    for (int page = 1; page <= pages; ++page) {
      EXPECT_EQ(testing::pdfTextOf(whole, page), testing::pdfTextOf(fresh, page)) << round << ", page " << page;
    }
  }
}

TEST(BookPdf, ALargeBookIsOneDocumentWithEachFaceEmbeddedOnce) {
  BookPdfRequest request;
  for (int i = 1; i <= 40; ++i) {
    request.entries.push_back(song("e" + std::to_string(i), "Song " + std::to_string(i), "Ana", "G", 3));
  }
  request.header.title = "Big Set";
  request.book.showHeaderFooter = true;
  request.book.footerText = "Page {page} of {total}";
  request.book.includeAlphabeticalIndex = true;
  request.book.songOrder = TamberloOrder::setlist;
  request.pageFormat = pageFormatFor(request.book);
  SongPageMap map;
  request.onPageMap = [&](const SongPageMap& m) { map = m; };
  const BookPdfBuilder builder{SongPdfEngine(songPrintSectionLabels())};
  // Written once (the songs counted, then laid out again a few at a time as they are written) and
  // with a cache that keeps every song as it was laid out for counting.
  const std::string bytes = builder.buildBookPdf(request);
  const std::string again = builder.buildBookPdf(request, std::make_shared<BookLayoutCache>());
  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  const int pages = testing::pdfInfoOf(bytes).pages;
  EXPECT_EQ(pages, map.at("e40") + 2);  // the last song, then one index page
  for (int i : {1, 17, 33, 40}) {
    const std::string text = testing::pdfTextOf(bytes, map.at("e" + std::to_string(i)) + 1);
    EXPECT_NE(text.find("Song " + std::to_string(i)), std::string::npos) << i;
    EXPECT_NE(text.find("Page " + std::to_string(i) + " of 40"), std::string::npos) << text;
  }
  EXPECT_NE(testing::pdfTextOf(bytes, pages).find("Index"), std::string::npos);
  EXPECT_NE(testing::pdfTextOf(bytes, 1).find("Big Set"), std::string::npos);
  std::set<std::pair<std::string, std::string>> faces;  // name without the subset tag, type
  for (const auto& font : testing::pdfFontsOf(bytes)) {
    EXPECT_TRUE(font.embedded) << font.name;
    const auto tag = font.name.find('+');
    EXPECT_TRUE(faces.emplace(tag == std::string::npos ? font.name : font.name.substr(tag + 1), font.type).second)
        << font.name << " embedded twice";
  }
  ASSERT_EQ(testing::pdfInfoOf(again).pages, pages);
  EXPECT_EQ(testing::pdfTextOf(again), testing::pdfTextOf(bytes));

  // Saved, the book is written into a file as it is made: the same bytes (but the creation date),
  // the pages counted, moved over an earlier file from the user's cache folder and from another
  // file system, with the mode a PDF written in place gets. A book that cannot be written
  // fails rather than leave a short file.
  const auto undated = [](std::string pdf) {
    return std::regex_replace(pdf, std::regex(R"(/CreationDate \(D:[^)]*\))"), "/CreationDate ()");
  };
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto folder = std::filesystem::temp_directory_path() / ("book-save-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto target = folder / "Big Set.pdf";
  writePdfFile(folder / "in place.pdf", "%PDF");
  const auto inPlaceMode = std::filesystem::status(folder / "in place.pdf").permissions();
  const std::filesystem::path shm = "/dev/shm";  // memory, not the disk the target is on
  const bool otherFileSystem = ::access(shm.c_str(), W_OK) == 0;
  for (const std::filesystem::path& builtIn : {BuiltPdfFile::defaultFolder(), otherFileSystem ? shm : folder}) {
    std::ofstream(target) << "earlier file";
    std::filesystem::path built;
    {
      BuiltPdfFile file(builtIn);
      built = file.path();
      EXPECT_EQ(builder.writeBookPdf(request, file.path()), pages);
      file.moveTo(target);
    }
    const std::string where = builtIn.string();
    EXPECT_FALSE(std::filesystem::exists(built)) << where;
    EXPECT_EQ(undated(read(target)), undated(bytes)) << where;
    EXPECT_EQ(std::filesystem::status(target).permissions(), inPlaceMode) << where;
    EXPECT_FALSE(std::filesystem::exists(folder / "Big Set.pdf.tmp")) << where;
  }
  std::filesystem::path built;
  {
    BuiltPdfFile unused;
    built = unused.path();
    EXPECT_TRUE(std::filesystem::exists(built));
  }
  EXPECT_FALSE(std::filesystem::exists(built));  // a file never moved goes with its owner
  // Saved, a book lets go of its songs as they are written: it is written no further.
  const auto saved = builder.prepareBook(request);
  EXPECT_EQ(saved->pdfToFile(target), pages);
  EXPECT_EQ(undated(read(target)), undated(bytes));
  EXPECT_THROW(saved->pdf(), std::logic_error);
  EXPECT_THROW(saved->pdfToFile(target), std::logic_error);
  EXPECT_EQ(undated(read(target)), undated(bytes));
  EXPECT_ANY_THROW(builder.writeBookPdf(request, "/dev/full"));  // a device that keeps nothing
  EXPECT_ANY_THROW(builder.writeBookPdf(request, folder / "no such folder" / "book.pdf"));
  std::filesystem::remove_all(folder);

  // Laid out on as many threads as the cores allow (a thread for every byte of text), with and
  // without a cache, and saved: the same bytes as on one thread.
  const BookPdfBuilder threaded{SongPdfEngine(songPrintSectionLabels()), 1};
  EXPECT_EQ(undated(threaded.buildBookPdf(request)), undated(bytes));
  EXPECT_EQ(undated(threaded.buildBookPdf(request, std::make_shared<BookLayoutCache>())), undated(bytes));
}

// A book of songs as songbooks hold them (short and long, chord definitions, tabs, grids, comments,
// lyrics in other scripts, files of several songs), with a diagram for each chord it knows: a
// well-formed PDF in which each page's resources name every form once, though chord diagrams and
// grid cells recur on a page.
TEST(BookPdf, ABookOfSongsAsSongbooksHoldThemPassesQpdfsCheck) {
  VoicingsByName voicings;
  for (const auto& [name, frets] : std::vector<std::pair<std::string, std::vector<int>>>{
           {"G", {3, 2, 0, 0, 0, 3}},   {"C", {-1, 3, 2, 0, 1, 0}}, {"D", {-1, -1, 0, 2, 3, 2}}, {"Em", {0, 2, 2, 0, 0, 0}},
           {"Am", {-1, 0, 2, 2, 1, 0}}, {"F", {1, 3, 3, 2, 1, 1}},  {"A", {-1, 0, 2, 2, 2, 0}},  {"E", {0, 2, 2, 1, 0, 0}},
           {"Bm", {-1, 2, 4, 4, 3, 2}}, {"Dm", {-1, -1, 0, 2, 3, 1}}}) {
    auto& voicing = voicings[name];
    voicing.id = voicing.chordId = name;
    voicing.tuningId = "guitar_standard";
    voicing.frets = frets;
    voicing.fingers.assign(frets.size(), 0);
  }
  BookPdfRequest request;
  for (auto& s : bench::songbookCorpus(60)) {
    SetlistPrintEntry e;
    e.songId = e.entryId = s.id;
    e.title = s.title;
    if (!s.artist.empty()) e.artist = s.artist;
    if (!s.key.empty()) e.key = s.key;
    e.chordProText = std::move(s.chordPro);
    e.voicingsByName = voicings;
    request.entries.push_back(std::move(e));
  }
  request.header.title = "Songbook";
  request.book.showHeaderFooter = true;
  request.book.footerText = "Page {page} of {total}";
  request.book.includeAlphabeticalIndex = true;
  request.book.chordDiagramPosition = settings::ChordDiagramPosition::topOfSong;
  request.pageFormat = pageFormatFor(request.book);
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  EXPECT_GT(testing::pdfInfoOf(bytes).pages, 60);
}

// A small book of several faces (titles, chords, lyrics, comments) and scripts: qpdf finds it
// clean, every face is embedded, and the faces that stand in for another script are one font object
// each.
TEST(BookPdf, ABookInSeveralScriptsIsWellFormedWithOneFontObjectPerStandInFace) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  BookPdfRequest request;
  const std::vector<std::pair<std::string, std::string>> lyrics{
      {"Tokyo", "[C]夜の 海 [G]星 空\n[Am]春 の 雨\n"},
      {"Ganga", "[D]नमस्ते दुनिया [A]गंगा\n{comment: धीरे}\n"},
      {"Volga", "[Em]Ой то не [B7]вечер\n{comment: Медленно, mezzo}\n"},
      {"Fields", "[G]Fields of [C]gold, café — naïve\n{comment: Softly}\n"}};
  for (const auto& [title, body] : lyrics) {
    SetlistPrintEntry e;
    e.songId = e.entryId = title;
    e.title = title;
    e.chordProText = "{title: " + title + "}\n{subtitle: Trad.}\n" + body;
    request.entries.push_back(std::move(e));
  }
  request.header.title = "Scripts";
  request.book.showHeaderFooter = true;
  request.book.includeAlphabeticalIndex = true;
  request.pageFormat = pageFormatFor(request.book);
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  EXPECT_EQ(testing::qpdfProblems(bytes), "");
  std::map<std::string, int> objects;
  for (const auto& f : testing::pdfFontsOf(bytes)) {
    EXPECT_TRUE(f.embedded && f.subset) << f.name;
    ++objects[f.name.substr(f.name.find('+') + 1)];
  }
  EXPECT_GE(objects.size(), 4u);
  EXPECT_EQ(objects["DroidSansFallback"], 1);
  EXPECT_EQ(objects["NotoSansDevanagari-Regular"], 1);
  const std::string text = testing::pdfTextOf(bytes);
  for (const char* shown : {"夜の 海", "नमस्ते दुनिया", "Ой то не", "café — naïve"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
}

// In two columns a section's heading never stands alone at the foot of a column or page: it goes on
// with the first line under it. Songs of every length put the heading at every place of a column.
TEST(BookPdf, ASectionHeadingStaysWithItsFirstLineInTwoColumns) {
  for (int columns : {1, 2}) {
  SCOPED_TRACE(columns);
  BookPdfRequest request;
  request.book.columnCount = columns;
  request.book.includeCoverPage = false;
  request.book.includeTableOfContents = false;
  for (int n = 30; n <= 110; n += 1) {
    SetlistPrintEntry e;
    e.entryId = e.songId = "k" + std::to_string(n);
    e.title = "Keep " + std::to_string(n);
    e.chordProText = "{title: " + e.title + "}\n";
    for (int i = 0; i < n; ++i) e.chordProText += "[G]Walking the [C]line " + std::to_string(i) + "\n";
    e.chordProText += "{start_of_chorus: Head" + std::to_string(n) + "}\n[D]Refrain" + std::to_string(n) +
                      " comes [G]round\nand round again\n{end_of_chorus}\n";
    for (int i = 0; i < 6; ++i) e.chordProText += "[Em]After words " + std::to_string(i) + "\n";
    request.entries.push_back(std::move(e));
  }
  request.pageFormat = pageFormatFor(request.book);
  const std::string bytes = BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
  const double middle = testing::pdfInfoOf(bytes).width / 2;
  const auto words = testing::pdfWordsOf(bytes);
  auto at = [&](const std::string& text) {
    return std::find_if(words.begin(), words.end(), [&](const testing::PdfWord& w) { return w.text == text; });
  };
  for (int n = 30; n <= 110; n += 1) {
    const auto head = at("Head" + std::to_string(n));
    const auto line = at("Refrain" + std::to_string(n));
    ASSERT_NE(head, words.end()) << n;
    ASSERT_NE(line, words.end()) << n;
    EXPECT_EQ(head->page, line->page) << n;
    EXPECT_EQ(head->xMin < middle, line->xMin < middle) << n;
    EXPECT_LT(head->yMin, line->yMin) << n;
  }
  }
}

TEST(BookPdf, EntrySettingsAndTheColumnsDirective) {
  PrintSettings book;
  std::map<std::string, PrintSettings> own;
  PrintSettings two;
  two.columnCount = 2;
  own["x"] = two;
  SetlistPrintEntry x;
  x.entryId = "x";
  x.chordProText = "{columns: 1}\n";
  EXPECT_EQ(songPrintSettingsFor(book, own, x).columnCount, 2);
  SetlistPrintEntry y;
  y.entryId = "y";
  y.chordProText = "{columns: 7}\n";
  EXPECT_EQ(songPrintSettingsFor(book, own, y).columnCount, 4);
}

}  // namespace
}  // namespace qzv::printing
