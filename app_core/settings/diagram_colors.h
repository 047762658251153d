// The three colours of a chord diagram (root, bass, every other sounding note) for a theme
// brightness: a colour the user set always wins; else the dot is the scheme's primary colour and
// root and bass start from amber and violet, swapped for a fallback when they would not stand out
// (CIEDE2000 difference under 20) from the dot, the piano's key fills or each other.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/color.h"
#include "settings/color_theme.h"
#include "settings/dynamic_color.h"

namespace qzv::settings {

struct DiagramColorSet {
  core::Argb bass = 0;
  core::Argb root = 0;
  core::Argb dot = 0;
  bool operator==(const DiagramColorSet&) const = default;
};

struct LabColor {
  double l = 0, a = 0, b = 0;
};

// The difference under which two diagram colours count as too alike.
inline constexpr double kDistinctColorThreshold = 20.0;

// One sRGB channel (0..1) made linear, with the standard 0.04045 threshold.
double srgbToLinear(double channel);
// CIE L*a*b* of the colour under D65 (alpha plays no part).
LabColor srgbToLab(core::Argb color);
// The CIEDE2000 colour difference with kL = kC = kH = 1.
double colorDifferenceCiede2000(const LabColor& x, const LabColor& y);

// The default fills of piano keys, black key first: opaque black; white keys opaque white in a
// light scheme, the scheme's dim surface in a dark one.
std::array<core::Argb, 2> pianoKeyBaseColors(const ColorScheme& scheme);

// `preferred` when its smallest difference to the avoided colours is 20 or more, else the first
// candidate that reaches 20, else the best-scoring colour seen (earlier wins ties).
core::Argb pickDistinctColor(core::Argb preferred, std::span<const core::Argb> candidates,
                             std::span<const core::Argb> avoid);

DiagramColorSet chordDiagramPalette(const ColorScheme& scheme, std::optional<core::Argb> bassOverride,
                                    Brightness brightness, std::optional<core::Argb> rootOverride,
                                    std::optional<core::Argb> dotOverride);

// The palette with the user's three colours of that brightness. The last answer per brightness is
// kept, so painting a grid works the palette out once per theme, not once per diagram (main thread).
DiagramColorSet chordDiagramColors(Brightness brightness, const ColorScheme& scheme);

}  // namespace qzv::settings
