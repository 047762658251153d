// The working state of the song's chord diagram colours dialog: five colours (lines, background,
// dots, root, bass) for the light and the dark theme, the frame and dots-match-lines switches, the
// chord name's style and extra scale. A colour picked for the brightness on screen gives the other
// brightness the colour of mirrored lightness, until that one has been set by hand.
#pragma once

#include <array>
#include <optional>

#include "chordpro/records/display_settings.h"
#include "core/color.h"
#include "settings/color_theme.h"

namespace qzv::chords {

// The colour with its HSL lightness L replaced by 1 - L (hue, saturation and alpha kept).
core::Argb mirroredLightness(core::Argb color);

enum class DiagramColorKind { line, background, dot, root, bass };

class DiagramColorEditorState {
 public:
  // The song's settings and the application's brightness when the dialog opened.
  DiagramColorEditorState(const chordpro::DisplaySettings& settings, settings::Brightness appBrightness);

  std::optional<core::Argb> color(DiagramColorKind kind, settings::Brightness variant) const;
  // Stores the colour (none: the default) of one variant; for the brightness on screen, also the
  // other variant's mirrored colour unless that one was set by hand.
  void setColor(DiagramColorKind kind, settings::Brightness variant, std::optional<core::Argb> color);
  // What a picker's answer does: none (cancelled) nothing, a fully transparent colour the default.
  void applyPicked(DiagramColorKind kind, settings::Brightness variant, std::optional<core::Argb> picked);

  bool dotsMatchLines = false;
  bool showFrame = true;
  double nameFontScale = 0;
  chordpro::SongTextStyle nameStyle;

  // All colours to the defaults, dots apart, frame on, scale 0, the bold 14 name style.
  void restoreDefaults();
  // The song's settings with the dialog's values.
  chordpro::DisplaySettings saved(const chordpro::DisplaySettings& settings) const;

 private:
  static std::size_t index(DiagramColorKind kind) { return static_cast<std::size_t>(kind); }
  settings::Brightness app_;
  std::array<std::optional<core::Argb>, 5> light_{}, dark_{};
  std::array<bool, 5> setByHand_{};
};

}  // namespace qzv::chords
