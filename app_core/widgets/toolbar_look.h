// The look of the toolbar tiles (the song view's toolbar, the set-list bar, the metronome button):
// their background and foreground by state, and their border, from the colour scheme in force.
#pragma once

#include "core/color.h"
#include "settings/dynamic_color.h"

namespace qzv::widgets {

// Disabled and hovered: surface-container-highest; pressed: on-surface at 10 % over it;
// otherwise surface-container-high.
core::Argb toolbarButtonBackground(const settings::ColorScheme& scheme, bool enabled, bool pressed, bool hovered);
// On-surface while enabled, on-surface-variant while disabled.
core::Argb toolbarButtonForeground(const settings::ColorScheme& scheme, bool enabled);

// The tile's forms: the plain tile, the raised tiles (print, download, accidental, steps) with
// their own borders, and whether they follow the pointer.
enum class ToolbarTileForm { plain, raised, accidental, steps };
struct ToolbarTileLook {
  core::Argb border;
  bool raised = false;    // a shadow while enabled and not pressed
  bool tracksHover = true;
};
// `active`: an active accidental (its border in the primary colour at 45 %).
ToolbarTileLook toolbarTileLook(const settings::ColorScheme& scheme, ToolbarTileForm form, bool enabled, bool active);

}  // namespace qzv::widgets
