// Tests of the PDF layer, read back with Poppler and qpdf: flow, headers and footers, fallback faces, layout.
#include "printing/pdf/pdf_document.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>
#include <pango/pangocairo.h>
#include <poppler.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "printing/pdf/pdf_fonts.h"
#include "printing/pdf/pdf_forms.h"
#include "printing/pdf/pdf_gathered_text.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

using namespace testing;

const PdfPageFormat kA4{595.275590551181, 841.8897637795275, PdfInsets::all(56.69291338582677)};

PdfTextStyle lato(double size = 12) {
  PdfTextStyle style;
  style.font = loadAssetFont("assets/fonts/Lato/Lato-Regular.ttf");
  style.fallback = {loadAssetFont("assets/fonts/Noto_Sans_Mono/static/NotoSansMono-Regular.ttf"),
                    loadAssetFont("assets/fonts/noto/NotoEmoji-Regular.ttf"),
                    loadAssetFont("assets/fonts/droid/DroidSansFallbackFull.ttf")};
  style.size = size;
  return style;
}

// The families of a style as the layout nodes name them: its face, then its fallback faces.
std::string familiesOf(const PdfTextStyle& style) {
  std::string families = style.font->alias;
  for (const auto& f : style.fallback) families += "," + f->alias;
  return families;
}

// `text` laid out in `families` at 12 points as the layout nodes lay texts out, wrapped by words
// and characters at `width` points (-1: not wrapped).
PangoLayout* layoutIn(PdfLayoutContext& ctx, const std::string& families, std::string_view text, int width = -1) {
  PangoLayout* layout = pango_layout_new(ctx.pango());
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, families.c_str());
  pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, width < 0 ? -1 : width * PANGO_SCALE);
  return layout;
}

// The bytes of a one-page A4 PDF that `paint` draws, its texts gathered when `gathered`.
std::string onePagePdf(bool gathered, const std::function<void(cairo_t*)>& paint) {
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes, kA4.width, kA4.height);
  cairo_t* cr = cairo_create(surface);
  if (gathered) pdfGatherTexts(cr);
  paint(cr);
  pdfDrawGatheredTexts(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

TEST(PdfDocument, FlowingSectionBreaksIntoPagesWithHeadersAndFootersThatKnowTheTotal) {
  PdfDocument doc;
  PdfFlowSection section;
  section.format = kA4;
  section.margins = PdfInsets::all(40);
  section.header = [](const PdfPageContext&) { return pdfText("Running head", lato(11)); };
  section.footer = [](const PdfPageContext& page) {
    return pdfRow({pdfSpacer(), pdfText("Page " + std::to_string(page.pageNumber + 1) + " of " +
                                            std::to_string(page.pagesCount),
                                        lato(11))});
  };
  for (int i = 1; i <= 120; ++i) section.content.push_back(pdfText("Line" + std::to_string(i), lato(14)));
  doc.addSection(std::move(section));
  const int pages = doc.pageCount();
  ASSERT_GE(pages, 3);
  const std::string bytes = doc.save("Flow");

  EXPECT_EQ(qpdfProblems(bytes), "");
  const PdfInfo info = pdfInfoOf(bytes);
  EXPECT_EQ(info.pages, pages);
  EXPECT_NEAR(info.width, 595.28, 0.01);
  const auto words = pdfWordsOf(bytes);
  // Every line once, none under the footer or over the header.
  for (int i = 1; i <= 120; ++i) {
    const std::string want = "Line" + std::to_string(i);
    const auto n = std::count_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == want; });
    EXPECT_EQ(n, 1) << want;
  }
  // Body lines sit between the header and the footer of their page.
  std::map<int, double> headerBottom, footerTop;
  for (const PdfWord& w : words) {
    if (w.text == "Running") headerBottom[w.page] = w.yMax;
    if (w.text == "Page") footerTop[w.page] = w.yMin;
  }
  for (const PdfWord& w : words) {
    if (w.text.rfind("Line", 0) != 0) continue;
    EXPECT_GT(w.yMin, headerBottom.at(w.page) - 3) << w.text;
    EXPECT_LT(w.yMax, footerTop.at(w.page) + 3) << w.text;
  }
  const std::string last = pdfTextOf(bytes, pages);
  EXPECT_NE(last.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos) << last;
  EXPECT_NE(pdfTextOf(bytes, 1).find("Page 1 of " + std::to_string(pages)), std::string::npos);
}

