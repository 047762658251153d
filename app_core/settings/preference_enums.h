// The closed choices that preferences store by member name, with their names and text forms.
//
// Header only, so that any folder can name a member without linking the settings library.
// `enumName(member)` gives the stored name ("debounced"), `enumFromName<E>(text)` the member
// whose name equals the text exactly (case-sensitive) or none, `enumTextForm(member)` the text
// form used in logs ("AutosaveMode.debounced").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chordpro/music/notes.h"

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

// Names of the members of each enumeration, in declaration order.
template <class E>
struct EnumNames;

template <>
struct EnumNames<AutosaveMode> {
  static constexpr std::string_view type = "AutosaveMode";
  static constexpr std::array<std::string_view, 3> names{"immediate", "debounced", "off"};
};
template <>
struct EnumNames<ChordProDirectiveStyle> {
  static constexpr std::string_view type = "ChordProDirectiveStyle";
  static constexpr std::array<std::string_view, 2> names{"short", "long"};
};
template <>
struct EnumNames<ChordNotation> {
  static constexpr std::string_view type = "ChordNotation";
  static constexpr std::array<std::string_view, 3> names{"western", "german", "latin"};
};
template <>
struct EnumNames<TheaterAdvanceMode> {
  static constexpr std::string_view type = "TheaterAdvanceMode";
  static constexpr std::array<std::string_view, 4> names{"autoscroll", "autoPageTurn", "manualPageTurn",
                                                         "manualHalfPageTurn"};
};
template <>
struct EnumNames<StickyNotePinMode> {
  static constexpr std::string_view type = "StickyNotePinMode";
  static constexpr std::array<std::string_view, 2> names{"screen", "songSheet"};
};
template <>
struct EnumNames<ThemeMode> {
  static constexpr std::string_view type = "ThemeMode";
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <>
struct EnumNames<ChordSelectionLevel> {
  static constexpr std::string_view type = "ChordSelectionLevel";
  static constexpr std::array<std::string_view, 3> names{"basic", "standard", "advanced"};
};

template <>
struct EnumNames<SetlistSortField> {
  static constexpr std::string_view type = "SetlistSortField";
  static constexpr std::array<std::string_view, 3> names{"title", "eventDate", "lastModified"};
};

template <class E>
constexpr std::string_view enumName(E member) {
  return EnumNames<E>::names[static_cast<std::size_t>(member)];
}

template <class E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class E>
std::string enumTextForm(E member) {
  std::string out(EnumNames<E>::type);
  out += '.';
  out += enumName(member);
  return out;
}

}  // namespace qzv::settings
