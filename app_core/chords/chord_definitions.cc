// Chord definition text: one guitar shape per line, "{define NAME |FRETS#FINGERS#BASE}" with an
// optional "D" after the brace.
#include "chords/chord_definitions.h"

#include <climits>
#include <unordered_set>

#include "chordpro/text_util.h"
#include "core/regex.h"

namespace qzv::chords {

namespace {

// The text after the root and the quality id it names. The names of definition files are mapped
// onto the library's own ids, so that an imported G7 is stored as G_7 beside the library's shapes
// (never under an id such as G_dom7 that no list or table knows).
constexpr std::pair<std::string_view, std::string_view> kQualityAliases[] = {
    {"", "major"},     {"m", "minor"},    {"min", "minor"},  {"7", "7"},          {"m7", "min7"},
    {"min7", "min7"},  {"maj7", "maj7"},  {"M7", "maj7"},    {"Δ7", "maj7"},      {"ΔM7", "maj7"},
    {"dim", "dim"},    {"dim7", "dim7"},  {"aug", "aug"},    {"+", "aug"},        {"sus", "sus4"},
    {"sus4", "sus4"},  {"4", "sus4"},     {"sus2", "sus2"},  {"2", "sus2"},       {"m7b5", "halfDim7"},
    {"9", "9"},        {"maj9", "maj9"},  {"m9", "min9"},    {"6", "6"},          {"m6", "min6"},
    {"11", "11"},      {"m11", "min11"},  {"13", "13"},      {"5", "5"},          {"add9", "add9"},
    {"add#11", "add#11"},
};
static_assert(std::size(kQualityAliases) == 31);

constexpr std::string_view kRootPrefixes[] = {
    "A##", "A#", "Ab", "A", "B##", "B#", "Bb", "B", "C##", "C#", "Cb", "C", "D##", "D#",
    "Db",  "D",  "E##", "E#", "Eb", "E", "F##", "F#", "Fb", "F", "G##", "G#", "Gb", "G"};

std::string qualityOf(std::string_view rest) {
  for (const auto& [from, to] : kQualityAliases) {
    if (from == rest) return std::string(to);
  }
  return std::string(rest);
}

// "x"/"X" gives `muted`; a whole number its value; anything else 0.
int tokenValue(std::string_view token, int muted) {
  const std::string_view t = chordpro::trimView(token);
  if (t == "x" || t == "X") return muted;
  long long value = 0;
  if (!chordpro::parseInteger(t, value) || value < INT_MIN || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

std::vector<int> tokens(std::string_view text, int muted) {
  std::vector<int> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    out.push_back(tokenValue(text.substr(start, colon == std::string_view::npos ? text.npos : colon - start), muted));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::string joinedFrets(const std::vector<int>& frets) {
  std::string out;
  for (std::size_t i = 0; i < frets.size(); ++i) {
    if (i) out += ':';
    out += std::to_string(frets[i]);
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> splitChordName(std::string_view name) {
  for (const std::string_view prefix : kRootPrefixes) {
    if (name.starts_with(prefix)) return {std::string(prefix), qualityOf(name.substr(prefix.size()))};
  }
  if (name.empty()) return {std::string(), qualityOf({})};
  // The first character, whole (a name may start outside ASCII).
  std::size_t first = 1;
  while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80) ++first;
  return {std::string(name.substr(0, first)), qualityOf(name.substr(first))};
}

std::vector<ParsedChordDefinition> parseChordDefinitions(std::string_view text) {
  static const core::Regex pattern(R"(\{define\s+(.+?)\s*\|([^#]+)#([^#]*)#(\d+)\}(D?))");
  std::vector<ParsedChordDefinition> out;
  std::unordered_set<std::string> taken;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        chordpro::trimView(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto match = pattern.firstMatch(line);
    if (!match) continue;
    ParsedChordDefinition def;
    def.name = chordpro::trim(match->text(1));
    def.frets = tokens(match->text(2), -1);
    def.fingers = tokens(match->text(3), 0);
    long long base = 1;
    const std::string digits = match->text(4);
    def.baseFret = chordpro::parseInteger(digits, base) && base <= INT_MAX ? static_cast<int>(base) : 1;
    def.flag = match->text(5) == "D";
    std::string key = def.name + "|" + joinedFrets(def.frets) + "|" + std::to_string(def.baseFret);
    if (!taken.insert(std::move(key)).second) continue;
    std::tie(def.root, def.quality) = splitChordName(def.name);
    out.push_back(std::move(def));
  }
  return out;
}

std::string_view chordDefinitionSample() {
  return "# Comments start with #\n"
         "{define Am7 |x:0:2:2:0:0#x:x:x:x:x#01}\n"
         "{define C |x:3:2:0:1:0#x:x:x:x:x#01}\n"
         "{define G7 |3:2:0:0:0:3#x:x:2:0:0:0:0#01}D";
}

}  // namespace qzv::chords
