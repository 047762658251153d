// The preferred spelling of a note name and its enharmonic twin.
#include "core/note_spellings.h"

#include <optional>
#include <span>
#include <utility>

namespace qzv::core {

namespace {

constexpr std::pair<std::string_view, std::string_view> kPreferred[] = {
    {"A#", "Bb"}, {"D#", "Eb"}, {"G#", "Ab"}, {"Db", "C#"}, {"Gb", "F#"}};

constexpr std::pair<std::string_view, std::string_view> kTwins[] = {
    {"C#", "Db"}, {"Db", "C#"}, {"D#", "Eb"}, {"Eb", "D#"}, {"F#", "Gb"},
    {"Gb", "F#"}, {"G#", "Ab"}, {"Ab", "G#"}, {"A#", "Bb"}, {"Bb", "A#"}};

std::optional<std::string_view> lookup(std::span<const std::pair<std::string_view, std::string_view>> table,
                                       std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

}  // namespace

std::string preferredSpelling(std::string_view note) { return std::string(lookup(kPreferred, note).value_or(note)); }

std::vector<std::string> enharmonicSpellings(std::string_view note) {
  std::string p = preferredSpelling(note);
  if (const auto twin = lookup(kTwins, p)) return {p, std::string(*twin)};
  return {std::move(p)};
}

}  // namespace qzv::core
