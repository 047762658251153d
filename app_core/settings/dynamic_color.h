// The tonal-spot colour scheme of the published dynamic-colour algorithm: the seed colour is
// measured in the CAM16 appearance model (hue, chroma) and CIE L* (tone), six tonal palettes are
// derived from its hue, and each role of the scheme takes one tone of one palette.
#pragma once

#include "core/color.h"

namespace qzv::settings {

// CAM16 hue, chroma and L* tone of a colour (the "HCT" colour space).
struct Hct {
  double hue = 0;
  double chroma = 0;
  double tone = 0;
  static Hct fromArgb(core::Argb c);
  // The colour of this hue and tone with the chroma closest to the one asked for that sRGB can show.
  static core::Argb toArgb(double hue, double chroma, double tone);
};

// Every role of a colour scheme.
struct ColorScheme {
  bool dark = false;
  core::Argb primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
  core::Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  core::Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  core::Argb error, onError, errorContainer, onErrorContainer;
  core::Argb surface, onSurface, surfaceVariant, onSurfaceVariant;
  core::Argb surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
      surfaceContainerHigh, surfaceContainerHighest;
  core::Argb inverseSurface, onInverseSurface, outline, outlineVariant, shadow, scrim, surfaceTint;
  bool operator==(const ColorScheme&) const = default;
};

// The tonal-spot scheme for the seed colour at the standard contrast level.
ColorScheme tonalSpotScheme(core::Argb seed, bool dark);

}  // namespace qzv::settings
