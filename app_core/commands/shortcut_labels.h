// How texts name keyboard shortcuts: a shortcut is its modifiers (Ctrl, Alt, Shift, Win, in that
// order) and the key's name joined by "+"; a tooltip is the label, " (", the shortcut, ")".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzv::commands {

// One trigger key and four flags (meta is the Super or Windows key). The key is named as the
// platform's key table names it ("t", "space", "Escape", "Up", "comma") or already as it is shown
// ("T", "Space", "Esc", ",").
struct KeyShortcut {
  std::string key;
  bool ctrl = false, alt = false, shift = false, meta = false;
};

// The key as shortcut texts show it: "Space", "Enter", "Esc", ",", ".", "Up" / "Down" / "Left" /
// "Right", a digit; any other key its own label, one lower-case letter upper-cased, "?" for none.
std::string shortcutKeyName(std::string_view key);
// "Ctrl+Shift+G".
std::string shortcutLabel(const KeyShortcut& shortcut);
// "Theater mode (Ctrl+T)".
std::string labelWithShortcut(std::string_view label, const KeyShortcut& shortcut);
// "Play / Pause (Space · Ctrl+Shift+Space)".
std::string titleWithShortcuts(std::string_view label, const std::vector<KeyShortcut>& shortcuts);

}  // namespace qzv::commands
