// Key identities shared by the engine's keyboard state and the application's key handling.
#include "engine/keys.h"

#include <array>

namespace qzv::engine {
namespace {

// USB HID usages (keyboard page) by Linux input event code; X11 key codes are these plus 8.
constexpr std::array<std::uint16_t, 128> kUsageByEvdev = [] {
  std::array<std::uint16_t, 128> t{};
  t[1] = 0x29;  // Escape
  for (int i = 0; i < 9; ++i) t[2 + i] = 0x1e + i;  // 1..9
  t[11] = 0x27;  // 0
  t[12] = 0x2d;  // minus
  t[13] = 0x2e;  // equal
  t[14] = 0x2a;  // backspace
  t[15] = 0x2b;  // tab
  const std::uint16_t qwertyRow[] = {0x14, 0x1a, 0x08, 0x15, 0x17, 0x1c, 0x18, 0x0c, 0x12, 0x13, 0x2f, 0x30};
  for (int i = 0; i < 12; ++i) t[16 + i] = qwertyRow[i];
  t[28] = 0x28;  // enter
  t[29] = 0xe0;  // left control
  const std::uint16_t homeRow[] = {0x04, 0x16, 0x07, 0x09, 0x0a, 0x0b, 0x0d, 0x0e, 0x0f, 0x33, 0x34, 0x35};
  for (int i = 0; i < 12; ++i) t[30 + i] = homeRow[i];
  t[42] = 0xe1;  // left shift
  t[43] = 0x31;  // backslash
  const std::uint16_t bottomRow[] = {0x1d, 0x1b, 0x06, 0x19, 0x05, 0x11, 0x10, 0x36, 0x37, 0x38};
  for (int i = 0; i < 10; ++i) t[44 + i] = bottomRow[i];
  t[54] = 0xe5;  // right shift
  t[55] = 0x55;  // keypad *
  t[56] = 0xe2;  // left alt
  t[57] = 0x2c;  // space
  t[58] = 0x39;  // caps lock
  for (int i = 0; i < 10; ++i) t[59 + i] = 0x3a + i;  // F1..F10
  t[69] = 0x53;  // num lock
  t[70] = 0x47;  // scroll lock
  const std::uint16_t keypad[] = {0x5f, 0x60, 0x61, 0x56, 0x5c, 0x5d, 0x5e, 0x57, 0x59, 0x5a, 0x5b, 0x62, 0x63};
  for (int i = 0; i < 13; ++i) t[71 + i] = keypad[i];
  t[86] = 0x64;   // the key beside left shift on ISO keyboards
  t[87] = 0x44;   // F11
  t[88] = 0x45;   // F12
  t[96] = 0x58;   // keypad enter
  t[97] = 0xe4;   // right control
  t[98] = 0x54;   // keypad /
  t[99] = 0x46;   // print screen
  t[100] = 0xe6;  // right alt
  t[102] = 0x4a;  // home
  t[103] = 0x52;  // up
  t[104] = 0x4b;  // page up
  t[105] = 0x50;  // left
  t[106] = 0x4f;  // right
  t[107] = 0x4d;  // end
  t[108] = 0x51;  // down
  t[109] = 0x4e;  // page down
  t[110] = 0x49;  // insert
  t[111] = 0x4c;  // delete
  t[113] = 0x7f;  // mute
  t[114] = 0x81;  // volume down
  t[115] = 0x80;  // volume up
  t[117] = 0x67;  // keypad =
  t[119] = 0x48;  // pause
  t[125] = 0xe3;  // left meta
  t[126] = 0xe7;  // right meta
  t[127] = 0x65;  // menu
  return t;
}();

// Media keys, on the consumer page.
std::int64_t mediaUsage(int evdev) {
  switch (evdev) {
    case 163: return 0x0c00b5;  // next track
    case 164: return 0x0c00cd;  // play/pause
    case 165: return 0x0c00b6;  // previous track
    case 166: return 0x0c00b7;  // stop
    default: return 0;
  }
}

}  // namespace

std::int64_t physicalKeyForKeycode(std::uint16_t keycode) {
  int evdev = keycode - 8;
  if (evdev > 0 && evdev < static_cast<int>(kUsageByEvdev.size()) && kUsageByEvdev[evdev] != 0) {
    return 0x70000 | kUsageByEvdev[evdev];
  }
  if (std::int64_t media = mediaUsage(evdev)) return media;
  return kUnknownPhysicalKeyPlane + keycode;
}

std::int64_t logicalKeyForKeyval(std::uint32_t keyval) {
  // Latin-1 key values are their code points.
  if ((keyval >= 0x20 && keyval <= 0x7e) || (keyval >= 0xa0 && keyval <= 0xff)) {
    if (keyval >= 'A' && keyval <= 'Z') return keyval + ('a' - 'A');
    if (keyval >= 0xc0 && keyval <= 0xde && keyval != 0xd7) return keyval + 0x20;
    return keyval;
  }
  // Key values that carry any other code point directly.
  if ((keyval & 0xff000000) == 0x01000000) return keyval & 0x00ffffff;
  return kKeyvalLogicalKeyPlane + keyval;
}

bool isModifierPhysicalKey(std::int64_t physical) { return physical >= 0x700e0 && physical <= 0x700e7; }

}  // namespace qzv::engine
