// Shortcut texts.
#include "editor/shortcut_labels.h"

namespace qzv::editor {

// Builds the texts that name shortcuts: shortcutLabel joins the set modifiers and the key, and the
// two label functions put its result in parentheses after the label.
std::string shortcutLabel(const Shortcut& s) {
  std::string out;
  auto add = [&](std::string_view part) {
    // Nothing precedes the first part, so "T" alone stays "T" and with ctrl set becomes "Ctrl+T".
    if (!out.empty()) out += "+";
    out += part;
  };
  if (s.ctrl) add("Ctrl");
  if (s.alt) add("Alt");
  if (s.shift) add("Shift");
  if (s.meta) add("Win");
  add(s.key);
  return out;
}

std::string labelWithShortcut(std::string_view label, const Shortcut& shortcut) {
  return std::string(label) + " (" + shortcutLabel(shortcut) + ")";
}

std::string titleWithShortcuts(std::string_view label, const std::vector<Shortcut>& shortcuts) {
  std::string out = std::string(label) + " (";
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    if (i) out += " · ";
    out += shortcutLabel(shortcuts[i]);
  }
  return out + ")";
}

}  // namespace qzv::editor
