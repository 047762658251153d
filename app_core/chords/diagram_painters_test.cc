// Chord diagram colours and painters: the palette's picks and the CIEDE2000 reference pairs, the
// fretboard metrics as data, and pixels probed at the centres the metrics give.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#include "settings/diagram_colors.h"
#include "chords/fretboard_painter.h"
#include "chords/piano_painter.h"
#include "settings/app_preferences.h"
#include "styles/fonts.h"

namespace qzv::chords {
namespace {

// ---- colours

TEST(DiagramColors, Ciede2000MatchesThePublishedPairs) {
  struct Pair {
    settings::LabColor x, y;
    double expected;
  };
  const Pair pairs[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
      {{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
      {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
      {{50, -0.001, 2.49}, {50, 0.0009, -2.49}, 4.8045},
      {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
      {{50, 2.5, 0}, {61, -5, 29}, 22.8977},
      {{50, 2.5, 0}, {56, -27, -3}, 31.9030},
      {{50, 2.5, 0}, {58, 24, 15}, 19.4535},
      {{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& p : pairs) {
    EXPECT_NEAR(settings::colorDifferenceCiede2000(p.x, p.y), p.expected, 5e-5) << p.x.l << " " << p.x.a << " " << p.x.b;
    EXPECT_NEAR(settings::colorDifferenceCiede2000(p.y, p.x), p.expected, 5e-5);
  }
  const settings::LabColor white = settings::srgbToLab(0xFFFFFFFF);
  EXPECT_NEAR(white.l, 100, 1e-3);
  EXPECT_NEAR(white.a, 0, 1e-2);
  EXPECT_NEAR(settings::srgbToLab(0xFF000000).l, 0, 1e-9);
  EXPECT_NEAR(settings::srgbToLab(0x00808080).l, settings::srgbToLab(0xFF808080).l, 0);  // alpha plays no part
}

settings::ColorScheme schemeWithPrimary(core::Argb primary, bool dark = false) {
  settings::ColorScheme s = settings::tonalSpotScheme(0xFF3355CC, dark);
  s.primary = primary;
  return s;
}

TEST(DiagramColors, PaletteKeepsAmberAndVioletUnlessTheyClash) {
  const auto green = schemeWithPrimary(0xFF2E7D32);
  EXPECT_EQ(settings::chordDiagramPalette(green, {}, settings::Brightness::light, {}, {}),
            (settings::DiagramColorSet{0xFF8B5CF6, 0xFFF59E0B, 0xFF2E7D32}));
  // A violet primary keeps amber but moves the bass to teal.
  EXPECT_EQ(settings::chordDiagramPalette(schemeWithPrimary(0xFF2255DD), {}, settings::Brightness::light, {}, {}).bass,
            0xFF0D9488u);
  // A primary close to amber: the root moves to the first fallback that stands out.
  const auto amber = schemeWithPrimary(0xFFF4A010);
  const settings::DiagramColorSet near = settings::chordDiagramPalette(amber, {}, settings::Brightness::light, {}, {});
  EXPECT_EQ(near.root, 0xFF0D9488u);
  EXPECT_EQ(near.dot, 0xFFF4A010u);
  EXPECT_GE(settings::colorDifferenceCiede2000(settings::srgbToLab(near.bass), settings::srgbToLab(near.root)), settings::kDistinctColorThreshold);
  // An override wins even when it equals the dot; the bass then stands out from it.
  const settings::DiagramColorSet forced = settings::chordDiagramPalette(green, {}, settings::Brightness::light, 0xFF8B5CF6, {});
  EXPECT_EQ(forced.root, 0xFF8B5CF6u);
  EXPECT_NE(forced.bass, 0xFF8B5CF6u);
  EXPECT_EQ(settings::chordDiagramPalette(green, 0xFF010203, settings::Brightness::light, {}, 0xFF040506),
            (settings::DiagramColorSet{0xFF010203, 0xFFF59E0B, 0xFF040506}));
}

TEST(DiagramColors, DarkKeysAreTheDimSurfaceAndCandidatesWalkInOrder) {
  const auto dark = settings::tonalSpotScheme(0xFF3355CC, true);
  EXPECT_EQ(settings::pianoKeyBaseColors(dark)[1], dark.surfaceDim);
  EXPECT_EQ(settings::pianoKeyBaseColors(schemeWithPrimary(0xFF2E7D32))[1], 0xFFFFFFFFu);
  const std::array<core::Argb, 2> candidates{0xFF000001, 0xFF00FF00};
  const std::array<core::Argb, 1> avoid{0xFF000000};
  EXPECT_EQ(settings::pickDistinctColor(0xFFFF0000, candidates, avoid), 0xFFFF0000u);
  EXPECT_EQ(settings::pickDistinctColor(0xFF000002, candidates, avoid), 0xFF00FF00u);
  // Nothing reaches the threshold: the best score, the preferred colour first on ties.
  const std::array<core::Argb, 1> none{0xFF000003};
  EXPECT_EQ(settings::pickDistinctColor(0xFF000002, none, avoid), 0xFF000003u);
  EXPECT_EQ(settings::pickDistinctColor(0xFF000002, std::array<core::Argb, 1>{0xFF000002}, avoid), 0xFF000002u);
}

TEST(DiagramColors, UserColoursOfTheBrightnessWin) {
  const auto scheme = schemeWithPrimary(0xFF2E7D32);
  settings::AppPreferences prefs;
  prefs.chordColorRootLight = 0xFF112233;
  prefs.chordColorRootDark = 0xFF445566;
  settings::applyChordColorOverrides(prefs);
  EXPECT_EQ(settings::chordDiagramColors(settings::Brightness::light, scheme).root, 0xFF112233u);
  EXPECT_EQ(settings::chordDiagramColors(settings::Brightness::dark, scheme).root, 0xFF445566u);
  settings::applyChordColorOverrides(settings::AppPreferences{});
  EXPECT_EQ(settings::chordDiagramColors(settings::Brightness::light, scheme).root, 0xFFF59E0Bu);
}

// ---- fretboard metrics

TEST(FretboardMetrics, DerivedFromTheCanvas) {
  const FretboardMetrics m = fretboardMetrics(5, false, 100, 80, 6);
  EXPECT_DOUBLE_EQ(m.topMargin, 12);
  EXPECT_DOUBLE_EQ(m.nutHeight, 3.6);
  EXPECT_NEAR(m.gridHeight, 60.4, 1e-9);
  EXPECT_NEAR(m.fretSpacing, 12.08, 1e-9);
  EXPECT_NEAR(m.labelFontSize, 7.4896, 1e-9);
  EXPECT_NEAR(m.sideMargin, 4.8 + 1.3 * 7.4896, 1e-9);
  EXPECT_NEAR(m.stringSpacing, (100 - 2 * m.sideMargin) / 5, 1e-9);
  EXPECT_NEAR(m.dotRadius, 3.624, 1e-9);
  EXPECT_NEAR(m.markerRadius, 3.6, 1e-9);
  EXPECT_NEAR(m.markerRowY, 4.8, 1e-9);
  EXPECT_NEAR(m.markerStroke, 0.22 * 3.624, 1e-9);
  EXPECT_DOUBLE_EQ(m.gridStroke, 0.5);
  EXPECT_DOUBLE_EQ(m.fingerFontSize, 5);
  EXPECT_DOUBLE_EQ(m.noteNameFontSize, 5);
  EXPECT_DOUBLE_EQ(m.gridTop, 15.6);

  const FretboardMetrics n = fretboardMetrics(5, true, 200, 200, 4);
  EXPECT_DOUBLE_EQ(n.topMargin, 34);
  EXPECT_NEAR(n.gridHeight, 126, 1e-9);
  EXPECT_NEAR(n.labelFontSize, 15.624, 1e-9);
  EXPECT_NEAR(n.sideMargin, 20 + 1.3 * 15.624, 1e-9);
  EXPECT_NEAR(n.dotRadius, 7.56, 1e-9);
  EXPECT_NEAR(n.markerRadius, 7.48, 1e-9);
  EXPECT_DOUBLE_EQ(n.markerRowY, 17);
  EXPECT_DOUBLE_EQ(n.noteNameFontSize, 13);
  // One string: the spacing is the whole grid width.
  const FretboardMetrics one = fretboardMetrics(4, false, 100, 80, 1);
  EXPECT_DOUBLE_EQ(one.stringSpacing, one.gridWidth);
}

// ---- pixels

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

class Canvas {
 public:
  Canvas(int w, int h) : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {
    cairo_t* cr = cairo_create(surface_.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  template <typename Painter>
  void paint(const Painter& p) {
    cairo_t* cr = cairo_create(surface_.get());
    p.paint(cr, cairo_image_surface_get_width(surface_.get()), cairo_image_surface_get_height(surface_.get()));
    cairo_destroy(cr);
    cairo_surface_flush(surface_.get());
  }
  core::Argb at(double x, double y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) * stride);
    return row[static_cast<int>(x)];  // opaque over the white fill: premultiplication changes nothing
  }
  // Pixels within the rectangle whose colour is close to `c`.
  int count(double x0, double y0, double x1, double y1, core::Argb c, int tolerance = 40) const {
    int n = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
      for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) n += near(at(x, y), c, tolerance) ? 1 : 0;
    }
    return n;
  }
  static bool near(core::Argb a, core::Argb b, int tolerance = 40) {
    return std::abs(core::redOf(a) - core::redOf(b)) + std::abs(core::greenOf(a) - core::greenOf(b)) +
               std::abs(core::blueOf(a) - core::blueOf(b)) <=
           tolerance;
  }

 private:
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
};

#define EXPECT_COLOR_NEAR(actual, expected)                                                            \
  EXPECT_PRED2([](core::Argb a, core::Argb b) { return Canvas::near(a, b); }, actual, expected) \
      << std::hex << (actual) << " vs " << (expected)

class FretboardPixels : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(styles::registerBundledFonts(QZV_FONTS_DIR)); }

  FretboardDiagramPainter guitar(std::vector<int> frets, std::vector<int> fingers) const {
    FretboardDiagramPainter p;
    p.frets = std::move(frets);
    p.fingers = std::move(fingers);
    p.colorScheme = scheme;
    p.primaryColor = scheme.primary;
    p.lineColor = 0xDD000000;
    p.tuning = {4, 9, 2, 7, 11, 4};
    p.showNoteNames = true;
    return p;
  }

  settings::ColorScheme scheme = schemeWithPrimary(0xFF2E7D32);
  settings::DiagramColorSet colors = settings::chordDiagramPalette(scheme, {}, settings::Brightness::light, {}, {});
  static constexpr double W = 300, H = 353;
};

TEST_F(FretboardPixels, RootBassAndDotsTakeTheirColours) {
  // C over G: the low G is the bass, the Cs the root, the E an ordinary dot.
  FretboardDiagramPainter p = guitar({3, 3, 2, 0, 1, 0}, {3, 4, 2, 0, 1, 0});
  p.rootPitchClass = 0;
  Canvas c(W, H);
  c.paint(p);
  const FretboardMetrics m = p.metrics(W, H);
  EXPECT_COLOR_NEAR(c.at(m.stringX(0) + 0.7 * m.dotRadius, m.rowY(3)), colors.bass);
  EXPECT_COLOR_NEAR(c.at(m.stringX(1) + 0.7 * m.dotRadius, m.rowY(3)), colors.root);
  EXPECT_COLOR_NEAR(c.at(m.stringX(2) + 0.7 * m.dotRadius, m.rowY(2)), colors.dot);
  EXPECT_COLOR_NEAR(c.at(m.stringX(4) + 0.7 * m.dotRadius, m.rowY(1)), colors.root);
  // The nut band in the line colour (87 % black over white).
  EXPECT_COLOR_NEAR(c.at(m.stringX(2) + m.stringSpacing / 2, m.topMargin + m.nutHeight / 2), 0xFF222222);
  // Finger numbers: on-primary text inside the plain dot, white inside the (dark enough) amber.
  const double r = 0.6 * m.dotRadius;
  EXPECT_GT(c.count(m.stringX(2) - r, m.rowY(2) - r, m.stringX(2) + r, m.rowY(2) + r, scheme.onPrimary, 60), 3);
  EXPECT_GT(c.count(m.stringX(1) - r, m.rowY(3) - r, m.stringX(1) + r, m.rowY(3) + r, 0xFFFFFFFF, 60), 3);
  // Without root marking every dot is plain.
  p.markRootAndBass = false;
  Canvas plain(W, H);
  plain.paint(p);
  EXPECT_COLOR_NEAR(plain.at(m.stringX(0) + 0.7 * m.dotRadius, m.rowY(3)), colors.dot);
  EXPECT_COLOR_NEAR(plain.at(m.stringX(1) + 0.7 * m.dotRadius, m.rowY(3)), colors.dot);
}

TEST_F(FretboardPixels, MarkersAboveTheGrid) {
  // A minor with an unset top string: muted low E, open A (the root, thick circle), faint unset.
  FretboardDiagramPainter p = guitar({-1, 0, 2, 2, 1, -2}, {0, 0, 2, 3, 1, 0});
  p.rootPitchClass = 9;
  Canvas c(W, H);
  c.paint(p);
  const FretboardMetrics m = p.metrics(W, H);
  EXPECT_COLOR_NEAR(c.at(m.stringX(0), m.markerRowY), 0xFF222222);                     // the cross's centre
  EXPECT_COLOR_NEAR(c.at(m.stringX(1), m.markerRowY - m.markerRadius), colors.root);    // root ring
  EXPECT_COLOR_NEAR(c.at(m.stringX(1), m.markerRowY), 0xFFFFFFFF);                      // hollow
  const core::Argb faint = c.at(m.stringX(5), m.markerRowY - 0.9 * m.markerRadius);
  EXPECT_GT(core::redOf(faint), 120);
  EXPECT_LT(core::redOf(faint), 235);
  // Note names: under the fretted and open strings, none under the muted or unset ones.
  const double top = m.gridTop + m.gridHeight + 3, bottom = H;
  EXPECT_GT(c.count(m.stringX(1) - 8, top, m.stringX(1) + 8, bottom, 0xFF222222, 120), 5);
  EXPECT_EQ(c.count(m.stringX(0) - 8, top, m.stringX(0) + 8, bottom, 0xFF222222, 200), 0);
  EXPECT_EQ(c.count(m.stringX(5) - 8, top, m.stringX(5) + 8, bottom, 0xFF222222, 200), 0);
}

TEST_F(FretboardPixels, ImpliedBarreAndBaseFret) {
  FretboardDiagramPainter p = guitar({1, 1, 2, 3, 1, 1}, {1, 1, 2, 3, 1, 1});
  p.baseFret = 5;
  Canvas c(W, H);
  c.paint(p);
  const FretboardMetrics m = p.metrics(W, H);
  // The barre spans string 0 to 5 on row 1: between strings 2 and 3 it is dot-coloured.
  EXPECT_COLOR_NEAR(c.at(m.stringX(2) + m.stringSpacing / 2, m.rowY(1)), colors.dot);
  // Its label "1" sits at the middle, in the on-primary colour.
  const double mid = (m.stringX(0) + m.stringX(5)) / 2;
  EXPECT_GT(c.count(mid - m.dotRadius, m.rowY(1) - m.dotRadius, mid + m.dotRadius, m.rowY(1) + m.dotRadius,
                    scheme.onPrimary, 60),
            3);
  // No nut with base fret 5, but the "5" beside the first row.
  EXPECT_COLOR_NEAR(c.at(m.stringX(2) + m.stringSpacing / 2, m.topMargin + m.nutHeight / 2), 0xFFFFFFFF);
  EXPECT_GT(c.count(0, m.gridTop, m.sideMargin - m.dotRadius, m.gridTop + m.fretSpacing, 0xFF222222, 60), 10);
  // Base fret 1 has no number.
  p.baseFret = 1;
  Canvas nut(W, H);
  nut.paint(p);
  EXPECT_EQ(nut.count(0, m.gridTop, m.sideMargin - m.dotRadius, m.gridTop + m.fretSpacing, 0xFF222222, 60), 0);
}

// C over G with its two low strings under one barre (as a stored shape gives it): the bass G and
// the root C sit on the barre in their colours, and the finger shows once, on the barre, not on
// either dot beside it; the dots off the barre keep their numbers.
TEST_F(FretboardPixels, DotsOnABarreLeaveTheFingerToTheBarresLabel) {
  FretboardDiagramPainter p = guitar({3, 3, 2, 0, 1, 0}, {3, 3, 2, 0, 1, 0});
  p.rootPitchClass = 0;
  p.barreStrings = std::vector<int>{0, 1};
  p.barreFret = 3;
  const FretboardMetrics m = p.metrics(W, H);
  Canvas numbered(W, H);
  numbered.paint(p);
  p.showFingerNumbers = false;
  Canvas bare(W, H);
  bare.paint(p);
  EXPECT_COLOR_NEAR(numbered.at(m.stringX(0) + 0.7 * m.dotRadius, m.rowY(3)), colors.bass);
  EXPECT_COLOR_NEAR(numbered.at(m.stringX(1) + 0.7 * m.dotRadius, m.rowY(3)), colors.root);
  const double r = 0.6 * m.dotRadius;
  const auto whiteIn = [&](const Canvas& c, int string, int row) {
    return c.count(m.stringX(string) - r, m.rowY(row) - r, m.stringX(string) + r, m.rowY(row) + r, 0xFFFFFFFF, 60);
  };
  for (int string : {0, 1}) {
    EXPECT_EQ(whiteIn(numbered, string, 3), whiteIn(bare, string, 3)) << "a number on the barre's dot " << string;
  }
  // The barre's label, drawn whatever the switch says, between the two dots.
  const double mid = (m.stringX(0) + m.stringX(1)) / 2;
  EXPECT_GT(numbered.count(mid - 0.5 * m.dotRadius, m.rowY(3) - r, mid + 0.5 * m.dotRadius, m.rowY(3) + r,
                           scheme.onPrimary, 60),
            2);
  // Off the barre the dots carry their fingers.
  EXPECT_GT(numbered.count(m.stringX(2) - r, m.rowY(2) - r, m.stringX(2) + r, m.rowY(2) + r, scheme.onPrimary, 60),
            bare.count(m.stringX(2) - r, m.rowY(2) - r, m.stringX(2) + r, m.rowY(2) + r, scheme.onPrimary, 60) + 3);
}

TEST_F(FretboardPixels, ExplicitBarreOutsideTheGridIsNotDrawn) {
  FretboardDiagramPainter p = guitar({1, 1, 1, 1, 1, 1}, {});
  p.barreStrings = std::vector<int>{0, 1, 2, 3, 4, 5};
  p.barreFret = 9;  // row 9 of five
  Canvas c(W, H);
  c.paint(p);
  const FretboardMetrics m = p.metrics(W, H);
  EXPECT_COLOR_NEAR(c.at(m.stringX(2) + m.stringSpacing / 2, m.rowY(1)), 0xFFFFFFFF);
  p.barreFret = 1;
  Canvas drawn(W, H);
  drawn.paint(p);
  EXPECT_COLOR_NEAR(drawn.at(m.stringX(2) + m.stringSpacing / 2, m.rowY(1)), colors.dot);
}

// A shape from a shared song may have more strings than its tuning and fewer fingers: it draws,
// with no root colour and no note name where no tuning is.
TEST_F(FretboardPixels, ListsShorterThanTheFretsAreNotReadPastTheirEnd) {
  FretboardDiagramPainter p = guitar({0, 2, 2, 1, 0, 0, 0}, {0, 2});
  p.rootPitchClass = 4;
  p.octaveOffsets = std::vector<int>{0};
  Canvas c(W, H);
  c.paint(p);
  const FretboardMetrics m = p.metrics(W, H);
  EXPECT_COLOR_NEAR(c.at(m.stringX(0), m.markerRowY - m.markerRadius), colors.root);
  EXPECT_COLOR_NEAR(c.at(m.stringX(6), m.markerRowY - m.markerRadius), 0xFF222222);
  const double top = m.gridTop + m.gridHeight + 3;
  EXPECT_EQ(c.count(m.stringX(6) - 5, top, m.stringX(6) + 6, H, 0xFF222222, 200), 0);
  EXPECT_GT(c.count(m.stringX(5) - 5, top, m.stringX(5) + 6, H, 0xFF222222, 200), 3);
}

// A sheet of shapes covering every element the painter draws (markers, nut and base fret, both
// barres, root, bass and plain dots, finger numbers, note names, a background, six, four and seven
// strings, light and dark lines), tiled on one image at a size and device scale, is compared pixel
// by pixel with the sheet kept in testdata, within one step per channel. After a deliberate change
// of the drawing, QZV_WRITE_DIAGRAM_SHEETS=1 writes the sheets again (look at them before keeping).
struct SheetCase {
  const char* name;
  int width, height;
  double scale;
  bool names;
};

std::vector<FretboardDiagramPainter> sheetShapes(bool names) {
  const settings::ColorScheme light = schemeWithPrimary(0xFF2E7D32);
  const settings::ColorScheme dark = schemeWithPrimary(0xFF9ECAFF, true);
  const auto shape = [&](std::vector<int> frets, std::vector<int> fingers, int baseFret) {
    FretboardDiagramPainter p;
    p.frets = std::move(frets);
    p.fingers = std::move(fingers);
    p.baseFret = baseFret;
    p.colorScheme = light;
    p.primaryColor = light.primary;
    p.lineColor = 0xDD000000;
    p.tuning = {4, 9, 2, 7, 11, 4};
    p.showNoteNames = names;
    return p;
  };
  std::vector<FretboardDiagramPainter> shapes;
  shapes.push_back(shape({-1, 3, 2, 0, 1, 0}, {0, 3, 2, 0, 1, 0}, 1));  // C: muted, open, nut
  shapes.back().rootPitchClass = 0;
  shapes.push_back(shape({1, 3, 3, 2, 1, 1}, {1, 3, 4, 2, 1, 1}, 5));  // implied barre, base fret
  shapes.back().rootPitchClass = 9;
  shapes.push_back(shape({-2, 1, 3, 3, 3, 1}, {0, 1, 2, 3, 4, 1}, 3));  // unset string, explicit barre
  shapes.back().barreStrings = std::vector<int>{1, 2, 3, 4, 5};
  shapes.back().barreFret = 3;
  shapes.back().rootPitchClass = 0;
  shapes.push_back(shape({0, 2, 2, 1, 0, 0}, {0, 2, 3, 1, 0, 0}, 1));  // E with a bass above the root
  shapes.back().rootPitchClass = 9;
  shapes.back().monochromeDots = false;
  shapes.push_back(shape({3, 2, 0, 0, 0, 3}, {2, 1, 0, 0, 0, 3}, 1));  // monochrome, no finger numbers
  shapes.back().monochromeDots = true;
  shapes.back().showFingerNumbers = false;
  shapes.push_back(shape({0, 0, 0, 3}, {0, 0, 0, 3}, 1));  // four strings (ukulele)
  shapes.back().tuning = {7, 0, 4, 9};
  shapes.back().rootPitchClass = 0;
  shapes.push_back(shape({2, 4, 4, 3, 2, 2, 0}, {1, 3, 4, 2, 1, 1, 0}, 2));  // seven strings, six tuned
  shapes.back().rootPitchClass = 6;
  FretboardDiagramPainter night = shape({-1, 0, 2, 2, 2, 0}, {0, 0, 1, 2, 3, 0}, 1);  // dark theme
  night.colorScheme = dark;
  night.primaryColor = dark.primary;
  night.lineColor = 0xB3FFFFFF;
  night.backgroundColor = 0xFF1A1C1E;
  night.rootPitchClass = 9;
  shapes.push_back(night);
  FretboardDiagramPainter far = shape({1, 3, 3, 1, 1, 1}, {1, 3, 4, 1, 1, 1}, 12);  // two-digit base fret
  far.fretCount = 4;
  far.inkColor = 0xFF444444;
  far.rootPitchClass = 3;
  shapes.push_back(far);
  return shapes;
}

class FretboardSheets : public testing::TestWithParam<SheetCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(styles::registerBundledFonts(QZV_FONTS_DIR)); }
};

TEST_P(FretboardSheets, MatchTheKeptSheet) {
  const SheetCase& c = GetParam();
  const auto shapes = sheetShapes(c.names);
  constexpr int kColumns = 3;
  const int rows = static_cast<int>((shapes.size() + kColumns - 1) / kColumns);
  const int pw = static_cast<int>(std::ceil(kColumns * c.width * c.scale));
  const int ph = static_cast<int>(std::ceil(rows * c.height * c.scale));
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
  cairo_surface_set_device_scale(sheet.get(), c.scale, c.scale);
  cairo_t* cr = cairo_create(sheet.get());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    cairo_save(cr);
    cairo_translate(cr, static_cast<double>(i % kColumns) * c.width, static_cast<double>(i / kColumns) * c.height);
    shapes[i].paint(cr, c.width, c.height);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(sheet.get());
  const std::string path = std::string(QZV_CHORDS_TESTDATA) + "/" + c.name + ".png";
  if (std::getenv("QZV_WRITE_DIAGRAM_SHEETS")) {
    ASSERT_EQ(cairo_surface_write_to_png(sheet.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
  }
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> kept(cairo_image_surface_create_from_png(path.c_str()));
  ASSERT_EQ(cairo_surface_status(kept.get()), CAIRO_STATUS_SUCCESS) << path;
  ASSERT_EQ(cairo_image_surface_get_width(kept.get()), pw);
  ASSERT_EQ(cairo_image_surface_get_height(kept.get()), ph);
  const auto pixel = [](cairo_surface_t* s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  };
  int differing = 0, worst = 0;
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      const std::uint32_t a = pixel(sheet.get(), x, y), b = pixel(kept.get(), x, y);
      int d = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
      }
      if (d > 1) ++differing;
      worst = std::max(worst, d);
    }
  }
  EXPECT_EQ(differing, 0) << c.name << ": " << differing << " pixels differ by more than one step, at most by " << worst;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FretboardSheets,
                         testing::Values(SheetCase{"thumbnails", 62, 54, 1, false},
                                         SheetCase{"thumbnails_scale2", 62, 54, 2, false},
                                         SheetCase{"editor_names", 300, 353, 1, true},
                                         SheetCase{"tiles_names_fractional", 97, 113, 1.5, true}),
                         [](const testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

// What a diagram paints on an image stays within the context's clip (whole pixels, between
// pixels, or not a rectangle) and follows the surface's device offset.
TEST_F(FretboardSheets, ClipsAndDeviceOffsetsAreKept) {
  const FretboardDiagramPainter p = sheetShapes(true)[1];
  constexpr int W = 62, H = 54, kPad = 10;
  using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
  const auto draw = [&](int w, int h, const std::function<void(cairo_t*)>& setUp) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    setUp(cr);
    p.paint(cr, W, H);
    cairo_destroy(cr);
    cairo_surface_flush(s.get());
    return s;
  };
  const auto pixel = [](const Surface& s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s.get()) + y * cairo_image_surface_get_stride(s.get());
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  };
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1) return false;
    }
    return true;
  };
  const Surface reference = draw(W, H, [](cairo_t*) {});
  const Surface whole = draw(W, H, [](cairo_t* cr) {
    cairo_rectangle(cr, 10, 12, 30, 20);
    cairo_clip(cr);
  });
  const Surface between = draw(W, H, [](cairo_t* cr) {
    cairo_rectangle(cr, 10.5, 12.5, 30, 20);
    cairo_clip(cr);
  });
  const Surface round = draw(W, H, [](cairo_t* cr) {
    cairo_arc(cr, 31, 27, 15, 0, 2 * std::numbers::pi);
    cairo_clip(cr);
  });
  Surface shifted(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W + kPad, H + kPad));
  cairo_surface_set_device_offset(shifted.get(), kPad, kPad);
  {
    cairo_t* cr = cairo_create(shifted.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    p.paint(cr, W, H);
    cairo_destroy(cr);
    cairo_surface_flush(shifted.get());
  }
  int wrong = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::uint32_t r = pixel(reference, x, y);
      const bool inWhole = x >= 10 && x < 40 && y >= 12 && y < 32;
      wrong += !near(pixel(whole, x, y), inWhole ? r : 0xFFFFFFFF);
      if (x >= 11 && x < 40 && y >= 13 && y < 32) wrong += !near(pixel(between, x, y), r);
      if (x < 10 || x > 41 || y < 12 || y > 33) wrong += !near(pixel(between, x, y), 0xFFFFFFFF);
      const double d = std::hypot(x + 0.5 - 31, y + 0.5 - 27);
      if (d < 14) wrong += !near(pixel(round, x, y), r);
      if (d > 16) wrong += !near(pixel(round, x, y), 0xFFFFFFFF);
      wrong += !near(pixel(shifted, x + kPad, y + kPad), r);
    }
  }
  EXPECT_EQ(wrong, 0);
  int drawn = 0;  // the shape is not blank
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) drawn += pixel(reference, x, y) != 0xFFFFFFFF;
  }
  EXPECT_GT(drawn, 300);
}

