// The song's strip of chord diagrams, as data.
#include "song_view/screen/chord_strip.h"

#include <algorithm>

#include "editor/chord_occurrences.h"
#include "styles/fingering_keys.h"

namespace qzv::song_view {

// The position counts through all symbols together, while the occurrence counts per symbol: G C G
// gives positions 0, 1, 2 and occurrences 0, 0, 1.
std::vector<StripOccurrence> stripOccurrences(const std::string& text) {
  std::vector<StripOccurrence> out;
  int position = 0;
  for (const auto& o : editor::cachedChordOccurrences(text)) out.push_back({o.chord, position++, o.occurrence});
  return out;
}

std::string occurrenceVoicingKey(std::string_view chord, int occurrence) {
  std::string key(chord);
  // Without the separator, G at occurrence 61 and G6 at occurrence 1 would both read "G61".
  key += '\0';
  key += std::to_string(occurrence);
  return key;
}

namespace {

// Returns a reference into the map or to the static default, so the map must outlive its use; a
// temporary map would leave it dangling.
const std::string& signatureOf(const std::map<std::string, std::string>& signatures, const StripOccurrence& o) {
  static const std::string kDefault = "default";
  const auto it = signatures.find(occurrenceVoicingKey(o.chord, o.occurrence));
  return it == signatures.end() ? kDefault : it->second;
}

}  // namespace

bool compareStripEntries(const StripOccurrence& a, const StripOccurrence& b,
                         const std::map<std::string, int>& firstPositions) {
  // Every symbol compared must be in the map, as `at` throws for a missing one.
  const int fa = firstPositions.at(a.chord);
  const int fb = firstPositions.at(b.chord);
  if (fa != fb) return fa < fb;
  return a.position < b.position;
}

std::vector<StripOccurrence> songChordDiagramEntries(const std::vector<StripOccurrence>& occurrences,
                                                     const std::map<std::string, std::string>& signatures) {
  std::map<std::string, int> firstPositions;
  // try_emplace keeps the first value, so the occurrences must come in reading order for this to
  // be the first use.
  for (const auto& o : occurrences) firstPositions.try_emplace(o.chord, o.position);
  std::vector<StripOccurrence> kept;
  std::map<std::string, bool> seen;
  for (const auto& o : occurrences) {
    std::string key = o.chord;
    key += '\0';
    key += signatureOf(signatures, o);
    // Only the first occurrence of each symbol and signature gets in. For G, C, G with another
    // signature, then the first G again, the last is dropped and the sort below gives G at 0, G at
    // 2, C at 1.
    if (seen.try_emplace(std::move(key), true).second) kept.push_back(o);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const StripOccurrence& a, const StripOccurrence& b) {
    return compareStripEntries(a, b, firstPositions);
  });
  return kept;
}

std::vector<SidebarChordEntry> sidebarChordEntries(const std::string& text, const chordpro::DisplaySettings& settings,
                                                   int transposition) {
  const auto occurrences = stripOccurrences(text);
  const auto assignments = styles::scopedFingeringAssignments(settings, transposition);
  std::map<std::string, std::string> signatures;
  for (const auto& o : occurrences) {
    if (auto id = styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence)) {
      // The prefix keeps a fingering whose id is "default" apart from the signature of occurrences
      // without one.
      signatures[occurrenceVoicingKey(o.chord, o.occurrence)] = "id:" + *id;
    }
  }
  std::vector<SidebarChordEntry> entries;
  for (const auto& o : songChordDiagramEntries(occurrences, signatures)) {
    // The kept occurrence carries no fingering, so it is looked up again; it stays empty for an
    // unassigned one.
    entries.push_back({o.chord, o.occurrence, styles::fingeringForChordOccurrence(assignments, o.chord, o.occurrence)});
  }
  return entries;
}

std::vector<int> distinctVoicingNumbers(const std::vector<std::pair<std::string, std::string>>& uses) {
  std::map<std::string, std::vector<std::string>> bySymbol;
  std::vector<int> numbers;
  numbers.reserve(uses.size());
  for (const auto& [symbol, signature] : uses) {
    auto& list = bySymbol[symbol];
    auto it = std::find(list.begin(), list.end(), signature);
    // insert returns an iterator to the new element, which stays usable even if the list had to
    // reallocate. The uses G/a, G/b, C/a, G/a number as 1, 2, 1, 1.
    if (it == list.end()) it = list.insert(list.end(), signature);
    numbers.push_back(static_cast<int>(it - list.begin()) + 1);
  }
  return numbers;
}

std::map<std::string, int> songVoicingNumbers(const std::vector<StripOccurrence>& occurrences,
                                              const std::map<std::string, std::string>& signatures) {
  std::vector<std::pair<std::string, std::string>> uses;
  uses.reserve(occurrences.size());
  for (const auto& o : occurrences) uses.emplace_back(o.chord, signatureOf(signatures, o));
  const auto numbers = distinctVoicingNumbers(uses);
  std::map<std::string, int> out;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    // Occurrences with number 1 are left out, so a missing key means the symbol's first voicing.
    if (numbers[i] >= 2) out[occurrenceVoicingKey(occurrences[i].chord, occurrences[i].occurrence)] = numbers[i];
  }
  return out;
}

std::vector<std::pair<std::string, StripOccurrence>> numberVoicingLabels(const std::vector<StripOccurrence>& entries,
                                                                         chordpro::ChordNotation notation,
                                                                         bool subscripts) {
  std::map<std::string, int> counts;
  std::vector<std::pair<std::string, StripOccurrence>> out;
  for (const auto& e : entries) {
    // Counts entries, not signatures, so it matches the voicing numbers only if the entries hold
    // each voicing once in order of first use, as `songChordDiagramEntries` returns them.
    const int count = ++counts[e.chord];
    std::string label = chordpro::formatChordForNotation(e.chord, notation);
    if (subscripts && count >= 2) label += chordpro::toSubscriptDigits(count);
    out.emplace_back(std::move(label), e);
  }
  return out;
}

// For strings with s = 1.5, fontScale 0 and a frame, the cell is 93 by 81, the label is held at
// 14, the side width is 93 + 24 + 12 = 129 and the top height 81 + 46 + 10 = 137.
StripMeasures chordStripMeasures(bool piano, double diagramScale, double scale, double fontScale, bool frame) {
  const double s = diagramScale * scale;
  StripMeasures m;
  m.cellWidth = (piano ? 100 : 62) * s;
  m.cellHeight = (piano ? 36 : 54) * s;
  // The limits apply before the font scale, so a large fontScale can still take the label above
  // 14.
  m.labelSize = std::clamp(10 * s, 9.0, 14.0) * (1 + fontScale);
  m.sideWidth = m.cellWidth + 24 + (frame ? 12 : 0);
  // The strip grows only by what the label's line needs beyond 20: a label of 14 needs 19.6 and
  // adds nothing, one of 21 needs 29.4 and adds 9.4.
  m.topHeight = m.cellHeight + 46 + std::max(0.0, 1.4 * m.labelSize - 20) + (frame ? 10 : 0);
  return m;
}

}  // namespace qzv::song_view
