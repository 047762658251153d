// The closed choices that preferences store by member name, with their names and text forms.
//
// Header only, so that any folder can name a member without linking the settings library; the
// names are read through the enumeration functions of core/enums.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chordpro/music/notes.h"
#include "core/enums.h"

namespace qzv::settings {

using chordpro::ChordNotation;

enum class AutosaveMode { immediate, debounced, off };
enum class ChordProDirectiveStyle { short_, long_ };
enum class TheaterAdvanceMode { autoscroll, autoPageTurn, manualPageTurn, manualHalfPageTurn };
enum class StickyNotePinMode { screen, songSheet };
// The theme mode of the application: follow the desktop, or always light or dark.
enum class ThemeMode { system, light, dark };
// The size of the chord library offered (24, 50 or 200 chords).
enum class ChordSelectionLevel { basic, standard, advanced };
// The sort of the set-list list.
enum class SetlistSortField { title, eventDate, lastModified };

}  // namespace qzv::settings

// Names of the members of each enumeration, in declaration order.
namespace qzv::core {

template <>
struct EnumNames<settings::AutosaveMode> {
  static constexpr std::string_view type = "AutosaveMode";
  static constexpr std::array<std::string_view, 3> names{"immediate", "debounced", "off"};
};
template <>
struct EnumNames<settings::ChordProDirectiveStyle> {
  static constexpr std::string_view type = "ChordProDirectiveStyle";
  static constexpr std::array<std::string_view, 2> names{"short", "long"};
};
template <>
struct EnumNames<settings::ChordNotation> {
  static constexpr std::string_view type = "ChordNotation";
  static constexpr std::array<std::string_view, 3> names{"western", "german", "latin"};
};
template <>
struct EnumNames<settings::TheaterAdvanceMode> {
  static constexpr std::string_view type = "TheaterAdvanceMode";
  static constexpr std::array<std::string_view, 4> names{"autoscroll", "autoPageTurn", "manualPageTurn",
                                                         "manualHalfPageTurn"};
};
template <>
struct EnumNames<settings::StickyNotePinMode> {
  static constexpr std::string_view type = "StickyNotePinMode";
  static constexpr std::array<std::string_view, 2> names{"screen", "songSheet"};
};
template <>
struct EnumNames<settings::ThemeMode> {
  static constexpr std::string_view type = "ThemeMode";
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <>
struct EnumNames<settings::ChordSelectionLevel> {
  static constexpr std::string_view type = "ChordSelectionLevel";
  static constexpr std::array<std::string_view, 3> names{"basic", "standard", "advanced"};
};

template <>
struct EnumNames<settings::SetlistSortField> {
  static constexpr std::string_view type = "SetlistSortField";
  static constexpr std::array<std::string_view, 3> names{"title", "eventDate", "lastModified"};
};

}  // namespace qzv::core

namespace qzv::settings {

using core::EnumNames;
using core::enumFromName;
using core::enumFromNameOr;
using core::enumName;
using core::enumTextForm;

}  // namespace qzv::settings