// A context without antialiasing draws every shape in whole pixels of its colour.
TEST_F(FretboardSheets, AContextWithoutAntialiasingGetsWholePixels) {
  FretboardDiagramPainter p = sheetShapes(false)[0];
  p.showFingerNumbers = false;
  p.monochromeDots = true;
  p.lineColor = 0xFF000000;
  constexpr int W = 62, H = 54;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
  cairo_t* cr = cairo_create(s.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  p.paint(cr, W, H);
  cairo_destroy(cr);
  cairo_surface_flush(s.get());
  int black = 0, other = 0;
  for (int y = 0; y < H; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s.get()) +
                                                             y * cairo_image_surface_get_stride(s.get()));
    for (int x = 0; x < W; ++x) {
      black += row[x] == 0xFF000000;
      other += row[x] != 0xFF000000 && row[x] != 0xFFFFFFFF;
    }
  }
  EXPECT_GT(black, 300);
  EXPECT_EQ(other, 0);
}

// Texts under font options set on the context (the hinting and grey antialiasing a client image
// painted for an X server gets) come out as drawn directly (through a subsurface, which is not an
// image), also after the same texts were drawn under the image's own options, and back.
TEST_F(FretboardSheets, TextsFollowTheContextsFontOptions) {
  const FretboardDiagramPainter p = sheetShapes(true)[1];
  constexpr int W = 97, H = 113;
  using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
  struct Options {
    cairo_antialias_t antialias;
    cairo_hint_style_t hinting;
  };
  const auto draw = [&](const Options* options, bool direct) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
    Surface on(direct ? cairo_surface_create_for_rectangle(s.get(), 0, 0, W, H) : cairo_surface_reference(s.get()));
    cairo_t* cr = cairo_create(on.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (options) {
      cairo_font_options_t* o = cairo_font_options_create();
      cairo_font_options_set_antialias(o, options->antialias);
      cairo_font_options_set_hint_style(o, options->hinting);
      cairo_set_font_options(cr, o);
      cairo_font_options_destroy(o);
    }
    p.paint(cr, W, H);
    cairo_destroy(cr);
    cairo_surface_flush(s.get());
    return s;
  };
  const auto largestDifference = [](const Surface& a, const Surface& b) {
    int largest = 0;
    for (int y = 0; y < H; ++y) {
      const unsigned char* ra = cairo_image_surface_get_data(a.get()) + y * cairo_image_surface_get_stride(a.get());
      const unsigned char* rb = cairo_image_surface_get_data(b.get()) + y * cairo_image_surface_get_stride(b.get());
      for (int x = 0; x < 4 * W; ++x) largest = std::max(largest, std::abs(ra[x] - rb[x]));
    }
    return largest;
  };
  const Surface plain = draw(nullptr, false);
  EXPECT_LE(largestDifference(plain, draw(nullptr, true)), 1);
  for (const Options& options : {Options{CAIRO_ANTIALIAS_GRAY, CAIRO_HINT_STYLE_FULL},
                                 Options{CAIRO_ANTIALIAS_GRAY, CAIRO_HINT_STYLE_NONE}}) {
    const Surface stamped = draw(&options, false);
    EXPECT_LE(largestDifference(stamped, draw(&options, true)), 1) << options.antialias << " " << options.hinting;
    EXPECT_GT(largestDifference(stamped, plain), 100);
  }
  EXPECT_EQ(largestDifference(draw(nullptr, false), plain), 0);
}