// Faces that stand in for another script get one font object each: their spaces, the one glyph of
// theirs in WinAnsi, are not drawn, and the text still reads with them. Faces with Latin and
// Cyrillic text need Cairo's two subsets. qpdf finds the file clean.
TEST(PdfDocument, AFaceWhoseTextIsAnotherScriptIsOneFontObject) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  PdfDocument doc;
  PdfFixedPage page;
  page.format = kA4;
  page.margins = PdfInsets::all(50);
  page.build = [](const PdfPageContext&) {
    PdfTextStyle style = lato(14);
    style.fallback.push_back(loadAssetFont("assets/fonts/noto/NotoSansDevanagari-Regular.ttf"));
    PdfTextStyle bold = style;
    bold.font = loadAssetFont("assets/fonts/Lato/Lato-Bold.ttf");
    return pdfColumn({pdfText("Amazing grace", bold), pdfText("你好 世界 朋友", style),
                      pdfText("नमस्ते दुनिया", style), pdfText(" 山 ", style),
                      pdfText("Verse: Ой, то не вечер", style), pdfText("Ой то не вечер", style),
                      pdfText("Hello 你好 again", style)});
  };
  doc.addPage(std::move(page));
  const std::string bytes = doc.save();
  EXPECT_EQ(qpdfProblems(bytes), "");
  std::map<std::string, int> objects;
  for (const auto& f : pdfFontsOf(bytes)) ++objects[f.name.substr(f.name.find('+') + 1)];
  EXPECT_EQ(objects["DroidSansFallback"], 1);
  EXPECT_EQ(objects["NotoSansDevanagari-Regular"], 1);
  EXPECT_EQ(objects["Lato-Bold"], 1);
  EXPECT_EQ(objects["Lato-Regular"], 2);  // Cyrillic beside Latin
  const std::string text = pdfTextOf(bytes);
  for (const char* shown : {"Amazing grace", "你好 世界 朋友", "नमस्ते दुनिया", "山", "Verse: Ой, то не вечер",
                            "Ой то не вечер", "Hello 你好 again"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
}

TEST(PdfDocument, FallbackFontsCarryScriptsTheFaceLacksAndEveryFaceIsAnEmbeddedSubset) {
  PdfDocument doc;
  PdfFixedPage page;
  page.format = kA4;
  page.margins = PdfInsets::all(50);
  page.build = [](const PdfPageContext&) {
    return pdfColumn({pdfText("Amazing grace 你好世界", lato(14)), pdfText("Smile ☺ done", lato(14))});
  };
  doc.addPage(std::move(page));
  const std::string bytes = doc.save();
  EXPECT_EQ(qpdfProblems(bytes), "");
  const std::string text = pdfTextOf(bytes);
  EXPECT_NE(text.find("你好世界"), std::string::npos) << text;
  EXPECT_NE(text.find("Amazing grace"), std::string::npos);
  const auto fonts = pdfFontsOf(bytes);
  ASSERT_GE(fonts.size(), 2u);
  bool lato = false, cjk = false;
  for (const auto& f : fonts) {
    EXPECT_TRUE(f.embedded) << f.name;
    EXPECT_TRUE(f.subset) << f.name;
    lato |= f.name.find("Lato-Regular") != std::string::npos;
    cjk |= f.name.find("DroidSansFallback") != std::string::npos;
  }
  EXPECT_TRUE(lato);
  EXPECT_TRUE(cjk);
}

// Texts gathered by face and colour (as a document draws them) read back as the same words in the
// same places as texts drawn one by one: fallback faces, ligatures, a right-to-left word, an
// ellipsis, centred and wrapped lines, colours.
TEST(PdfDocument, GatheredTextsReadBackAsTextsDrawnOneByOne) {
  const auto content = [] {
    PdfTextStyle red = lato(13);
    red.color = PdfColor::rgb(200, 30, 30);
    PdfTextStyle cut = lato(12);
    cut.maxLines = 1;
    std::vector<PdfContent> rows;
    for (int i = 0; i < 6; ++i) {
      rows.push_back(pdfRow({pdfText("[Am" + std::to_string(i) + "]", red), pdfText(" first office 你好", lato()),
                             pdfText("שלום עולם", lato()), pdfText("flow ☺", red)},
                            PdfAlign::start, 6));
    }
    rows.push_back(pdfText("A long line that wraps within the narrow width it is given, twice over at least", lato()));
    rows.push_back(pdfBox(120.0, std::nullopt, pdfText("Cut short by its one line of room here", cut)));
    rows.push_back(pdfText("Centred", red, PdfAlign::center));
    return pdfBox(300.0, std::nullopt, pdfColumn(std::move(rows), PdfAlign::start, 4));
  };
  PdfDocument doc;
  PdfFixedPage page;
  page.format = kA4;
  page.margins = PdfInsets::all(50);
  page.build = [&](const PdfPageContext&) { return content(); };
  doc.addPage(std::move(page));
  const std::string gathered = doc.save();

  PdfLayoutContext layout;
  const std::string oneByOne = onePagePdf(false, [&](cairo_t* cr) {
    PdfContent c = content();
    c->layout(layout, kA4.width - 100);
    c->paint(cr, 50, 50);
  });
  EXPECT_EQ(qpdfProblems(gathered), "");
  const auto expected = pdfWordsOf(oneByOne), got = pdfWordsOf(gathered);
  ASSERT_GT(expected.size(), 40u);
  const auto key = [](const PdfWord& w) { return std::tuple(w.page, std::lround(w.yMin * 10), std::lround(w.xMin * 10)); };
  std::map<std::tuple<int, long, long>, const PdfWord*> byPlace;
  for (const auto& w : expected) byPlace[key(w)] = &w;
  std::size_t matched = 0;
  for (const auto& w : got) {
    const PdfWord* e = nullptr;
    for (long dy = -1; dy <= 1 && !e; ++dy) {
      for (long dx = -1; dx <= 1 && !e; ++dx) {
        auto it = byPlace.find({w.page, std::lround(w.yMin * 10) + dy, std::lround(w.xMin * 10) + dx});
        if (it != byPlace.end()) e = it->second;
      }
    }
    if (!e) continue;
    ++matched;
    EXPECT_EQ(w.text, e->text);
    EXPECT_NEAR(w.xMax, e->xMax, 0.15) << w.text;
  }
  // Words side by side in one run may read as one word: every place drawn alone is found.
  std::string gotAll;
  for (const auto& w : got) gotAll += w.text;
  EXPECT_GE(matched, expected.size() * 9 / 10);
  for (const char* word : {"office", "你好", "☺", "wraps", "Centred", "[Am5]", "flow"}) {
    EXPECT_NE(gotAll.find(word), std::string::npos) << word;
  }
  // The ellipsis run reads as Pango draws it.
  const auto cut = [](const std::string& bytes) {
    const std::string text = pdfTextOf(bytes);
    return text.substr(text.find("Cut"), text.find('\n', text.find("Cut")) - text.find("Cut"));
  };
  EXPECT_EQ(cut(gathered), cut(oneByOne));
}

// The glyphs a shared text keeps in place of its layout draw the text as Pango draws the layout,
// at once or gathered with the page's other texts: fallback faces, ligatures, centred and cut
// lines. A text Pango must draw itself (right to left) keeps no glyphs.
TEST(PdfLayout, ATextsKeptGlyphsDrawItAsPangoDrawsItsLayout) {
  PdfLayoutContext ctx;
  const std::string families = familiesOf(lato(12));
  const auto layoutOf = [&](const char* text, int width, bool centred, bool oneLine) {
    PangoLayout* layout = layoutIn(ctx, families, text, width);
    if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    if (oneLine) {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout, -1);
    }
    return layout;
  };
  std::vector<PangoLayout*> layouts{
      layoutOf("first office 你好 flow ☺", 400, false, false),
      layoutOf("Centred words", 300, true, false), layoutOf("Cut short by its one line of room here", 120, false, true)};
  enum class Way { pango, atOnce, gathered };
  const auto draw = [&](Way way) {
    return onePagePdf(way == Way::gathered, [&](cairo_t* cr) {
      for (std::size_t i = 0; i < layouts.size(); ++i) {
        const double y = 50 + 80.0 * static_cast<double>(i);
        if (way == Way::pango) {
          cairo_move_to(cr, 40, y);
          pango_cairo_show_layout(cr, layouts[i]);
        } else {
          const auto glyphs = pdfTextGlyphsOf(layouts[i]);
          if (!glyphs) {
            ADD_FAILURE() << "no glyphs kept for text " << i;
            continue;
          }
          pdfShowTextGlyphs(cr, *glyphs, 40, y, PdfColor{});
        }
      }
    });
  };
  const std::string pango = draw(Way::pango);
  const auto expected = pdfWordsOf(pango);
  ASSERT_GT(expected.size(), 10u);
  // Within a twentieth of a point: the PDF states glyph positions to a thousandth of the em.
  for (Way way : {Way::atOnce, Way::gathered}) {
    const std::string bytes = draw(way);
    const auto got = pdfWordsOf(bytes);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, expected[i].text);
      EXPECT_NEAR(got[i].xMin, expected[i].xMin, 0.05) << got[i].text;
      EXPECT_NEAR(got[i].xMax, expected[i].xMax, 0.05) << got[i].text;
      EXPECT_NEAR(got[i].yMin, expected[i].yMin, 0.05) << got[i].text;
    }
    EXPECT_EQ(pdfTextOf(bytes), pdfTextOf(pango));
  }
  PangoLayout* rightToLeft = layoutOf("שלום עולם", 400, false, false);
  EXPECT_FALSE(pdfTextGlyphsOf(rightToLeft));
  g_object_unref(rightToLeft);
  for (PangoLayout* layout : layouts) g_object_unref(layout);
}

