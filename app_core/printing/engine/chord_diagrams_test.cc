// Tests of printed chord diagrams: the fretboard's sizes, the roles of its strings, its painting
// (pixels of a large drawing), finger numbers, the fitting of the chart scale, and the cell on a page.
#include "printing/engine/chord_diagrams.h"

#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>

#include "printing/compose/page_formats.h"
#include "printing/engine/song_pdf_engine.h"
#include "printing/output/song_pdf_output.h"
#include "settings/app_preferences.h"
#include "settings/theme_data.h"
#include "printing/pdf/pdf_test_tools.h"

namespace qzv::printing {
namespace {

using Role = PdfChordDotRole;
using testing::PdfWord;
using testing::pdfWordsOf;

chords::ChordVoicing guitar(std::vector<int> frets, std::vector<int> fingers = {}, int baseFret = 1) {
  chords::ChordVoicing v;
  v.tuningId = "guitar_standard";
  v.frets = std::move(frets);
  v.fingers = fingers.empty() ? std::vector<int>(v.frets.size(), 0) : std::move(fingers);
  v.baseFret = baseFret;
  return v;
}

chords::ChordVoicing fBarre() {
  auto v = guitar({1, 3, 3, 2, 1, 1}, {1, 3, 4, 2, 1, 1});
  v.barreStrings = std::vector<int>{0, 1, 2, 3, 4, 5};
  v.barreFret = 1;
  return v;
}

TEST(PdfChordDiagrams, StringsRowsAndSizesFollowTheShape) {
  struct Case {
    std::vector<int> frets;
    int strings, rows;
  } cases[] = {
      {{0, 3, 2, 0, 1, 0, 0}, 6, 4},  // a seventh string is not drawn
      {{0, 2, 2, 1, 0, 0}, 6, 4},     // largest fret 3 or less: 4 rows
      {{-1, 0, 5, 0}, 4, 5},          // largest fret 5 or more: 5 rows
      {{1, 7, 1}, 4, 5},              // a short list still has 4 strings
  };
  for (const auto& c : cases) {
    const auto g = pdfFretboardGeometry(guitar(c.frets), 1, 12);
    EXPECT_EQ(g.strings, c.strings);
    EXPECT_EQ(g.rows, c.rows);
  }
  const auto g = pdfFretboardGeometry(guitar({0, 3, 2, 0, 1, 5}), 2, 12);
  EXPECT_DOUBLE_EQ(g.stringSpacing, 13);
  EXPECT_DOUBLE_EQ(g.fretSpacing, 13);
  EXPECT_DOUBLE_EQ(g.dotRadius, 3.9);    // 0.3 of the fret spacing
  EXPECT_DOUBLE_EQ(g.markerRadius, 4);   // at most 2 s
  EXPECT_DOUBLE_EQ(g.canvasWidth, 77);
  EXPECT_DOUBLE_EQ(g.canvasHeight, 65 + 16 + 3);
  EXPECT_DOUBLE_EQ(g.stringX(5), 6 + 65);
  EXPECT_DOUBLE_EQ(g.rowY(1), 16 + 6.5);
}

TEST(PdfChordDiagrams, RootsBassAndTonesByWhatEachStringSounds) {
  const PdfStringMark bassOpen{false, Role::bass, std::nullopt}, toneOpen{false, Role::tone, std::nullopt};
  const PdfStringMark rootDot{false, std::nullopt, Role::root}, toneDot{false, std::nullopt, Role::tone};
  const PdfStringMark muted{true, std::nullopt, std::nullopt}, none{};
  // C/E: the low E string sounds the bass; the strings sounding C are roots.
  EXPECT_EQ(chordDotRoles("C/E", guitar({0, 3, 2, 0, 1, 0}), 0, true, 6),
            (std::vector<PdfStringMark>{bassOpen, rootDot, toneDot, toneOpen, rootDot, toneOpen}));
  // C with a muted low string: its lowest sounding note is the root, so no string is the bass.
  EXPECT_EQ(chordDotRoles("C", guitar({-1, 3, 2, 0, 1, 0}), 0, true, 6),
            (std::vector<PdfStringMark>{muted, rootDot, toneDot, toneOpen, rootDot, toneOpen}));
  // A capo moves every string: the C shape under capo 2 sounds D.
  EXPECT_EQ(chordDotRoles("D", guitar({-1, 3, 2, 0, 1, 0}), 2, true, 6),
            chordDotRoles("C", guitar({-1, 3, 2, 0, 1, 0}), 0, true, 6));
  // Without colour every sounding string is a tone; no name gives no root either.
  EXPECT_EQ(chordDotRoles("C/E", guitar({0, 3, 2, 0, 1, 0}), 0, false, 6),
            (std::vector<PdfStringMark>{toneOpen, toneDot, toneDot, toneOpen, toneDot, toneOpen}));
  EXPECT_EQ(chordDotRoles("N.C.", guitar({0, 3, 2, 0, 1, 0}), 0, true, 6)[1], toneDot);
  // The barre covers the tones on its row; a root on the row keeps its dot over the bar.
  EXPECT_EQ(chordDotRoles("F", fBarre(), 0, true, 6),
            (std::vector<PdfStringMark>{rootDot, toneDot, rootDot, toneDot, none, rootDot}));
  EXPECT_EQ(chordDotRoles("F", fBarre(), 0, false, 6),
            (std::vector<PdfStringMark>{none, toneDot, toneDot, toneDot, none, none}));
  // Strings the shape lacks show nothing.
  EXPECT_EQ(chordDotRoles("A#", guitar({0, 1}), 0, true, 4),
            (std::vector<PdfStringMark>{bassOpen, rootDot, none, none}));
}

TEST(PdfChordDiagrams, FingerNumbersStandOnTheirDotsAndOneOnTheBarre) {
  const auto g = pdfFretboardGeometry(fBarre(), 1, 12);
  const double size = std::clamp(1.7 * g.dotRadius, 4.0, 12.0);
  const auto labels = fingerNumberLabels(g, fBarre());
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0], (PdfFingerLabel{3, g.stringX(1) - g.dotRadius, g.rowY(3) - 0.72 * size, 2 * g.dotRadius, size}));
  EXPECT_EQ(labels[1].finger, 4);
  EXPECT_EQ(labels[2].finger, 2);
  // The barre's one label: the lowest barre string's finger, between the barre's ends.
  EXPECT_EQ(labels[3].finger, 1);
  EXPECT_DOUBLE_EQ(labels[3].left + labels[3].width / 2, (g.stringX(0) + g.stringX(5)) / 2);
  EXPECT_DOUBLE_EQ(labels[3].top, g.rowY(1) - 0.72 * size);
  // Finger 0 has no label; the label size stays within 4..12 points.
  EXPECT_TRUE(fingerNumberLabels(g, guitar({0, 3, 2, 0, 1, 0})).empty());
  const auto tiny = pdfFretboardGeometry(guitar({0, 3}), 0.1, 1);
  EXPECT_DOUBLE_EQ(fingerNumberLabels(tiny, guitar({0, 3}, {0, 3}))[0].size, 4);
  const auto huge = pdfFretboardGeometry(guitar({0, 3}), 10, 1);
  EXPECT_DOUBLE_EQ(fingerNumberLabels(huge, guitar({0, 3}, {0, 3}))[0].size, 12);
}