TEST(FretboardRepaint, ComparesTheFieldsThatChangeThePicture) {
  FretboardDiagramPainter a;
  a.frets = {0, 2, 2};
  FretboardDiagramPainter b = a;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.defaultBarreFinger = 3;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.frets = {0, 2, 3};
  EXPECT_TRUE(b.shouldRepaint(a));
  b = a;
  b.colorScheme.primary ^= 1;
  EXPECT_TRUE(b.shouldRepaint(a));
  b = a;
  b.markRootAndBass = false;
  EXPECT_TRUE(b.shouldRepaint(a));
}

// ---- piano

TEST(PianoDiagram, OctavesAndKeyFills) {
  EXPECT_EQ(pianoOctaveStart({64, 60, 67}), 60);
  EXPECT_EQ(pianoOctaveCount({60, 64, 67}), 2);
  EXPECT_EQ(pianoOctaveCount({48, 79}), 3);
  const auto scheme = schemeWithPrimary(0xFF2E7D32);
  const settings::DiagramColorSet colors = settings::chordDiagramPalette(scheme, {}, settings::Brightness::light, {}, {});
  PianoDiagramPainter p{{60, 64, 67}, 0, scheme, true};
  Canvas c(280, 100);  // 14 white keys of 20 px
  c.paint(p);
  EXPECT_COLOR_NEAR(c.at(10, 80), colors.root);      // C
  EXPECT_COLOR_NEAR(c.at(30, 80), 0xFFFFFFFF);       // D
  EXPECT_COLOR_NEAR(c.at(50, 80), colors.dot);       // E
  EXPECT_COLOR_NEAR(c.at(90, 80), colors.dot);       // G
  EXPECT_COLOR_NEAR(c.at(0.85 * 20, 30), 0xFF000000);  // C# unplayed

  // G under C: the bass colour, or the dot colour without root marking.
  PianoDiagramPainter g{{55, 60, 64}, 0, scheme, true};
  Canvas gc(280, 100);
  gc.paint(g);
  EXPECT_COLOR_NEAR(gc.at(90, 80), colors.bass);
  g.markRootAndBass = false;
  Canvas plain(280, 100);
  plain.paint(g);
  EXPECT_COLOR_NEAR(plain.at(90, 80), colors.dot);
  EXPECT_COLOR_NEAR(plain.at(150, 80), colors.dot);  // the C, unmarked
  // Nothing to draw for no notes.
  Canvas empty(280, 100);
  empty.paint(PianoDiagramPainter{});
  EXPECT_COLOR_NEAR(empty.at(10, 80), 0xFFFFFFFF);
}

}  // namespace
}  // namespace qzv::chords
