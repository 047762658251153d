// A symbolic icon of the desktop theme painted in one colour with Cairo, for drawn controls.
#pragma once

#include <cairomm/context.h>

#include "core/color.h"

namespace qzv::widgets {

// Paints the icon `name` at `size` pixels with its top left corner at (x, y), scaled by `scale`, in
// `colour` (its alpha fades the icon); an icon the theme lacks leaves its place empty.
void paintSymbolicIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size, double x, double y,
                       core::Argb colour, double scale = 1.0);

// The double arrow of the toggles that show and hide a side panel, pointing left or right.
inline const char* doubleArrowIconName(bool pointsLeft) {
  return pointsLeft ? "media-seek-backward-symbolic" : "media-seek-forward-symbolic";
}

}  // namespace qzv::widgets
