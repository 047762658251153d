// Display tests of the instrument icon: which kinds have a drawing, and that the drawing is painted
// in the given colour only where it is opaque, with the themed symbols for the rest.
#include "chords/ui/instrument_icon.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <cairomm/surface.h>

namespace qzv::chords {
namespace {

using cloud::InstrumentKind;

class InstrumentIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    setInstrumentIconDataFolder(QZV_SOURCE_DIR);
  }
  // The icon painted on a transparent 18 x 18 image.
  static Cairo::RefPtr<Cairo::ImageSurface> paint(InstrumentKind kind, core::Argb colour) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kInstrumentIconSize, kInstrumentIconSize);
    paintInstrumentIcon(Cairo::Context::create(surface), kind, colour, 0, 0, kInstrumentIconSize, 1);
    surface->flush();
    return surface;
  }
};

TEST_F(InstrumentIconTest, EveryDrawnKindShowsItsDrawingInTheColourAndTheRestASymbol) {
  for (std::size_t i = 0; i < core::enumCount<InstrumentKind>(); ++i) {
    const auto kind = static_cast<InstrumentKind>(i);
    const bool drawn = kind != InstrumentKind::vocals && kind != InstrumentKind::strings && kind != InstrumentKind::generic;
    EXPECT_EQ(instrumentIconAsset(kind).has_value(), drawn) << core::enumName(kind);
    EXPECT_EQ(instrumentIconDrawn(kind, kInstrumentIconSize), drawn) << core::enumName(kind);
    auto surface = paint(kind, 0xFF2080C0);
    // Every painted pixel has the colour's hue (premultiplied: blue >= green >= red), and the
    // well-covered ones its exact colour.
    int covered = 0;
    for (int y = 0; y < surface->get_height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride());
      for (int x = 0; x < surface->get_width(); ++x) {
        const std::uint32_t p = row[x];
        const int a = static_cast<int>(p >> 24), r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (a == 0) continue;
        EXPECT_LE(r, g);
        EXPECT_LE(g, b);
        if (a >= 128) {
          ++covered;
          EXPECT_NEAR(r * 255.0 / a, 0x20, 3);
          EXPECT_NEAR(b * 255.0 / a, 0xC0, 3);
        }
      }
    }
    if (drawn) EXPECT_GT(covered, 10) << core::enumName(kind);
  }
  EXPECT_EQ(instrumentIconAsset(InstrumentKind::guitarLead), "assets/icons/instruments/guitar-flying-v.svg");
  EXPECT_EQ(instrumentFallbackIconName(InstrumentKind::vocals), "audio-input-microphone-symbolic");
  EXPECT_EQ(instrumentFallbackIconName(InstrumentKind::generic), "audio-x-generic-symbolic");
}

}  // namespace
}  // namespace qzv::chords
