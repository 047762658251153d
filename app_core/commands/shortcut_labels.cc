// Shortcut texts.
#include "commands/shortcut_labels.h"

#include <utility>

namespace qzv::commands {

std::string shortcutKeyName(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"space", "Space"},   {"Return", "Enter"},  {"KP_Enter", "Enter"}, {"Escape", "Esc"},
      {"comma", ","},       {"period", "."},      {"KP_Decimal", "."},   {"Up", "Up"},
      {"Down", "Down"},     {"Left", "Left"},     {"Right", "Right"},    {"KP_Up", "Up"},
      {"KP_Down", "Down"},  {"KP_Left", "Left"},  {"KP_Right", "Right"},
  };
  for (const auto& [name, shown] : kNames) {
    if (key == name) return std::string(shown);
  }
  // The keypad's digits are the digits.
  if (key.size() == 4 && key.starts_with("KP_") && key[3] >= '0' && key[3] <= '9') return std::string(1, key[3]);
  if (key.empty()) return "?";
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return std::string(1, static_cast<char>(key[0] - 'a' + 'A'));
  return std::string(key);
}

std::string shortcutLabel(const KeyShortcut& s) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += "+";
    out += part;
  };
  if (s.ctrl) add("Ctrl");
  if (s.alt) add("Alt");
  if (s.shift) add("Shift");
  if (s.meta) add("Win");
  add(shortcutKeyName(s.key));
  return out;
}

std::string labelWithShortcut(std::string_view label, const KeyShortcut& shortcut) {
  return std::string(label) + " (" + shortcutLabel(shortcut) + ")";
}

std::string titleWithShortcuts(std::string_view label, const std::vector<KeyShortcut>& shortcuts) {
  std::string out = std::string(label) + " (";
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    if (i) out += " · ";
    out += shortcutLabel(shortcuts[i]);
  }
  return out + ")";
}

}  // namespace qzv::commands