// The fretboard painted at a large scale; pixels are read at the places the geometry names.
struct Painted {
  PdfFretboardGeometry g;
  cairo_surface_t* surface = nullptr;
  Painted(const std::string& name, const chords::ChordVoicing& v, bool coloured) : g(pdfFretboardGeometry(v, 6, 12)) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(g.canvasWidth) + 1,
                                         static_cast<int>(g.canvasHeight) + 1);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PdfFretboardColors colors;
    colors.root = {1, 0, 0, 1};
    colors.bass = {0, 0, 1, 1};
    colors.dot = colors.barre = {0, 1, 0, 1};
    colors.coloured = coloured;
    paintChordDiagram(cr, g, v, chordDotRoles(name, v, 0, coloured, g.strings), colors);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Painted() { cairo_surface_destroy(surface); }
  // 0xRRGGBB at (x, y).
  std::uint32_t at(double x, double y) const {
    const auto* row = cairo_image_surface_get_data(surface) + static_cast<int>(y) * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[static_cast<int>(x)] & 0xFFFFFF;
  }
  // The darkest pixel of row y between x0 and x1 (a thin stroke is never drawn at full strength).
  std::uint32_t inkiest(double x0, double x1, double y) const {
    std::uint32_t best = 0xFFFFFF;
    auto sum = [](std::uint32_t c) { return (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF); };
    for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x) {
      if (sum(at(x, y)) < sum(best)) best = at(x, y);
    }
    return best;
  }
  static int red(std::uint32_t c) { return static_cast<int>(c >> 16 & 0xFF); }
};

