// How texts name keyboard shortcuts: a shortcut is its modifiers (Ctrl, Alt, Shift, Win, in that
// order) and the key's name joined by "+"; a tooltip is the label, " (", the shortcut, ")".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzv::editor {

struct Shortcut {
  std::string key;  // "T", "Up", "Space", ","
  bool ctrl = false, alt = false, shift = false, meta = false;
};

std::string shortcutLabel(const Shortcut& shortcut);
// "Theater mode (Ctrl+T)".
std::string labelWithShortcut(std::string_view label, const Shortcut& shortcut);
// "Play / Pause (Space · Ctrl+Shift+Space)".
std::string titleWithShortcuts(std::string_view label, const std::vector<Shortcut>& shortcuts);

}  // namespace qzv::editor
