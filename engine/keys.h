// Key identities shared by the engine's keyboard state and the application's key handling.
//
// A physical key is its USB HID usage code (page 7 for the keyboard, page 12 for media keys), for
// example 458976 (0x700E0) for the left Control key; keys without one get 0x1700000000 plus their
// X11 key code. A logical key is the Unicode code point of what the key types, lower-cased for
// letters (so Shift+A and A are one logical key), or 0x1100000000 plus the GDK key value for keys
// that type nothing (Control_L, F5, Left, ...).
#pragma once

#include <cstdint>

namespace qzv::engine {

inline constexpr std::int64_t kUnknownPhysicalKeyPlane = 0x1700000000;
inline constexpr std::int64_t kKeyvalLogicalKeyPlane = 0x1100000000;

// Physical key of an X11 key code (a GdkEventKey's hardware_keycode).
std::int64_t physicalKeyForKeycode(std::uint16_t keycode);
// Logical key of a GDK key value (a GdkEventKey's keyval).
std::int64_t logicalKeyForKeyval(std::uint32_t keyval);
// The eight modifier keys: left and right Control, Shift, Alt and Meta (458976 to 458983).
bool isModifierPhysicalKey(std::int64_t physical);

}  // namespace qzv::engine