// On a PDF page a diagram drawn at many places is one form of the document, and the page looks as
// when each diagram is drawn where it stands (a shape past the board cut at its canvas alike).
TEST(PdfChordDiagrams, APdfDrawsEachDistinctDiagramOnceAndLooksTheSame) {
  const auto c = guitar({-1, 3, 2, 0, 1, 0}), high = guitar({3, 9, 8, 7, 3, 3}, {}, 1);
  const auto gc = pdfFretboardGeometry(c, 2, 12), gh = pdfFretboardGeometry(high, 2, 12);
  PdfFretboardColors colors, green;
  green.dot = green.line = {0, 0.6, 0, 1};
  const auto page = [&](bool forms) {
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* out, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 400, 200);
    cairo_t* cr = cairo_create(surface);
    const auto draw = [&](double x, double y, const PdfFretboardGeometry& g, const chords::ChordVoicing& v,
                          const PdfFretboardColors& k) {
      cairo_save(cr);
      cairo_translate(cr, x, y);
      const auto marks = chordDotRoles("C", v, 0, false, g.strings);
      if (forms) {
        paintChordDiagramCanvas(cr, g, v, marks, k, g.canvasHeight);
      } else {
        cairo_rectangle(cr, 0, 0, g.canvasWidth, g.canvasHeight);
        cairo_clip(cr);
        paintChordDiagram(cr, g, v, marks, k);
      }
      cairo_restore(cr);
    };
    for (int i = 0; i < 3; ++i) draw(10 + 90 * i, 10, gc, c, colors);
    draw(10, 110, gc, c, green);
    draw(100, 110, gh, high, colors);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
  };
  const auto count = [](const std::string& bytes, const std::string& what) {
    int n = 0;
    for (auto at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) ++n;
    return n;
  };
  const std::string withForms = page(true), drawnAlone = page(false);
  // Three drawings, and for the second and third painting of the first on the page a copy each: a
  // form that paints the drawing's form (a page's resources name each form once).
  EXPECT_EQ(count(withForms, "/Subtype /Form"), 5);
  EXPECT_EQ(count(drawnAlone, "/Subtype /Form"), 0);
  const auto raster = [](const std::string& bytes) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, nullptr);
    PopplerPage* first = poppler_document_get_page(document, 0);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 400);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, 2, 2);
    poppler_page_render(first, cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    std::vector<std::uint8_t> pixels(cairo_image_surface_get_data(image),
                                     cairo_image_surface_get_data(image) + cairo_image_surface_get_stride(image) * 400);
    cairo_surface_destroy(image);
    g_object_unref(first);
    g_object_unref(document);
    g_bytes_unref(data);
    return pixels;
  };
  const auto a = raster(withForms), b = raster(drawnAlone);
  ASSERT_EQ(a.size(), b.size());
  int differing = 0, inked = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differing += std::abs(a[i] - b[i]) > 16;
    inked += b[i] < 128;
  }
  EXPECT_GT(inked, 1000);
  EXPECT_EQ(differing, 0);
}

TEST(PdfChordDiagrams, PaintingDrawsNutDotsBarreAndMarkersInTheirColours) {
  const Painted c("C/E", guitar({0, 3, 2, 0, 1, 0}), true);
  const auto& g = c.g;
  EXPECT_EQ(c.at(g.stringX(1), g.rowY(3)), 0xFF0000u);  // C on the A string: root
  EXPECT_EQ(c.at(g.stringX(2), g.rowY(2)), 0x00FF00u);  // E on the D string: tone
  // The open low E is the bass: a ring in the bass colour (blue, red and green alike) around the
  // marker's centre, empty inside; the open G is a tone, ringed in the line colour (black).
  const std::uint32_t bassRing = c.inkiest(g.stringX(0) + g.markerRadius - 1, g.stringX(0) + g.markerRadius + 1, g.markerY());
  EXPECT_EQ(bassRing & 0xFF, 0xFFu);
  EXPECT_LT(Painted::red(bassRing), 0x90);
  EXPECT_EQ(c.at(g.stringX(0), g.markerY()), 0xFFFFFFu);
  const std::uint32_t toneRing = c.inkiest(g.stringX(3) + g.markerRadius - 1, g.stringX(3) + g.markerRadius + 1, g.markerY());
  EXPECT_LT(toneRing & 0xFF, 0xF0u);
  // The nut at base fret 1 is 1.5 thick: dark just above the top line, where the 0.5 outline alone
  // at base fret 5 leaves a light grey.
  EXPECT_LT(Painted::red(c.at((g.stringX(2) + g.stringX(3)) / 2, g.topLine() - 0.6)), 0x80);
  auto atFive = guitar({-1, 1, 3, 3, 3, 1}, {}, 5);
  const Painted five("D", atFive, false);
  EXPECT_GT(Painted::red(five.at((five.g.stringX(2) + five.g.stringX(3)) / 2, five.g.topLine() - 0.6)), 0x80);
  EXPECT_NE(five.at(five.g.stringX(0), five.g.markerY()), 0xFFFFFFu);  // the X of the muted string

  // The barre: one bar across its strings on its row, in the dot colour; the dots of the root keep
  // their place over it.
  const Painted f("F", fBarre(), true);
  EXPECT_EQ(f.at((f.g.stringX(3) + f.g.stringX(4)) / 2, f.g.rowY(1)), 0x00FF00u);
  EXPECT_EQ(f.at(f.g.stringX(0), f.g.rowY(1)), 0xFF0000u);
  EXPECT_EQ(f.at(f.g.stringX(1), f.g.rowY(3)), 0x00FF00u);
  EXPECT_EQ(f.at(f.g.stringX(2), f.g.rowY(3)), 0xFF0000u);  // F on the D string
  EXPECT_EQ(f.at(f.g.stringX(1) + 5, f.g.rowY(2)), 0xFFFFFFu);  // nothing between
}

