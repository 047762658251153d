// A chord's name and diagram as the song sheet draws it: sizes by instrument, and pixels where the
// name, the dots, the placeholder and the loading ring fall.
#include "chords/labelled_chord_diagram.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "chords/symbol_voicings.h"
#include "styles/fonts.h"

namespace qzv::chords {
namespace {

TEST(LabelledChordDiagram, SizesAndShapes) {
  LabelledChordDiagram guitar;
  guitar.size = 2;
  EXPECT_DOUBLE_EQ(guitar.diagramWidth(), 124);
  EXPECT_DOUBLE_EQ(guitar.diagramHeight(), 108);
  EXPECT_DOUBLE_EQ(guitar.nameFontSize(), 18);
  LabelledChordDiagram piano;
  piano.instrument = ChordInstrument::piano;
  piano.fontScale = 0.5;
  EXPECT_DOUBLE_EQ(piano.width(), 100);
  EXPECT_DOUBLE_EQ(piano.diagramHeight(), 36);
  EXPECT_DOUBLE_EQ(piano.nameFontSize(), 13.5);
}

int inkedPixels(cairo_surface_t* surface, double x0, double y0, double x1, double y1) {
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int n = 0;
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) n += core::alphaOf(row[x]) > 128 ? 1 : 0;
  }
  return n;
}

TEST(LabelledChordDiagram, PaintsNameAndShape) {
  ASSERT_TRUE(styles::registerBundledFonts(QZV_FONTS_DIR));
  const settings::ColorScheme scheme = settings::tonalSpotScheme(0xFF2E7D32, false);
  LabelledChordDiagram d;
  d.chord = d.label = "Am";
  d.size = 3;
  d.voicing = chordDefinitionVoicing({"Am", {}, std::vector<int>{-1, 0, 2, 2, 1, 0}, {}, 1, {}});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 220);
  cairo_t* cr = cairo_create(surface);
  d.paint(cr, 0, 0, scheme);
  cairo_destroy(cr);
  EXPECT_GT(inkedPixels(surface, 0, 0, d.width(), d.nameHeight()), 20);  // the name above
  const double top = d.nameHeight() + 1;
  EXPECT_GT(inkedPixels(surface, 0, top + 0.3 * d.diagramHeight(), d.width(), top + d.diagramHeight()),
            100);  // dots and grid
  cairo_surface_destroy(surface);

  // No shape known: the placeholder, its text at the box's top left, sized by the box's width.
  const DiagramPlaceholder placeholder{"Xsus", 124, 108, 0xFF000000};
  EXPECT_DOUBLE_EQ(placeholder.fontSize(), 22);
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 220);
  cr = cairo_create(surface);
  placeholder.paint(cr, 10, 10);
  cairo_destroy(cr);
  EXPECT_GT(inkedPixels(surface, 10, 10, 10 + 62, 10 + 36), 20);
  EXPECT_EQ(inkedPixels(surface, 10, 10 + 54, 10 + 124, 10 + 108), 0);
  EXPECT_EQ(inkedPixels(surface, 0, 0, 200, 10), 0);
  cairo_surface_destroy(surface);

  // While the chord's shapes load: no placeholder text, only a 14 × 14 ring in the box's middle.
  LabelledChordDiagram loading;
  loading.chord = loading.label = "G";
  loading.size = 2;
  loading.loading = true;
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 220);
  cr = cairo_create(surface);
  loading.paint(cr, 0, 0, scheme);
  cairo_destroy(cr);
  const double boxTop = loading.nameHeight() + 1;
  const double cx = loading.diagramWidth() / 2, cy = boxTop + loading.diagramHeight() / 2;
  EXPECT_GT(inkedPixels(surface, cx - 7, cy - 7, cx + 7, cy + 7), 10);
  EXPECT_EQ(inkedPixels(surface, 0, boxTop, loading.diagramWidth(), cy - 8), 0);
  EXPECT_EQ(inkedPixels(surface, 0, cy + 8, loading.diagramWidth(), boxTop + loading.diagramHeight()), 0);
  cairo_surface_destroy(surface);
}

// A framed diagram sits on its background inside a border with room around it, and its long name
// is cut within the diagram's width in the name style's face.
TEST(LabelledChordDiagram, FrameAndNameFace) {
  ASSERT_TRUE(styles::registerBundledFonts(QZV_FONTS_DIR));
  const settings::ColorScheme scheme = settings::tonalSpotScheme(0xFF2E7D32, false);
  LabelledChordDiagram d;
  d.chord = "Am";
  d.label = "Am7 with a name far wider than its diagram";
  d.voicing = chordDefinitionVoicing({"Am", {}, std::vector<int>{-1, 0, 2, 2, 1, 0}, {}, 1, {}});
  d.framed = true;
  d.nameBold = false;
  d.nameItalic = true;
  d.backgroundColor = 0xFFFFEEDD;
  EXPECT_DOUBLE_EQ(d.width(), 62 + 10);
  EXPECT_DOUBLE_EQ(d.height(), d.nameHeight() + 1 + 54 + 8);
  const int w = static_cast<int>(std::ceil(d.width())), h = static_cast<int>(std::ceil(d.height()));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  d.paint(cr, 0, 0, scheme);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto pixel = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]; };
  // The border's neutral colour on the edge; the background in the free room inside it, beside the
  // name (which is cut rather than drawn past the diagram) and beside the grid.
  EXPECT_NE(pixel(0, h / 2), 0xFFFFEEDDu);
  EXPECT_GT(core::alphaOf(pixel(0, h / 2)), 0);
  int foreign = 0;
  for (int y = 7; y < h - 7; ++y) {
    for (const int x : {2, 3, w - 2}) foreign += pixel(x, y) != 0xFFFFEEDDu ? 1 : 0;
  }
  EXPECT_EQ(foreign, 0);
  int name = 0;  // the name, above the grid
  for (int y = 4; y < 4 + static_cast<int>(d.nameHeight()); ++y) {
    for (int x = 5; x < 5 + 62; ++x) name += pixel(x, y) != 0xFFFFEEDDu ? 1 : 0;
  }
  EXPECT_GT(name, 20);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace qzv::chords
