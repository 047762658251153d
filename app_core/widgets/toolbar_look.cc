// The toolbar tiles' look.
#include "widgets/toolbar_look.h"

namespace qzv::widgets {

// Picks toolbar tile colours and borders purely from the scheme and flags passed in, keeping
// nothing between calls.
core::Argb toolbarButtonBackground(const settings::ColorScheme& scheme, bool enabled, bool pressed, bool hovered) {
  if (!enabled) return scheme.surfaceContainerHighest;
  // Tested before hovered, because a pointer pressing a tile usually hovers it too and would hide
  // the pressed tint.
  if (pressed) return core::compositeOver(scheme.onSurface, 0.10, scheme.surfaceContainerHighest);
  if (hovered) return scheme.surfaceContainerHighest;
  return scheme.surfaceContainerHigh;
}

core::Argb toolbarButtonForeground(const settings::ColorScheme& scheme, bool enabled) {
  return enabled ? scheme.onSurface : scheme.onSurfaceVariant;
}

ToolbarTileLook toolbarTileLook(const settings::ColorScheme& scheme, ToolbarTileForm form, bool enabled, bool active) {
  ToolbarTileLook look{scheme.outlineVariant, form != ToolbarTileForm::plain, form == ToolbarTileForm::plain};
  // A disabled or inactive accidental keeps the outlineVariant border, whereas steps ignores
  // `active`.
  if (form == ToolbarTileForm::accidental && active && enabled) look.border = core::withAlpha(scheme.primary, 0.45);
  if (form == ToolbarTileForm::steps && enabled) look.border = core::withAlpha(scheme.primary, 0.50);
  return look;
}

}  // namespace qzv::widgets