TEST(PdfChordDiagrams, DefaultColoursAreTheLightThemesPaletteWithTheUsersColours) {
  settings::AppPreferences prefs;
  const auto scheme = settings::buildAppThemes(prefs.lightThemeId, prefs.darkThemeId, prefs.themeMode).light.scheme;
  const DiagramColorPreferences theme = lightThemeDiagramColors(prefs);
  EXPECT_EQ(theme.dot, PdfColor::argb(scheme.primary));
  EXPECT_FALSE(theme.dotChosen);
  prefs.chordColorRootLight = 0xFF123456;
  prefs.chordColorDotDark = 0xFF654321;  // the dark theme's: not printed
  const DiagramColorPreferences user = lightThemeDiagramColors(prefs);
  EXPECT_EQ(user.root, PdfColor::argb(0xFF123456));
  EXPECT_EQ(user.dot, theme.dot);
  prefs.chordColorDotLight = 0xFF00AA00;
  EXPECT_TRUE(lightThemeDiagramColors(prefs).dotChosen);
}

TEST(PdfChordDiagrams, TheChartScaleFitsItsHeight) {
  EXPECT_DOUBLE_EQ(fitChordChartScale(0, false, 1.2, 0, 10, 500), 1.2);
  EXPECT_DOUBLE_EQ(fitChordChartScale(4, false, 1, 0, 1000, 500), 1);
  const double fitted = fitChordChartScale(24, true, 1, 0.5, 150, 400);
  EXPECT_LT(fitted, 1);
  EXPECT_LE(chordGridHeight(24, true, fitted, 0.5, 400), 150);
  EXPECT_GT(chordGridHeight(24, true, fitted + 0.001, 0.5, 400), 150);
  // Rows of cells 58.5 s wide and 10 s apart: at s 1, 7 cells fit 470 + 10 (68.5 each), an 8th wraps.
  EXPECT_DOUBLE_EQ(chordGridHeight(7, false, 1, 0, 470), chordCellHeight(1, 0, false) + 10);
  EXPECT_DOUBLE_EQ(chordGridHeight(8, false, 1, 0, 470), 2 * chordCellHeight(1, 0, false) + 6 + 10);
}

TEST(PdfChordDiagrams, ACellPrintsTheBaseFretAndFingerNumbersAsText) {
  const chordpro::SectionLabels labels{"VERSE", "CHORUS", "PRE-CHORUS", "BRIDGE", "INTRO", "OUTRO", "TAB", "GRID"};
  auto pdfOf = [&](bool fingers) {
    settings::PrintSettings print;
    print.chordDiagramPosition = settings::ChordDiagramPosition::topOfSong;
    SongPdfRequest r;
    r.text = "{title: Bells}\n[D]Ring the bells\n";
    r.pageFormat = pageFormatFor(print);
    r.print = print;
    auto d = guitar({-1, 1, 3, 3, 3, 1}, {0, 1, 3, 3, 3, 1}, 5);
    d.barreStrings = std::vector<int>{1, 5};
    d.barreFret = 5;
    r.voicingsByName = {{"D", d}};
    r.fingerNumbers = fingers;
    PdfDocument doc;
    SongPdfEngine(labels).appendSongTo(doc, std::move(r));
    return pdfWordsOf(doc.save());
  };
  auto texts = [](const std::vector<PdfWord>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) {
      if (w.text.find_first_not_of("0123456789") == std::string::npos) out.push_back(w.text);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(texts(pdfOf(false)), std::vector<std::string>{"5"});
  // Three fingers on their dots and one on the barre (strings 1 to 5 at the base fret).
  EXPECT_EQ(texts(pdfOf(true)), (std::vector<std::string>{"1", "3", "3", "3", "5"}));
}

}  // namespace
}  // namespace qzv::printing
