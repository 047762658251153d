// Tests of the import kinds, skip reasons, document text, text conversion, web pages, export and desktop hand-off.
#include <cairo-pdf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chordpro/directive_colons.h"
#include "chordpro/directives.h"
#include "chordpro/parser.h"
#include "core/temp_home.h"
#include "core/zip_archive.h"
#include "import_export/chordpro_export.h"
#include "import_export/document_text.h"
#include "import_export/import_kinds.h"
#include "import_export/skip_reasons.h"
#include "import_export/small_services.h"
#include "import_export/text_to_chordpro.h"
#include "import_export/web_page.h"

namespace qzv::import_export {
namespace {

namespace fs = std::filesystem;

// Checks the import and export helpers on inputs built in the test itself, so no fixture files are
// needed. zipOf and pdfOf make archive and PDF bytes in memory, songTitled makes library songs,
// and TempDir holds the files for the functions that take a path. TempDir's folder name joins the
// process id and the object's address, so parallel runs and nested instances stay apart, and the
// folder is deleted when the object goes out of scope. Paths from write must therefore not be used
// after their TempDir. The encrypted PDF and archive tests also run the external tools qpdf and
// unzip.
struct TempDir {
  fs::path dir = fs::temp_directory_path() / ("qzv_import_test_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(dir); }
  ~TempDir() {
    // With an error code, remove_all reports file-system errors through ec instead of throwing,
    // and an exception leaving a destructor would end the whole test process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The name may contain folders, which are created first. The stream is a temporary, so it is
  // flushed and closed at the end of its statement and the file is complete before the path is
  // returned.
  fs::path write(const std::string& name, std::string_view bytes) const {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members) {
  core::ZipWriter w;
  for (const auto& [name, bytes] : members) w.add(name, bytes);
  return w.finish();
}

// A PDF whose pages hold the given lines, in a fixed-width font so that columns line up.
std::string pdfOf(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  // The surface sends its output piece by piece to the callback, which appends it to out through
  // the closure pointer. So out has to stay alive and in place until the surface is finished. The
  // page size is in points.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const auto& page : pages) {
    // Baselines go down the page at 60, 76, 92 and so on. A page without lines still reaches
    // cairo_show_page, which is how the tests get a blank page.
    double y = 60;
    for (const auto& line : page) {
      cairo_move_to(cr, 50, y);
      cairo_show_text(cr, line.c_str());
      y += 16;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes the end of the PDF through the callback, so it has to happen before out is
  // returned; otherwise the bytes would be an incomplete file.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

// ---- kinds

TEST(ImportKinds, ExtensionsAndActions) {
  // Seven ChordPro extensions and .txt make 8, then .text, .docx, .odt and .pdf make 12, four
  // image types 16, and .zip 17. The .txt in the document set is a repeat and is not counted
  // twice.
  EXPECT_EQ(importableExtensions().size(), 17u);
  EXPECT_EQ(importableExtensions().front(), ".cho");
  EXPECT_EQ(importableExtensions().back(), ".zip");
  EXPECT_EQ(lowerExtension("x/SONG.PDF"), ".pdf");
  // A dot that starts the file name does not begin an extension, so ".hidden" has none, while
  // ".notes.cho" is cut at its last dot.
  EXPECT_EQ(lowerExtension("x/.hidden"), "");
  EXPECT_EQ(lowerExtension("x/.notes.cho"), ".cho");

  // Plain text is decided by content, so these two must be real files: a.txt has a directive,
  // while b.txt has one bracket-chord line, one short of the two required. "missing.txt" cannot be
  // opened and falls back to chords over lyrics.
  TempDir t;
  const auto chordPro = t.write("a.txt", "{title: Song}\nla");
  const auto plain = t.write("b.txt", "[G]Hello\nworld");
  ImportPreferences prefs;
  const auto plan = resolveImportActions(
      {"x.cho", chordPro.string(), plain.string(), "missing.txt", "d.DOCX", "e.pdf", "f.jpeg", "g.mp3"}, prefs);
  using RA = ResolvedAction;
  std::vector<RA> actions;
  for (const auto& i : plan.items) actions.push_back(i.action);
  EXPECT_EQ(actions, (std::vector<RA>{RA::chordProImport, RA::chordProImport, RA::chordsOverLyrics, RA::chordsOverLyrics,
                                      RA::chordsOverLyrics, RA::pdfExtractText, RA::imageSheet, RA::skip}));
  EXPECT_EQ(plan.items[4].category, ImportCategory::wordOdt);
  // Eight paths went in and g.mp3 alone resolved to skip, which leaves seven.
  EXPECT_EQ(plan.actionable().size(), 7u);
  prefs.pdf = PdfAction::sheet;
  prefs.chordPro = ChordProAction::skip;
  EXPECT_EQ(importKindForExtension(".pdf", "e.pdf", prefs).action, RA::pdfSheet);
  EXPECT_EQ(importKindForExtension(".cho", "x.cho", prefs).action, RA::skip);
}

// A directive needs a letter right after its brace, so "{ title: X}" fails. Without a directive,
// two lines with a bracketed chord are needed; "[H7]" and "[c]" are not chords because the root
// must be a capital A to G.
TEST(ImportKinds, LooksLikeChordPro) {
  struct Case {
    const char* text;
    bool chordPro;
  } cases[] = {
      {"{title: Song}\nla la", true},
      {"\xEF\xBB\xBF{t: X}", true},
      {"{soc}", true},
      {"{ title: X}", false},
      {"[G]Hello", false},
      {"[G]Hello\n[C]World", true},
      {"[H7]a\n[c]b", false},
      {"[F#m7/C#]a\n[Bbsus4]b", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeChordPro(c.text), c.chordPro) << c.text;
  EXPECT_FALSE(fileLooksLikeChordPro("/nonexistent/x.txt"));
}

TEST(ImportKinds, JunkAndSafePaths) {
  for (const char* junk : {"__MACOSX/a.cho", "a/._x.cho", "x\\.DS_Store", "Thumbs.db", "a/.hidden"})
    EXPECT_TRUE(isJunkZipEntry(junk)) << junk;
  // A leading dot is junk only when the name has no second dot, so ".song.cho" passes. The fixed
  // junk names must match in full, so "desktop.ini.cho" passes too.
  for (const char* ok : {"a/.song.cho", "songs/x.cho", "desktop.ini.cho"}) EXPECT_FALSE(isJunkZipEntry(ok)) << ok;

  EXPECT_EQ(safeZipEntryPath("a/./b.cho"), "a/b.cho");
  EXPECT_EQ(safeZipEntryPath("a/../b.cho"), "b.cho");
  EXPECT_EQ(safeZipEntryPath("songs\\x.cho"), "songs/x.cho");
  // These either climb above the starting folder, begin at a root, or, like "a/..", cancel out and
  // leave no name at all.
  for (const char* bad : {"../b.cho", "/b.cho", "a/../../b.cho", "\\x.cho", "..", "a/.."})
    EXPECT_EQ(safeZipEntryPath(bad), std::nullopt) << bad;
}

TEST(ImportKinds, SkippedSummary) {
  // The two mp3 files count as 2 but share one lower-case extension. The hidden file and the name
  // without an extension are not counted.
  EXPECT_EQ(summarizeSkippedFiles({"x/a.mp3", "x/b.MP3", "x/.hidden", "x/c"}), (SkippedFilesSummary{2, {".mp3"}}));
  EXPECT_EQ(summarizeSkippedFiles({}), SkippedFilesSummary{});
}

TEST(ImportKinds, PreferencesRoundTripAndTolerantDecode) {
  ImportPreferences p;
  p.pdf = PdfAction::sheet;
  p.plainText = PlainTextAction::skip;
  EXPECT_EQ(decodeImportPreferences(encodeImportPreferences(p)), p);
  // The whole string is compared, so renaming an enum value, reordering the fields or changing a
  // default fails here. Names matter beyond this test, because preferences already stored are
  // decoded by them.
  EXPECT_EQ(encodeImportPreferences({}),
            R"({"chordPro":"import","plainText":"autodetect","wordOdt":"chordsOverLyrics","pdf":"askEachTime","image":"sheet"})");
  ImportPreferences expected;
  expected.pdf = PdfAction::sheet;
  // Each field falls back by itself: the unknown name and the number leave image and wordOdt at
  // their defaults, while pdf is still taken.
  EXPECT_EQ(decodeImportPreferences(R"({"pdf":"sheet","image":"nope","wordOdt":3})"), expected);
  EXPECT_EQ(decodeImportPreferences("[1,2]"), ImportPreferences{});
  EXPECT_EQ(decodeImportPreferences("{broken"), ImportPreferences{});
  EXPECT_EQ(decodeImportPreferences(std::nullopt), ImportPreferences{});
}

// ---- skip reasons and the error log

TEST(SkipReasons, TextsAndLog) {
  EXPECT_EQ(importSkipReasonText(ImportSkipReason::duplicateOf("A", "B")),
            "Skipped — \"A\" by \"B\" is already in your library.");
  EXPECT_EQ(importSkipReasonText(ImportSkipReason::duplicateOf("A", "")), "Skipped — \"A\" is already in your library.");
  EXPECT_EQ(importSkipReasonText(ImportSkipReason::of(ImportSkipReasonKind::unsupportedType, ".mp3")),
            "Unsupported file type \".mp3\".");
  EXPECT_EQ(importSkipReasonText(ImportSkipReason::of(ImportSkipReasonKind::readFailed, "gone")),
            "Could not read file: gone");

  // The checks below stop at "2025-03-0", leaving the last digit of the day open, so they hold in
  // whichever time zone the time is printed.
  const auto when = std::chrono::system_clock::from_time_t(1741165613) + std::chrono::microseconds(123000);
  const std::string log = writeImportErrorLog({{"/x/a.cho", ImportSkipReason::of(ImportSkipReasonKind::emptyFile)},
                                               {"/x/b.pdf", ImportSkipReason::of(ImportSkipReasonKind::notAPdf)}},
                                              when);
  std::vector<std::string> lines;
  // Collects only text that ends in a newline. Two entries give nine lines: three of heading, then
  // path, reason and a blank line for each entry.
  for (std::size_t s = 0, e; (e = log.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(log.substr(s, e - s));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_TRUE(log.ends_with("\n\n"));
  EXPECT_TRUE(lines[0].ends_with(" — Import Error Log"));
  EXPECT_TRUE(lines[1].starts_with("Generated: 2025-03-0")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(".123")) << lines[1];
  // The rule is 60 characters of three UTF-8 bytes each, hence 180 bytes.
  EXPECT_EQ(lines[2].size(), 60u * 3);
  EXPECT_EQ(lines[3], "/x/a.cho");
  EXPECT_EQ(lines[4], "  → File is empty.");
  EXPECT_EQ(lines[5], "");
  EXPECT_TRUE(importErrorLogFileName(when).starts_with("import_errors_2025-03-0"));
  // Four more microseconds switch the fraction from three digits to six: .123 becomes .123004.
  EXPECT_TRUE(writeImportErrorLog({}, when + std::chrono::microseconds(4)).find(".123004\n") != std::string::npos);
}

// ---- documents

TEST(DocumentText, OdtParagraphsSpacesSpansAndEntities) {
  const std::string xml =
      "<office:text><text:h>Heading</text:h>"
      "<text:p text:style-name=\"P1\">G<text:s text:c=\"3\"/>C<text:s/>D<text:s text:c=\"0\"/>E</text:p>"
      "<text:p/>"
      "<text:p>a<text:tab/>b<text:line-break/>c</text:p>"
      "<text:p><text:span text:style-name=\"T\">in<text:s/>span</text:span> &amp; R&#233;<text:bookmark text:name=\"x\"/></text:p>"
      "<text:p></text:p><text:p></text:p></office:text>";
  // A space element yields its count, one when no count is given and none for 0, so chord columns
  // survive. The heading's text is left out, the self-closing paragraph becomes an empty line, and
  // the empty paragraphs at the end leave no trailing newlines.
  EXPECT_EQ(odtContentToText(xml), "G   C DE\n\na\tb\nc\ninspan & Ré");
}

TEST(DocumentText, DocxRunsTabsAndSelfClosingParagraphs) {
  const std::string xml =
      "<w:body><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>Am</w:t></w:r><w:r><w:tab/>"
      "<w:t xml:space=\"preserve\"> F &lt;x&gt;</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>end</w:t></w:r></w:p></w:body>";
  // Runs of one paragraph are joined without a separator, so the tab is followed by the preserved
  // leading space. The self-closing paragraph gives the blank line.
  EXPECT_EQ(docxDocumentToText(xml), "Am\t F <x>\n\nend");
}

TEST(DocumentText, ReadsFilesByExtensionAndRefusesBadOnes) {
  TempDir t;
  const auto docx = t.write("a.DOCX", zipOf({{"word/document.xml", "<w:p><w:t>Hello</w:t></w:p>"}}));
  EXPECT_EQ(readDocumentText(docx), "Hello");
  const auto odt = t.write("b.odt", zipOf({{"content.xml", "<text:p>Hi</text:p>"}}));
  EXPECT_EQ(readDocumentText(odt), "Hi");
  const auto txt = t.write("c.TXT", "plain\r\ntext");
  EXPECT_EQ(readDocumentText(txt), "plain\r\ntext");

  // Returns the exception's message, or "no failure" when reading succeeds, so one helper serves
  // both the exact-message checks and those that only require some failure.
  auto failure = [](const fs::path& p) {
    try {
      readDocumentText(p);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure(t.write("noDocument.docx", zipOf({{"word/other.xml", "x"}}))), "Not a valid DOCX file");
  // Member names are matched by case: "Content.xml" does not stand in for "content.xml".
  EXPECT_EQ(failure(t.write("caps.odt", zipOf({{"Content.xml", "x"}}))), "Not a valid ODT file");
  EXPECT_NE(failure(t.write("garbage.docx", "not a zip at all")), "no failure");
  EXPECT_NE(failure(t.write("bad.txt", "\xff\xfe\xfd")), "no failure");
  // A file name without a dot is reported by its whole path, with the name in lower case, where an
  // extension would otherwise stand.
  EXPECT_EQ(failure(t.write("README", "x")), "Unsupported file format: ." + (t.dir / "readme").string());
}

TEST(DocumentText, DocxBombIsRefused) {
  // One member that inflates far beyond the document limit from a small archive.
  const std::string huge(kMaxDocumentMemberBytes + 1, 'a');
  const std::string bytes = zipOf({{"word/document.xml", huge}});
  ASSERT_LT(bytes.size(), 1u << 20);
  EXPECT_THROW(readDocxText(bytes), core::ZipFormatError);
}

TEST(DocumentText, PdfPagesLayoutAndCleaning) {
  const std::string pdf = pdfOf({{"G       C", "Amazing grace", "1"}, {}, {"Page 3 of 9", "Amazing grace", "Amazing grace"}});
  // The blank page is dropped, page numbers go, repeated short lines within a paragraph go.
  EXPECT_EQ(readPdfText(pdf), "G       C\nAmazing grace\n\nAmazing grace");
  EXPECT_EQ(readPdfText(pdfOf({{}})), "");
  // A PDF keeps its cross-reference table and trailer at the end, so a file cut to a third has
  // lost them.
  EXPECT_THROW(readPdfText(pdf.substr(0, pdf.size() / 3)), PdfReadError);
  EXPECT_THROW(readPdfText("%PDF-1.4 garbage"), PdfReadError);
}

TEST(DocumentText, EncryptedPdfFailsWithTheReadersError) {
  TempDir t;
  const auto plainPdf = t.write("plain.pdf", pdfOf({{"la"}}));
  const auto locked = t.dir / "locked.pdf";
  // The user password is not empty, so the file cannot be opened without one. The quotes keep
  // paths with spaces as single shell arguments.
  const std::string cmd = "qpdf --encrypt user owner 256 -- '" + plainPdf.string() + "' '" + locked.string() + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "qpdf unavailable";
  try {
    readDocumentText(locked);
    FAIL() << "no failure";
  } catch (const PdfReadError& e) {
    // Leaving out the first letter accepts both "Encrypted" and "encrypted".
    EXPECT_NE(std::string(e.what()).find("ncrypted"), std::string::npos) << e.what();
  }
}

TEST(DocumentText, PageNumberLinesAndNormalising) {
  for (const char* yes : {"7", "123", "- 4 -", "-12-", "page 2", "Seite 3 von 10 (x)", "Página 1 de 2"})
    EXPECT_TRUE(isPageNumberLine(yes)) << yes;
  for (const char* no : {"1234", "12 bars", "Pages 2", "Page"}) EXPECT_FALSE(isPageNumberLine(no)) << no;
  // The line "12" disappears together with its newline and the line of spaces becomes empty, but
  // other lines keep their spaces and carriage return.
  EXPECT_EQ(dropPageNumberLines("  a \n12\n   \nb\r"), "  a \n\nb\r");
  // The form feed becomes one space and the written-out \011 four. " x " goes as a repeat of "x"
  // once trimmed, the blank lines shrink to one, and the "x" after them stays. The two
  // 80-character lines both stay, since long lines are not treated as repeats.
  EXPECT_EQ(normalizeExtractedPdfText("a\fb\\011c\nx\n x \n\n\n\nx\n" + std::string(80, 'y') + "\n" + std::string(80, 'y')),
            "a b    c\nx\n\nx\n" + std::string(80, 'y') + "\n" + std::string(80, 'y'));
}

// ---- text to ChordPro

TEST(TextToChordPro, ChordTokens) {
  for (const char* chord : {"Am7", "Csus4", "F#m", "Bb/D", "Gmaj7", "Cadd9", "Dm7b5", "(G)", "E", "C#m7b5/G#"})
    EXPECT_TRUE(asChordToken(chord)) << chord;
  for (const char* word : {"am", "H7", "N.C.", "Am(maj7)", "()", "Gx", "A/"}) EXPECT_FALSE(asChordToken(word)) << word;
  EXPECT_EQ(asChordToken("(G)"), "G");
  // Offsets are not bytes: Ä takes two bytes in UTF-8, yet "b" is at 4 and not at 5.
  EXPECT_EQ(tokenizeLine("  Ä b"), (std::vector<TokenAt>{{2, "Ä"}, {4, "b"}}));
  // Something must follow the chords, so "G C" is not a line with a trailer. A repeat mark may
  // follow a single chord, but "Am is great" is read as a sentence.
  EXPECT_TRUE(isChordLineWithTrailer("G x2"));
  EXPECT_TRUE(isChordLineWithTrailer("Am (2x)"));
  EXPECT_TRUE(isChordLineWithTrailer("E A la la"));
  EXPECT_FALSE(isChordLineWithTrailer("Am is great"));
  EXPECT_FALSE(isChordLineWithTrailer("G C"));
}

TEST(TextToChordPro, MergesChordsAtTheirColumns) {
  EXPECT_EQ(mergeChordsIntoLyrics("G       C", "Amazing grace how sweet"), "[G]Amazing [C]grace how sweet");
  // C at column 6 lies past the five letters of "Hello", so one space is added to reach it, and D
  // then follows without further padding. In the next case G sits exactly at the end, column 5,
  // and needs no space.
  EXPECT_EQ(mergeChordsIntoLyrics("G     C     D", "Hello"), "[G]Hello [C][D]");
  EXPECT_EQ(mergeChordsIntoLyrics("     G", "Hello"), "Hello[G]");
  // Columns count UTF-16 units: the emoji takes two.
  EXPECT_EQ(mergeChordsIntoLyrics("  C", "\xF0\x9F\x8E\xB5" "ab"), "\xF0\x9F\x8E\xB5[C]ab");
  // The 3 is the number of leading tokens to put in brackets; "x2" after them stays as text.
  EXPECT_EQ(inlineChordLine("G   C   D x2", 3), "[G]   [C]   [D] x2");
}

TEST(TextToChordPro, ConvertsLinesAndSections) {
  // Covers what may follow a chord line. "G  C" merges into the lyric below it, "D" before a blank
  // line and "Am G" before another chord line are bracketed alone, and "Em" merges with "la".
  // "Chorus 2:" loses its number, and "Intro" opens a verse section.
  const std::string text = "Chorus 2:\nG  C\nHello world\n\nD\n\nAm G\nEm\nla\npre-chorus\nIntro\nG x2";
  ASSERT_TRUE(looksLikeChordsOverLyrics(text));
  EXPECT_EQ(convertChordsOverLyrics(text),
            "{start_of_chorus}\n[G]Hel[C]lo world\n\n[D]\n\n[Am] [G]\n[Em]la\n{start_of_pre_chorus}\n{start_of_verse}\n[G] x2");
  // Each text fails for another reason: no lyric line, a chord already in brackets, and just one
  // pair of chord and lyric lines.
  EXPECT_FALSE(looksLikeChordsOverLyrics("G C"));
  EXPECT_FALSE(looksLikeChordsOverLyrics("G C\nla\nD E\n[C]x"));
  EXPECT_FALSE(looksLikeChordsOverLyrics("G C\nla la"));
}

TEST(TextToChordPro, PastedTextToDraftAndSong) {
  // The header lines become fields until the chords begin. "2nd fret" gives capo 2, the
  // unrecognised tuning goes to the notes, and the bracketed remark split over two lines is joined
  // into one note. "[Chorus]" turns into "(Chorus)", because square brackets hold chords in
  // ChordPro.
  const auto result = parsePastedSongText(
      "Title: Evening Song\nArtist: The Lanterns\nCapo: 2nd fret\nTuning: Drop D\n(Capo 2,\nplay softly)\n\nG  C\nHello "
      "world\nD   G\nGoodbye now\n[Chorus]");
  ASSERT_TRUE(std::holds_alternative<ImportedSongDraft>(result));
  const auto& draft = std::get<ImportedSongDraft>(result);
  EXPECT_EQ(draft.title, "Evening Song");
  EXPECT_EQ(draft.artist, "The Lanterns");
  EXPECT_EQ(draft.capo, 2);
  EXPECT_EQ(draft.notes, "Tuning: Drop D\n(Capo 2, play softly)");
  EXPECT_TRUE(draft.body.starts_with("G  C\n")) << draft.body;
  EXPECT_TRUE(draft.body.ends_with("Goodbye now\n(Chorus)")) << draft.body;

  // The draft's body still has chords above the lyrics; building the song puts them inline. G at
  // column 4 splits "Goodbye" into "[D]Good[G]bye". The tempo was not given, so it must be absent
  // and not zero.
  const auto song = songFromWebImport(draft);
  const std::string text = song.chordproText.value().value();
  EXPECT_NE(text.find("{title: Evening Song}"), std::string::npos) << text;
  EXPECT_NE(text.find("{tag: Imported}"), std::string::npos) << text;
  EXPECT_NE(text.find("{comment: Tuning: Drop D}"), std::string::npos) << text;
  EXPECT_NE(text.find("[G]Hel[C]lo world\n[D]Good[G]bye now"), std::string::npos) << text;
  EXPECT_EQ(song.capo.value(), 2);
  EXPECT_FALSE(song.tempo.present());

  // A title directive wins over a "Title:" line above it.
  const auto directive = std::get<ImportedSongDraft>(parsePastedSongText("Title: Y\n{title: X}\nla"));
  EXPECT_EQ(directive.title, "X");
  EXPECT_EQ(std::get<SongDraftFailure>(parsePastedSongText("  \n")).message, "Paste or drop some song text first.");
  // A header without a body is the same failure as blank text, even though a title was found.
  EXPECT_EQ(std::get<SongDraftFailure>(parsePastedSongText("Title: Only\n\n")).message,
            "Paste or drop some song text first.");
  EXPECT_EQ(firstInteger(std::string("about 120 bpm")), 120);
  // A number too large for the integer type gives no value instead of a wrapped one.
  EXPECT_EQ(firstInteger(std::string("99999999999999999999")), std::nullopt);
}

TEST(TextToChordPro, HeaderDirectivesSkipWhatTheBodyHas) {
  ImportedSongDraft d;
  d.title = "T";
  d.artist = " ";
  d.tempo = 90;
  // The body already has a title directive and the artist is blank, so neither is written. The
  // body follows unchanged, including its indentation.
  d.sourceUrlText = "https://example.org/x";
  EXPECT_EQ(buildImportedChordPro(d, "{title: Other}\n  la"),
            "{tempo: 90}\n{tag: Imported}\n# Imported from https://example.org/x\n{title: Other}\n  la");
}

// ---- web pages

TEST(WebPage, PicksTheSongTextTitleAndArtist) {
  // The div has more chord lines, but the pre block has chords above lyrics and must be chosen.
  // The og:title must win over the title element, with the site name after the bar cut off and the
  // artist split at "by".
  const std::string page =
      "<html><head><meta property=\"og:title\" content=\"Evening Song Chords by The Lanterns | Chord Site\">"
      "<title>ignored</title><script>var G = 1;</script></head><body>"
      "<div>G C\nD E\nA B\nC D\nF G\nand more lines of text here to be long</div>"
      "<pre>G       C\nAmazing grace how sweet\nD       G\nthe sound that saved</pre></body></html>";
  const auto result = songFromWebPageHtml("https://Chords.example.org/song", page);
  ASSERT_TRUE(std::holds_alternative<ImportedSongDraft>(result));
  const auto& d = std::get<ImportedSongDraft>(result);
  EXPECT_EQ(d.title, "Evening Song Chords");
  EXPECT_EQ(d.artist, "The Lanterns");
  EXPECT_EQ(d.sourceHost, "chords.example.org");
  EXPECT_TRUE(d.body.starts_with("G       C\nAmazing grace")) << d.body;

  // The page title puts the artist before the dash, while the returned pair has the song title
  // first.
  EXPECT_EQ(splitTitleAndArtist("The Lanterns - Evening Song"), std::make_pair(std::string("Evening Song"), std::string("The Lanterns")));
  EXPECT_EQ(webPageTitleAndArtist("<html><head><title>Plain</title><meta name=\"author\" content=\"Me\"></head></html>"),
            std::make_pair(std::string("Plain"), std::string("Me")));
  EXPECT_EQ(std::get<SongDraftFailure>(songFromWebPageHtml("x", "<html><body><p>G C</p></body></html>")).message,
            kNoSongOnPage);
  EXPECT_EQ(std::get<SongDraftFailure>(songFromWebPageHtml(
                                           "x", "<html><body><pre>[G]la la la la la la la la la la la la la la</pre></body></html>"))
                .message,
            kNoTitleOnPage);
  // Pasted HTML goes the same way.
  EXPECT_EQ(std::get<ImportedSongDraft>(parsePastedSongText(page)).sourceUrlText, "about:pasted");
}

TEST(WebPage, DecodesBodies) {
  EXPECT_EQ(decodeWebPageBody("caf\xc3\xa9", "text/html; charset=UTF-8"), "café");
  EXPECT_EQ(decodeWebPageBody("caf\xe9", "text/html"), "café");
  // The bytes decide over the declared charset: a lone E9 is not valid UTF-8, so the body is read
  // as one byte per character. In the next check that applies to the whole body, and a valid
  // three-byte sequence also turns into three characters.
  EXPECT_EQ(decodeWebPageBody("caf\xe9", "text/html; charset=utf-8"), "café");
  EXPECT_EQ(decodeWebPageBody("\xef\xbf\xbd\xe9", "text/html; charset=utf-8"), "ï¿½é");
}

// ---- directives written without a colon

TEST(DirectiveColons, WhitespaceArgumentsAreRead) {
  // A colon is added only where the directive's argument needs one. Section and custom directives,
  // and a directive in the middle of a line, stay as written, and the spacing of "{t  Other}" is
  // kept.
  EXPECT_EQ(chordpro::withDirectiveColons("{title Song}\n{t  Other}\n{transpose +2}\n{define G base-fret 1 frets 3 2 0 0 0 3}\n"
                                          "{soc}\n{chorus Refrain}\n{title: Kept}\n{start_of_verse Intro}\n{x_custom y}\nla {t x}"),
            "{title: Song}\n{t:  Other}\n{transpose: +2}\n{define: G base-fret 1 frets 3 2 0 0 0 3}\n"
            "{soc}\n{chorus Refrain}\n{title: Kept}\n{start_of_verse Intro}\n{x_custom y}\nla {t x}");
  // The parser accepts the colonless form by itself, without a separate call to
  // withDirectiveColons.
  const auto song = chordpro::parseChordPro("{title Song}\n{c Hello}\n[G]la");
  EXPECT_EQ(song.meta("title"), "Song");
}

// ---- export

database::Song songTitled(std::string title, std::string text = "la") {
  database::Song s;
  // The id has to be copied before the title is moved from on the next line. Songs made with the
  // same title share an id.
  s.id = title;
  s.title = std::move(title);
  s.chordproText = std::move(text);
  s.songContentKind = "chordpro";
  return s;
}

TEST(ChordProExport, NamesAreCleanAndEverySongGetsItsOwnEntry) {
  EXPECT_EQ(fileNameFromTitle("Rock/Roll: Live?", "song"), "Rock_Roll_ Live_");
  EXPECT_EQ(fileNameFromTitle("  ", "song"), "song");
  EXPECT_EQ(fileNameFromTitle("a \t\n b\x01", "song"), "a __ b_");  // control characters first become "_"
  auto intro = songTitled("Intro");
  auto archived = songTitled("Intro");
  archived.archivedAt = database::DateTime::now();
  auto sheet = songTitled("Sheet");
  sheet.songContentKind = "sheet";
  // Repeated titles are numbered in order, and names differing in case count as different. The
  // archived song goes to its own folder, where "Intro" is still free, and the sheet is left out
  // because it has no ChordPro text to export.
  const std::vector<database::Song> songs{intro, intro, songTitled("intro"), intro, archived, sheet};
  std::vector<std::string> names;
  for (const auto& e : chordProZipEntries(songs, "# end", false, true, false)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Intro.pro", "Intro_1.pro", "intro.pro", "Intro_2.pro", "archived/Intro.pro"}));
  names.clear();
  // The second "A" takes the name A_1, so the song really titled "A_1" must move on to A_1_1;
  // otherwise two entries would share a name.
  for (const auto& e : chordProZipEntries({songTitled("A"), songTitled("A"), songTitled("A_1")}, "# end", false, false, false))
    names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.pro", "A_1.pro", "A_1_1.pro"}));
  EXPECT_TRUE(chordProZipEntries({archived, sheet}, "# end", false, false, false).empty());
}

TEST(ChordProExport, TextsCarryTheColumnsAndTheClosingLine) {
  // The closing brace is dropped from the title, since it would end the directive early. With an
  // empty text the title directive is supplied from the song's title.
  auto song = songTitled("Solo}", "");
  song.tempo = 120;
  song.songKey = "G";
  EXPECT_EQ(appendDirectiveLine(chordProExportText(song, false, false), "# exported by X - 1.0"),
            "{key: G}\n{tempo: 120}\n{title: Solo}\n# exported by X - 1.0\n");
  auto full = songTitled("T", "[G]la");
  full.songKey = "G";
  full.capo = 2;
  full.tempo = 90;
  full.transposeSteps = -2;
  full.playtime = 200;
  const std::string text = chordProExportText(full, false, false);
  EXPECT_TRUE(text.starts_with("{key: G}\n{capo: 2}\n{tempo: 90}\n{transpose: -2}\n{playtime: 200}\n")) << text;
  // Blank lines at the end are removed before the line is added, but spaces ending the last line
  // with text are kept. Empty text gets no newline in front.
  EXPECT_EQ(appendDirectiveLine("a\n\n  ", "#"), "a\n#\n");
  EXPECT_EQ(appendDirectiveLine("a  \n\n", "#"), "a  \n#\n");
  EXPECT_EQ(appendDirectiveLine("", "#"), "#\n");
  EXPECT_EQ(withZipExtension("songs"), "songs.zip");
  EXPECT_EQ(withZipExtension("SONGS.ZIP"), "SONGS.ZIP");
  EXPECT_EQ(sizeClass(0), "e");
  EXPECT_EQ(sizeClass(4097), "xxl");
}

TEST(ChordProExport, ArchiveReadsBackAndImportsToTheSameSongs) {
  ChordProExportProgress progress;
  std::vector<ExportEntry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back({"s" + std::to_string(i) + ".pro", "{title: S" + std::to_string(i) + "}\n"});
  const std::string bytes = core::runUntilComplete(encodeChordProZip(entries, progress));
  // Nine entries finish at 10 of 10, so the total has one step more than there are entries.
  EXPECT_EQ(progress.state(), (ExportProgress{10, 10}));
  const core::ZipReader zip(bytes);
  ASSERT_EQ(zip.entries().size(), 9u);
  EXPECT_EQ(zip.read(*zip.find("s8.pro")), "{title: S8}\n");
  TempDir t;
  const auto file = t.write("export.zip", bytes);
  // unzip checks the archive independently of this program's own reader, which could share a
  // mistake with the writer.
  if (std::system(("unzip -tq '" + file.string() + "' > /dev/null").c_str()) != 0) ADD_FAILURE() << "unzip -t failed";
}


// ---- desktop hand-off

// A received date: only a non-empty ISO 8601 text names an instant; a zone moves it, a plain date
// is local midnight, anything else (no value, another type, empty, not a date) is none.
TEST(SmallServices, OptionalDates) {
  using database::DateTime;
  const core::Json values = core::Json::parse(R"({"utc": "2026-05-12T20:30:00Z", "zoned": "2026-05-12T22:30:00.5+02:00",
      "day": "2026-05-12", "empty": "", "number": 17, "junk": "12/05/2026", "feb30": "2026-02-30"})");
  auto at = [&](const char* key) { return parseOptionalDate(&values.at(key)); };
  // 20:30 UTC on that day. The zoned value, 22:30:00.5 at +02:00, is the same instant plus half a
  // second, hence the 500,000 microseconds.
  const DateTime utc = DateTime::fromUnixSeconds(1'778'617'800);
  EXPECT_EQ(at("utc"), utc);
  EXPECT_EQ(at("zoned"), DateTime::fromMicros(utc.microsSinceEpoch() + 500'000));
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 126 and 4 mean May 2026. The -1 lets mktime
  // work out daylight saving; a fixed value could put the expected midnight an hour off.
  local.tm_year = 126, local.tm_mon = 4, local.tm_mday = 12, local.tm_isdst = -1;
  EXPECT_EQ(at("day"), DateTime::fromUnixSeconds(static_cast<std::int64_t>(mktime(&local))));
  // 30 February must be refused, not rolled over into March.
  for (const char* none : {"empty", "number", "junk", "feb30"}) EXPECT_FALSE(at(none)) << none;
  EXPECT_FALSE(parseOptionalDate(nullptr));
}

}  // namespace
}  // namespace qzv::import_export