TEST(PdfFonts, EachFileIsReadOnceAndAMissingFileFallsBackToTheBuiltInFace) {
  const auto first = loadAssetFont("assets/fonts/Lato/Lato-Bold.ttf");
  const int reads = pdfFontFileReads();
  EXPECT_EQ(loadAssetFont("assets/fonts/Lato/Lato-Bold.ttf"), first);
  EXPECT_EQ(pdfFontFileReads(), reads);
  EXPECT_FALSE(first->substituted);
  EXPECT_EQ(first->familyName, "Lato");
  EXPECT_GT(first->spaceWidth, 0.1);

  const auto missing = loadPdfFont("/nonexistent/Nothing.ttf");
  EXPECT_TRUE(missing->substituted);
  EXPECT_EQ(missing->alias, builtInPdfFont()->alias);
  const auto notAFont = loadPdfFont("/etc/hostname");
  EXPECT_TRUE(notAFont->substituted);
  EXPECT_EQ(loadPdfFont("/nonexistent/Nothing.ttf"), missing);
}

TEST(PdfLayout, RowsWrapsColumnsAndInsetsPlaceTheirChildren) {
  PdfLayoutContext ctx;
  auto box = [](double w, double h) { return pdfBox(w, h); };
  // Wrap: 3 boxes of 40 in 100 points: two runs, aligned at the bottom of each run.
  auto wrap = pdfWrap({box(40, 10), box(40, 20), box(40, 5)}, PdfAlign::end);
  EXPECT_EQ(wrap->layout(ctx, 100).width, 80);
  EXPECT_EQ(wrap->size().height, 25);
  // Row: a flexible child takes the width left.
  auto flexible = pdfExpanded(box(0, 3));
  auto row = pdfRow({box(30, 10), flexible, box(20, 4)});
  EXPECT_EQ(row->layout(ctx, 200).width, 200);
  EXPECT_EQ(flexible->size().width, 150);
  EXPECT_EQ(row->size().height, 10);
  // Column with spacing, padding and a frame.
  auto framed = pdfFramed(box(10, 10), PdfInsets::symmetric(4, 1.5), 0.7, PdfColor::rgb(97, 97, 97), 2);
  auto column = pdfColumn({pdfPadding({1, 2, 3, 4}, box(10, 10)), framed}, PdfAlign::start, 5);
  const PdfSize s = column->layout(ctx, 300);
  EXPECT_DOUBLE_EQ(framed->size().width, 10 + 8 + 1.4);
  EXPECT_DOUBLE_EQ(s.height, 16 + 5 + 10 + 3 + 1.4);
  // Text wraps at the width given and keeps to its line limit.
  PdfTextStyle style = lato(10);
  auto oneLine = pdfText("word word word word word word word word", style);
  const double natural = oneLine->layout(ctx, kUnbounded).height;
  auto wrapped = pdfText("word word word word word word word word", style);
  EXPECT_GT(wrapped->layout(ctx, 60).height, 3 * natural);
  style.maxLines = 2;
  auto limited = pdfText("word word word word word word word word", style);
  EXPECT_NEAR(limited->layout(ctx, 60).height, 2 * natural, 0.5);
}

