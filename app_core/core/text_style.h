// A text style as screens and painters use it: family, size in logical pixels, weight, line
// height as a factor of the size, colour, letter spacing and slant. A field left unset is
// inherited from the surrounding style (`mergedOver`).
#pragma once

#include <optional>
#include <string>

#include "core/color.h"

namespace qzv::core {

struct TextStyle {
  std::optional<std::string> family;
  std::optional<double> size;        // logical pixels
  std::optional<int> weight;         // 100..900
  std::optional<double> lineHeight;  // factor of the size
  std::optional<Argb> color;
  std::optional<double> letterSpacing;  // logical pixels
  std::optional<bool> italic;

  bool operator==(const TextStyle&) const = default;

  // This style's fields over `base`'s: a field set here wins, an unset one takes base's.
  TextStyle mergedOver(const TextStyle& base) const {
    TextStyle out = base;
    if (family) out.family = family;
    if (size) out.size = size;
    if (weight) out.weight = weight;
    if (lineHeight) out.lineHeight = lineHeight;
    if (color) out.color = color;
    if (letterSpacing) out.letterSpacing = letterSpacing;
    if (italic) out.italic = italic;
    return out;
  }
};

}  // namespace qzv::core
