// The chord diagram colours dialog's state.
#include "chords/diagram_color_editor.h"

#include <algorithm>
#include <cmath>

namespace qzv::chords {

namespace {

// Holds the dialog's colours as two parallel sets of optional slots, light and dark, where an
// empty slot means the default colour. The constructor fills them from the song's settings,
// applyPicked turns a picker's answer into a setColor call, and saved writes everything back over
// a settings record. When setColor changes the variant on screen, it may fill the other one
// through mirroredLightness, which converts RGB to HSL and back with the two helpers here.
double hueToChannel(double p, double q, double t) {
  // Callers pass a hue from 0 to 1 shifted by at most a third, so a single wrap brings it back
  // into range.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// Clamps before scaling, so floating-point drift cannot leave 0..255.
int toByte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

core::Argb mirroredLightness(core::Argb c) {
  // For 0xFF204080 the lightness is 0.314, the saturation 0.6 and the hue 0.611. Lightness 0.686
  // then gives q 0.875 and p 0.498, and so 0xFF7F9FDF.
  const double r = core::redOf(c) / 255.0, g = core::greenOf(c) / 255.0, b = core::blueOf(c) / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  const double l = (max + min) / 2;
  double h = 0, s = 0;
  // A grey has equal channels: skipping it avoids dividing by zero and leaves the saturation at 0.
  if (max != min) {
    const double d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    // Adding 6 keeps the hue from going negative for reds that lean towards blue.
    if (max == r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h /= 6;
  }
  const double mirrored = std::clamp(1 - l, 0.0, 1.0);
  // A grey has no hue, so the mirrored lightness is each channel: 0x80 becomes 0x7F.
  if (s == 0) return core::argbOf(core::alphaOf(c), toByte(mirrored), toByte(mirrored), toByte(mirrored));
  const double q = mirrored < 0.5 ? mirrored * (1 + s) : mirrored + s - mirrored * s;
  const double p = 2 * mirrored - q;
  return core::argbOf(core::alphaOf(c), toByte(hueToChannel(p, q, h + 1.0 / 3)), toByte(hueToChannel(p, q, h)),
                      toByte(hueToChannel(p, q, h - 1.0 / 3)));
}

// The slots are listed in the order of DiagramColorKind, because index() casts the kind straight
// to a position. No slot counts as set by hand at first, even when the song already has colours
// for both variants.
DiagramColorEditorState::DiagramColorEditorState(const chordpro::DisplaySettings& d, settings::Brightness app)
    : dotsMatchLines(d.chordDiagramDotsMatchLines),
      showFrame(d.chordDiagramShowFrame),
      nameFontScale(d.chordDiagramFontScale),
      nameStyle(d.chordDiagramNameStyle),
      app_(app),
      light_{d.chordDiagramLineColor, d.chordDiagramBackgroundColor, d.chordDiagramDotColor, d.chordDiagramRootColor,
             d.chordDiagramBassColor},
      dark_{d.chordDiagramLineColorDark, d.chordDiagramBackgroundColorDark, d.chordDiagramDotColorDark,
            d.chordDiagramRootColorDark, d.chordDiagramBassColorDark} {}

std::optional<core::Argb> DiagramColorEditorState::color(DiagramColorKind kind, settings::Brightness variant) const {
  return (variant == settings::Brightness::dark ? dark_ : light_)[index(kind)];
}

void DiagramColorEditorState::setColor(DiagramColorKind kind, settings::Brightness variant,
                                       std::optional<core::Argb> color) {
  const std::size_t i = index(kind);
  (variant == settings::Brightness::dark ? dark_ : light_)[i] = color;
  // Clearing the off-screen variant also counts as setting it by hand. Clearing the on-screen one
  // leaves the other variant as it is, since there is no colour to mirror.
  if (variant != app_) {
    setByHand_[i] = true;
  } else if (!setByHand_[i] && color) {
    (variant == settings::Brightness::dark ? light_ : dark_)[i] = mirroredLightness(*color);
  }
}

void DiagramColorEditorState::applyPicked(DiagramColorKind kind, settings::Brightness variant,
                                          std::optional<core::Argb> picked) {
  if (!picked) return;
  // Only alpha is tested, so 0x00FF0000 also clears the slot.
  setColor(kind, variant, core::alphaOf(*picked) == 0 ? std::nullopt : picked);
}

void DiagramColorEditorState::restoreDefaults() {
  light_ = {};
  dark_ = {};
  // Forgetting the hand-set flags lets later picks fill the other variant again.
  setByHand_ = {};
  dotsMatchLines = false;
  showFrame = true;
  nameFontScale = 0;
  // Starts from a fresh style, so nothing of the earlier one survives besides what is set below.
  nameStyle = chordpro::SongTextStyle{};
  nameStyle.fontSize = 14;
  nameStyle.bold = true;
  nameStyle.italic = false;
  nameStyle.lineHeight = 1.0;
}

chordpro::DisplaySettings DiagramColorEditorState::saved(const chordpro::DisplaySettings& d) const {
  using K = DiagramColorKind;
  chordpro::DisplaySettings::Changes c;
  // Each colour travels with a clear flag that is true just when its slot is empty, so going back
  // to the default is passed on as an explicit removal. A new colour needs both fields for both
  // variants.
  c.chordDiagramLineColor = light_[index(K::line)];
  c.clearChordDiagramLineColor = !light_[index(K::line)];
  c.chordDiagramLineColorDark = dark_[index(K::line)];
  c.clearChordDiagramLineColorDark = !dark_[index(K::line)];
  c.chordDiagramBackgroundColor = light_[index(K::background)];
  c.clearChordDiagramBackgroundColor = !light_[index(K::background)];
  c.chordDiagramBackgroundColorDark = dark_[index(K::background)];
  c.clearChordDiagramBackgroundColorDark = !dark_[index(K::background)];
  c.chordDiagramDotColor = light_[index(K::dot)];
  c.clearChordDiagramDotColor = !light_[index(K::dot)];
  c.chordDiagramDotColorDark = dark_[index(K::dot)];
  c.clearChordDiagramDotColorDark = !dark_[index(K::dot)];
  c.chordDiagramRootColor = light_[index(K::root)];
  c.clearChordDiagramRootColor = !light_[index(K::root)];
  c.chordDiagramRootColorDark = dark_[index(K::root)];
  c.clearChordDiagramRootColorDark = !dark_[index(K::root)];
  c.chordDiagramBassColor = light_[index(K::bass)];
  c.clearChordDiagramBassColor = !light_[index(K::bass)];
  c.chordDiagramBassColorDark = dark_[index(K::bass)];
  c.clearChordDiagramBassColorDark = !dark_[index(K::bass)];
  c.chordDiagramDotsMatchLines = dotsMatchLines;
  c.chordDiagramShowFrame = showFrame;
  c.chordDiagramFontScale = nameFontScale;
  c.chordDiagramNameStyle = nameStyle;
  return d.copyWith(c);
}

}  // namespace qzv::chords