// Texts alike share their shaped layout per width; each node keeps the width it was laid out for,
// also when painted, and a text of another size is laid out on its own.
TEST(PdfLayout, TextsAlikeAreShapedOncePerWidthAndPaintedAtTheirOwnWidth) {
  const std::string words = "word word word word word word word word";
  PdfDocument doc;
  auto narrow = pdfText(words, lato(10));
  auto wide = pdfText(words, lato(10));
  doc.addSection({{60 + 20, 400, {}}, PdfInsets::all(10), nullptr, nullptr, nullptr, {narrow}});
  doc.addSection({{600 + 20, 400, {}}, PdfInsets::all(10), nullptr, nullptr, nullptr, {wide}});
  ASSERT_EQ(doc.pageCount(), 2);
  EXPECT_GT(narrow->size().height, 3 * wide->size().height);
  auto bigger = pdfText(words, lato(20));
  EXPECT_GT(bigger->layout(doc.layoutContext(), kUnbounded).height, 1.5 * wide->size().height);
  EXPECT_EQ(wide->layout(doc.layoutContext(), kUnbounded).height, wide->size().height);
  std::map<int, std::set<double>> lineTops;  // per page
  for (const auto& word : pdfWordsOf(doc.save())) lineTops[word.page].insert(word.yMin);
  EXPECT_GT(lineTops[1].size(), 3u);
  EXPECT_EQ(lineTops[2].size(), 1u);
}

