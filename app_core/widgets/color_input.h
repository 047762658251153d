// Colour entry of the colour pickers: the hexadecimal text form, reading typed hex text, the
// channel sliders' rule, and the saved colour palette kept across runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

// "#RRGGBB" in upper-case hexadecimal; alpha is not shown.
std::string formatHexColor(core::Argb color);
// The opaque colour of typed hex text ("#abc", " a1b2c3 "), or none (the picker then keeps its
// colour and the field keeps what was typed).
std::optional<core::Argb> parseHexInput(const std::string& text);
// The colour with one channel (0 red, 1 green, 2 blue) set from a slider value, made opaque.
core::Argb withChannel(core::Argb color, int channel, double sliderValue);

inline constexpr const char* kPaletteKey = "font_color_palette_argb_v1";
inline constexpr std::size_t kPaletteLimit = 16;

// The saved colours, oldest first, at most the 16 newest. Stored as a JSON array of the 32-bit
// values under "font_color_palette_argb_v1".
class SavedColorPalette : public core::Notifier<std::vector<core::Argb>> {
 public:
  static std::shared_ptr<SavedColorPalette> create(core::Container&) { return std::make_shared<SavedColorPalette>(); }

  // Reads the stored list; anything but a JSON array of numbers leaves the palette empty.
  core::Task<void> load();
  // Adds a colour not saved yet (same 32-bit value), dropping the oldest past 16, and stores.
  core::Task<void> addPaletteColor(core::Argb color);
  core::Task<void> removePaletteColor(core::Argb color);

  static std::vector<core::Argb> added(std::vector<core::Argb> list, core::Argb color);
  static std::optional<std::vector<core::Argb>> parseStored(const std::string& json);

 private:
  core::Task<void> store();
};

}  // namespace qzv::widgets
