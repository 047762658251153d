// The style of one kind of song text (title, verses, chords, comments, ...), kept as JSON inside
// the display settings and read tolerantly (tolerant_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chordpro/records/layout_limits.h"
#include "core/json/tolerant_json.h"

namespace qzv::chordpro {

// A colour as a 32-bit ARGB value (0xAARRGGBB): alpha in bits 24-31, then red, green and blue;
// each component is its byte divided by 255 (sRGB). Stored in JSON as that integer.
using ArgbColor = std::uint32_t;

struct SongTextStyle {
  std::optional<std::string> fontFamily = std::nullopt;
  double fontSize = 16.0;
  bool bold = false;
  bool italic = false;
  std::optional<ArgbColor> color = std::nullopt;
  std::optional<ArgbColor> barColor = std::nullopt;  // the bar that marks a section of this kind
  double lineHeight = 1.0;
  core::UnknownJsonKeys unknownKeys = {};
  core::UnreadJsonValues unreadValues = {};

  // The arguments of `copyWith`: a field left unset keeps its value; a clear flag sets its field to
  // none and wins over a value given for it.
  struct Changes {
    std::optional<std::string> fontFamily = std::nullopt;
    std::optional<double> fontSize = std::nullopt;
    std::optional<bool> bold = std::nullopt;
    std::optional<bool> italic = std::nullopt;
    std::optional<ArgbColor> color = std::nullopt;
    std::optional<ArgbColor> barColor = std::nullopt;
    std::optional<double> lineHeight = std::nullopt;
    // Given: taken as it is. Not given: the current one without the keys of cleared fields.
    std::optional<core::UnreadJsonValues> unreadValues = std::nullopt;
    bool clearFontFamily = false;
    bool clearColor = false;
    bool clearBarColor = false;
  };
  SongTextStyle copyWith(const Changes& changes) const;

  // "fontFamily" (null when none), "fontSize", "bold", "italic", "color" and "barColor" when set,
  // "lineHeight" when not 1.0, then unread values and unknown keys.
  core::Json toJson() const;
  // Reads `object` with `defaults` (the slot's default style) for size, bold and italic.
  static SongTextStyle fromJson(const core::Json& object, const SongTextStyle& defaults);

  // Size and line height bounded for layout (the stored values stay as they are).
  double fontSizeForLayout() const { return layoutFontSize(fontSize); }
  double lineHeightForLayout() const { return layoutLineFactor(lineHeight); }
};

// The colour of a JSON integer (the low 32 bits).
ArgbColor argbColorFromJsonInt(std::int64_t value);

// The colour stored under `key` as a JSON integer; none when the field is missing or not an integer.
std::optional<ArgbColor> readArgbColor(core::TolerantJsonReader& reader, std::string_view key);

}  // namespace qzv::chordpro