// A one-line text in one simple script (Latin, Cyrillic, Greek) of characters its face has is one
// run of the face: put together from its words, each shaped once, where nothing of the face reaches
// across a space (Noto Sans), and shaped as one run where something does (Lato's substitutions),
// without Pango's layout either way. It comes out as Pango lays the whole text out: the same
// extents, glyphs and places, ligatures, kerning and spaces included, in the Latin, the common and
// the other scripts. A text of several scripts, or with a character of another face, or a
// combining mark, is laid out by Pango.
TEST(PdfLayout, AOneLineTextMadeOfItsWordsIsTheTextPangoLaysOut) {
  struct Case {
    const char* text;
    bool oneRun;
  };
  const std::vector<Case> cases{{"Amazing grace, how sweet the sound", true},
                                {"  two  spaces  inside, and out  ", true},
                                {"office affluent fjord", true},
                                {"AV Ta To WA Yo LT", true},
                                {"C#m7b5/G", true},
                                {"| 1 2 . | 3 4 - |", true},
                                {"a", true},
                                {"Cr\u00e8me br\u00fbl\u00e9e \u00e0 la fran\u00e7aise \u2014 \u00ab\u00e7a va\u00bb", true},
                                {"\u0422\u0438\u0445\u0430\u044f \u043d\u043e\u0447\u044c, 2 \u0440\u0430\u0437\u0430!", true},
                                {"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5", true},
                                {"\u2014 1 \u2013 2 \u2014", true},
                                {"Caf\u00e9 \u266f \u4f60\u597d", false},
                                {"Moscow \u041c\u043e\u0441\u043a\u0432\u0430", false},
                                {"Cafe\u0301 noir", false}};
  for (const char* file : {"assets/fonts/Noto_Sans/static/NotoSans-Regular.ttf", "assets/fonts/Lato/Lato-Regular.ttf"}) {
    PdfTextStyle style = lato(12);
    style.font = loadAssetFont(file);
    const std::string families = familiesOf(style);
    PdfLayoutContext byWords, whole;
    std::map<std::string, int> laidOut;  // the texts `sharedLine` had Pango lay out
    std::vector<std::shared_ptr<const PdfLayoutContext::SharedText>> made, pango;
    for (const Case& c : cases) {
      made.push_back(byWords.sharedLine(c.text, families, c.text, [&](std::string_view text) {
        ++laidOut[std::string(text)];
        return layoutIn(byWords, families, text);
      }));
      pango.push_back(whole.sharedText(c.text, [&] { return layoutIn(whole, families, c.text); }));
      EXPECT_EQ(laidOut[c.text], c.oneRun ? 0 : 1) << file << ": " << c.text;
      const PangoRectangle &a = made.back()->logical, &b = pango.back()->logical;
      EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height), std::tie(b.x, b.y, b.width, b.height)) << c.text;
      ASSERT_TRUE(made.back()->glyphs && pango.back()->glyphs) << c.text;
    }
    // The same text again is the one shared.
    EXPECT_EQ(byWords.sharedLine(cases[0].text, families, cases[0].text, [&](std::string_view) -> PangoLayout* {
      ADD_FAILURE() << "laid out again";
      return nullptr;
    }), made[0]);
    const auto draw = [&](const std::vector<std::shared_ptr<const PdfLayoutContext::SharedText>>& texts) {
      return onePagePdf(true, [&](cairo_t* cr) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          pdfShowTextGlyphs(cr, *texts[i]->glyphs, 40, 50 + 30.0 * static_cast<double>(i), PdfColor{});
        }
      });
    };
    const std::string got = draw(made), expected = draw(pango);
    const auto gotWords = pdfWordsOf(got), expectedWords = pdfWordsOf(expected);
    ASSERT_EQ(gotWords.size(), expectedWords.size());
    for (std::size_t i = 0; i < gotWords.size(); ++i) {
      EXPECT_EQ(gotWords[i].text, expectedWords[i].text);
      EXPECT_DOUBLE_EQ(gotWords[i].xMin, expectedWords[i].xMin) << gotWords[i].text;
      EXPECT_DOUBLE_EQ(gotWords[i].xMax, expectedWords[i].xMax) << gotWords[i].text;
      EXPECT_DOUBLE_EQ(gotWords[i].yMin, expectedWords[i].yMin) << gotWords[i].text;
    }
    EXPECT_EQ(pdfTextOf(got), pdfTextOf(expected));
  }
}

