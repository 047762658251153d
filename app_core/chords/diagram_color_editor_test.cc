// The chord diagram colours dialog's state: mirrored lightness, the hand-set flag, the picker's
// answers, restoring the defaults and what is saved.
#include "chords/diagram_color_editor.h"

#include <gtest/gtest.h>

namespace qzv::chords {
namespace {

using settings::Brightness;
using K = DiagramColorKind;

TEST(DiagramColorEditor, MirroredLightnessKeepsHueSaturationAndAlpha) {
  EXPECT_EQ(mirroredLightness(0xFF204080), 0xFF7F9FDFu);  // lightness 0.31 becomes 0.69
  EXPECT_EQ(mirroredLightness(0x80000000), 0x80FFFFFFu);
  EXPECT_EQ(mirroredLightness(0xFF808080), 0xFF7F7F7Fu);
}

TEST(DiagramColorEditor, TheOtherVariantFollowsUntilSetByHand) {
  DiagramColorEditorState state(*chordpro::DisplaySettings::defaults(), Brightness::light);
  state.setColor(K::line, Brightness::light, 0xFF204080);
  EXPECT_EQ(state.color(K::line, Brightness::dark), 0xFF7F9FDFu);
  state.setColor(K::line, Brightness::dark, 0xFF000001);
  state.setColor(K::line, Brightness::light, 0xFF112233);
  EXPECT_EQ(state.color(K::line, Brightness::dark), 0xFF000001u);
  // A dark pick while the app is light never touches the light variant.
  state.setColor(K::root, Brightness::dark, 0xFFAA0000);
  EXPECT_EQ(state.color(K::root, Brightness::light), std::nullopt);
  // The picker: cancelled changes nothing, no colour clears only that slot.
  state.applyPicked(K::line, Brightness::light, std::nullopt);
  EXPECT_EQ(state.color(K::line, Brightness::light), 0xFF112233u);
  state.applyPicked(K::line, Brightness::light, 0x00000000);
  EXPECT_EQ(state.color(K::line, Brightness::light), std::nullopt);
  EXPECT_EQ(state.color(K::line, Brightness::dark), 0xFF000001u);
}

TEST(DiagramColorEditor, RestoreDefaultsThenSave) {
  const auto song = chordpro::DisplaySettings::defaults()->copyWith(
      {.chordDiagramLineColor = 0xFF010101, .chordDiagramDotsMatchLines = true, .chordDiagramShowFrame = false});
  DiagramColorEditorState state(song, Brightness::dark);
  EXPECT_TRUE(state.dotsMatchLines);
  EXPECT_EQ(state.color(K::line, Brightness::light), 0xFF010101u);
  // Hidden rows keep their values while dots match lines.
  state.setColor(K::dot, Brightness::light, 0xFF0000AA);
  EXPECT_EQ(state.saved(song).chordDiagramDotColor, 0xFF0000AAu);
  state.restoreDefaults();
  const chordpro::DisplaySettings saved = state.saved(song);
  EXPECT_EQ(saved.chordDiagramLineColor, std::nullopt);
  EXPECT_EQ(saved.chordDiagramDotColor, std::nullopt);
  EXPECT_FALSE(saved.chordDiagramDotsMatchLines);
  EXPECT_TRUE(saved.chordDiagramShowFrame);
  EXPECT_EQ(saved.chordDiagramFontScale, 0);
  EXPECT_EQ(saved.chordDiagramNameStyle.fontSize, 14);
  EXPECT_TRUE(saved.chordDiagramNameStyle.bold);
}

}  // namespace
}  // namespace qzv::chords
