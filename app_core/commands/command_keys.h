// The keys that commands are bound to: named logical keys (engine/keys.h: the key-value plane plus
// the GDK key value; character keys are their lower-case code point), the held modifiers, and a
// key with its exact modifiers.
#pragma once

#include <cstdint>

namespace qzv::commands {

namespace keys {
inline constexpr std::int64_t kPlane = 0x1100000000;
inline constexpr std::int64_t kSpace = ' ';
inline constexpr std::int64_t kComma = ',';
inline constexpr std::int64_t kPeriod = '.';
inline constexpr std::int64_t kSlash = '/';
inline constexpr std::int64_t kMinus = '-';
inline constexpr std::int64_t kEqual = '=';
inline constexpr std::int64_t kEscape = kPlane + 0xff1b;
inline constexpr std::int64_t kLeft = kPlane + 0xff51;
inline constexpr std::int64_t kUp = kPlane + 0xff52;
inline constexpr std::int64_t kRight = kPlane + 0xff53;
inline constexpr std::int64_t kDown = kPlane + 0xff54;
inline constexpr std::int64_t kPageUp = kPlane + 0xff55;
inline constexpr std::int64_t kPageDown = kPlane + 0xff56;
inline constexpr std::int64_t kKeypadAdd = kPlane + 0xffab;
inline constexpr std::int64_t kKeypadSubtract = kPlane + 0xffad;
inline constexpr std::int64_t kF1 = kPlane + 0xffbe;
inline constexpr std::int64_t kF4 = kPlane + 0xffc1;
inline constexpr std::int64_t kF11 = kPlane + 0xffc8;
}  // namespace keys

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, meta = false;
  bool operator==(const Modifiers&) const = default;
};

// A key with exactly these modifiers held.
struct KeyChord {
  std::int64_t key = 0;
  Modifiers mods;
  bool operator==(const KeyChord&) const = default;
};

}  // namespace qzv::commands