// A context that lays out a long book keeps the texts in use shared, and lets go of the ones no
// longer asked for instead of holding every text it ever shaped.
TEST(PdfLayout, SharedTextsInUseStayAndTextsLongUnusedAreLetGo) {
  PdfLayoutContext ctx;
  std::map<std::string, int> made;
  auto shared = [&](const std::string& key) {
    return ctx.sharedText(key, [&] {
      ++made[key];
      return pango_layout_new(ctx.pango());
    });
  };
  const auto chorus = shared("chorus");
  shared("once");
  const int lines = 3 * static_cast<int>(PdfLayoutContext::kSharedTextsPerGeneration);
  for (int i = 0; i < lines; ++i) {
    shared("line " + std::to_string(i));
    if (i % 100 == 0) EXPECT_EQ(shared("chorus"), chorus) << i;
  }
  EXPECT_EQ(made["chorus"], 1);
  shared("once");
  EXPECT_EQ(made["once"], 2);
  // The latest texts are still shared.
  shared("line " + std::to_string(lines - 1));
  EXPECT_EQ(made["line " + std::to_string(lines - 1)], 1);
}

// A context told a larger generation keeps as many more texts: a book's context that holds all its
// songs' texts finds the first one again after shaping more than the usual two generations.
TEST(PdfLayout, AContextWithLargerGenerationsKeepsTheTextsItWasToldTo) {
  const std::size_t usual = PdfLayoutContext::kSharedTextsPerGeneration;
  for (const std::size_t generation : {usual, 3 * usual}) {
    PdfLayoutContext ctx(generation);
    int made = 0;
    auto shared = [&](const std::string& key) {
      return ctx.sharedText(key, [&] {
        if (key == "first") ++made;
        return pango_layout_new(ctx.pango());
      });
    };
    shared("first");
    for (std::size_t i = 0; i < 2 * usual + 1; ++i) shared("line " + std::to_string(i));
    shared("first");
    EXPECT_EQ(made, generation == usual ? 2 : 1) << generation;
  }
}

// A long document painted a part at a time reads back whole: every page, in order, its bytes
// joined from many blocks.
// Written a part at a time into bytes, into a file as it goes (the same bytes but the creation
// date), and into a file that cannot be written (a failure, not a short file).
TEST(PdfDocument, ALongDocumentWrittenAPartAtATimeReadsBackWhole) {
  const auto write = [](int fd) {
    PdfDocument doc;
    if (fd >= 0) doc.streamTo(fd);
    unsigned seed = 7;
    auto word = [&] {
      std::string w;
      for (int n = 0; n < 6; ++n) w += static_cast<char>('a' + (seed = seed * 1103515245 + 12345) / 65536 % 26);
      return w;
    };
    for (int part = 0; part < 3; ++part) {
      PdfFlowSection section;
      section.format = kA4;
      section.margins = PdfInsets::all(40);
      for (int page = 0; page < 40; ++page) {
        section.content.push_back(pdfText("part" + std::to_string(part) + "page" + std::to_string(page), lato(12)));
        std::string lines;
        for (int n = 0; n < 300; ++n) lines += word() + (n % 10 == 9 ? "\n" : " ");
        section.content.push_back(pdfText(lines, lato(9)));
        section.content.push_back(pdfBox(0.0, 2000.0));  // a page of its own, taller than the page
      }
      doc.addSection(std::move(section));
      if (part < 2) doc.writePagesSoFar("Long");
    }
    return doc.saveReleasingPages("Long");
  };
  const std::string bytes = write(-1);
  EXPECT_GT(bytes.size(), 300'000u);
  EXPECT_EQ(qpdfProblems(bytes), "");
  ASSERT_EQ(pdfInfoOf(bytes).pages, 240);
  for (int n : {0, 39, 40, 119}) {  // the text of n is on page 2n + 1, its tall box on the next
    const std::string expected = "part" + std::to_string(n / 40) + "page" + std::to_string(n % 40);
    EXPECT_THAT(pdfTextOf(bytes, 2 * n + 1), ::testing::HasSubstr(expected)) << n;
    EXPECT_EQ(pdfTextOf(bytes, 2 * n + 2).find_first_not_of(" \n\f"), std::string::npos) << n;
  }

  const auto undated = [](std::string pdf) {
    return std::regex_replace(pdf, std::regex(R"(/CreationDate \(D:[^)]*\))"), "/CreationDate ()");
  };
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(write(fileno(file)), "");
  std::string streamed(static_cast<std::size_t>(::lseek(fileno(file), 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(fileno(file), streamed.data(), streamed.size(), 0), static_cast<ssize_t>(streamed.size()));
  std::fclose(file);
  EXPECT_EQ(undated(streamed), undated(bytes));
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_THROW(write(readOnly), std::runtime_error);
  ::close(readOnly);
}

TEST(PdfDocument, FixedPagesTakeTheirFormatAndImagesMustBePng) {
  PdfDocument doc;
  const PdfPageFormat letter{612, 792, PdfInsets::all(72)};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  PdfFixedPage page;
  page.format = letter.landscape();
  page.margins = PdfInsets::all(30);
  page.build = [png](const PdfPageContext&) { return pdfImage(png, 200, 200); };
  doc.addPage(std::move(page));
  EXPECT_EQ(doc.pageCount(), 1);
  const PdfInfo info = pdfInfoOf(doc.save());
  EXPECT_EQ(info.width, 792);
  EXPECT_EQ(info.height, 612);
  EXPECT_EQ(letter.landscape().portrait(), letter);
  EXPECT_THROW(pdfImage("not a png", 10, 10), std::invalid_argument);
}

// A recorded drawing painted three times on a page and once on the next: each painting shows, the
// drawing is recorded once, and no page's resources name a form twice (Cairo names a form in them
// once for every painting, so the later paintings on a page paint copies of it).
TEST(PdfForms, ADrawingPaintedSeveralTimesOnAPageNamesEachFormOnce) {
  PdfDocument doc;
  int recorded = 0;
  for (int paintings : {3, 1}) {
    PdfFixedPage page;
    page.format = {200, 60, PdfInsets::all(0)};
    page.build = [paintings, &recorded](const PdfPageContext&) {
      return pdfPaint(200, 60, [paintings, &recorded](cairo_t* cr) {
        for (int i = 0; i < paintings; ++i) {
          cairo_save(cr);
          cairo_translate(cr, 10 + 60 * i, 10);
          pdfPaintRecurring(cr, "square", 40, 40, [&recorded](cairo_t* on) {
            ++recorded;
            cairo_rectangle(on, 0, 0, 40, 40);
            cairo_fill(on);
          });
          cairo_restore(cr);
        }
      });
    };
    doc.addPage(std::move(page));
  }
  const std::string bytes = doc.save();
  EXPECT_EQ(qpdfProblems(bytes), "");
  EXPECT_EQ(recorded, 1);
  // Rendered: dark inside each painting, white between them.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* pdf = poppler_document_new_from_bytes(data, nullptr, nullptr);
  g_bytes_unref(data);
  ASSERT_NE(pdf, nullptr);
  for (const auto& [pageIndex, paintings] : std::vector<std::pair<int, int>>{{0, 3}, {1, 1}}) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 60);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PopplerPage* page = poppler_document_get_page(pdf, pageIndex);
    poppler_page_render(page, cr);
    g_object_unref(page);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    const auto dark = [image](int x, int y) {
      const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
      return (reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff) < 0x404040;
    };
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dark(30 + 60 * i, 30), i < paintings) << "page " << pageIndex << ", painting " << i;
      EXPECT_FALSE(dark(60 + 60 * i, 30)) << "page " << pageIndex << ", between " << i;
    }
    cairo_surface_destroy(image);
  }
  g_object_unref(pdf);
}

// A recurring drawing's strokes (`pdfStroke`) are the paths it drew, as the same strokes drawn on
// the page show them: the coarse tolerance they are recorded with changes no arc (a ring of 20
// points would be two Bézier halves at that tolerance, four at Cairo's default) and no corner.
TEST(PdfForms, ARecurringDrawingsStrokesAreThePathsItDrew) {
  const auto draw = [](cairo_t* cr) {
    cairo_set_line_width(cr, 1.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 30, 30, 20, 0, 2 * M_PI);
    pdfStroke(cr);
    cairo_move_to(cr, 55, 5);
    cairo_line_to(cr, 75, 55);
    cairo_line_to(cr, 95, 5);
    pdfStroke(cr);
  };
  const auto rendered = [](const std::string& bytes) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    PopplerDocument* pdf = poppler_document_new_from_bytes(data, nullptr, nullptr);
    g_bytes_unref(data);
    EXPECT_NE(pdf, nullptr);
    if (!pdf) return std::string();
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, 3, 3);
    PopplerPage* page = poppler_document_get_page(pdf, 0);
    poppler_page_render(page, cr);
    g_object_unref(page);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    std::string pixels(reinterpret_cast<const char*>(cairo_image_surface_get_data(image)),
                       static_cast<std::size_t>(cairo_image_surface_get_stride(image)) * 200);
    cairo_surface_destroy(image);
    g_object_unref(pdf);
    return pixels;
  };
  const std::string recorded = onePagePdf(false, [&](cairo_t* cr) {
    pdfPaintRecurring(cr, "ring and chevron", 100, 60, draw);
  });
  const std::string direct = onePagePdf(false, [&](cairo_t* cr) { draw(cr); });
  const std::string a = rendered(recorded), b = rendered(direct);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(std::count(a.begin(), a.end(), '\xff'), std::count(b.begin(), b.end(), '\xff'));
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace qzv::printing
