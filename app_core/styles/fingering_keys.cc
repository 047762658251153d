// The keys of a song's chosen chord fingerings.
#include "styles/fingering_keys.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"

namespace qzv::styles {

using chordpro::DisplaySettings;
using Entries = std::vector<std::pair<std::string, std::string>>;

namespace {

// Marks where a scope part stops, so shiftFingeringAssignments can cut off any instrument's scope
// by searching for this text alone.
constexpr std::string_view kScopeEnd = "/::";

// substr clamps its count to the length of s, so a text shorter than the prefix compares unequal
// and is never read past its end.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Sets the key, in place when present, else at the end.
void put(Entries& entries, const std::string& key, const std::string& value) {
  // A linear search keeps the entries in stored order: a replaced value stays at its old position,
  // and only a new key goes to the end.
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = value;
      return;
    }
  }
  entries.emplace_back(key, value);
}

// The length of a leading transposition part and its number; 0 length when there is none.
std::size_t transposePart(std::string_view key, int& n) {
  // Reset first, so that a caller sees 0 whenever the key has no transposition part.
  n = 0;
  // The shortest possible part, such as "t2::", has four characters, so reading key[1] below stays
  // in range.
  if (key.size() < 4 || key[0] != 't') return 0;
  std::size_t i = 1;
  const bool negative = key[i] == '-';
  if (negative) ++i;
  const std::size_t digits = i;
  while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i]))) ++i;
  // At least one digit and both colons are required, so "t::G" counts as a plain target. For
  // "t-12::occ:G:1" the digits end at index 4, n becomes -12 and the returned length is 6.
  if (i == digits || key.substr(i, 2) != "::") return 0;
  long long value = 0;
  // Stopping once the value reaches 1000000 keeps it at seven digits at most, which fits an int
  // however long the digit run is. The returned length still covers all the digits, because i has
  // already passed them.
  for (std::size_t j = digits; j < i && value < 1000000; ++j) value = value * 10 + (key[j] - '0');
  n = static_cast<int>(negative ? -value : value);
  return i + 2;
}

// The rest of a key after the transposition part of n when it carries exactly that one (none for
// n = 0: a key without any transposition part).
std::optional<std::string_view> restAtTransposition(std::string_view key, int n) {
  int k = 0;
  const std::size_t len = transposePart(key, k);
  // The length decides here, not k, because transposePart also gives k = 0 when there is no part.
  if (n == 0) {
    if (len != 0) return std::nullopt;
    return key;
  }
  if (len == 0 || k != n) return std::nullopt;
  // The result is a view into the caller's key and must not outlive it.
  return key.substr(len);
}

// Writers that go through here also set the scoped flag. Once it is set, a key without a
// transposition part is taken to mean transposition 0, and neither scopeUnscopedFingeringKeys nor
// prefixUnqualifiedKeys adds a part to it.
DisplaySettings withAssignments(const DisplaySettings& settings, Entries entries) {
  return settings.copyWith({.chordFingeringAssignments = std::move(entries), .chordFingeringAssignmentsScoped = true});
}

}  // namespace

std::string fingeringScopeKey(std::string_view instrument, std::string_view tuningId) {
  return "tu/" + std::string(instrument) + "/" + std::string(tuningId) + std::string(kScopeEnd);
}

std::string fingeringScopeKey(const DisplaySettings& settings) {
  return fingeringScopeKey(settings.instrument, settings.tuningId);
}

std::string transposePrefix(int n) { return n == 0 ? std::string() : "t" + std::to_string(n) + "::"; }

bool hasTransposePrefix(std::string_view key) {
  int n = 0;
  return transposePart(key, n) != 0;
}

// The closing colon keeps chords with a common beginning apart: "occ:G:" is not a prefix of
// "occ:G7:0".
std::string chordOccurrencePrefix(std::string_view chord) { return "occ:" + std::string(chord) + ":"; }

std::string chordOccurrenceKey(std::string_view chord, int occurrence) {
  return chordOccurrencePrefix(chord) + std::to_string(occurrence);
}

bool isScopedFingeringKey(std::string_view key) { return startsWith(key, "tu/"); }

FingeringMap scopedFingeringAssignments(const DisplaySettings& settings, int n) {
  const std::string scope = fingeringScopeKey(settings);
  // Two maps are filled so that a scoped choice wins wherever it stands in the stored order. With
  // one map, an unscoped entry stored after the scoped one would overwrite it.
  FingeringMap unscoped, scoped;
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    std::string_view rest = key;
    FingeringMap* target = &unscoped;
    // The current scope has to be tested before the general "tu/" check, which would match it too
    // and skip the entry.
    if (startsWith(key, scope)) {
      rest = std::string_view(key).substr(scope.size());
      target = &scoped;
    } else if (isScopedFingeringKey(key) || startsWith(key, "seg:")) {
      continue;  // another instrument or tuning; an older per-segment key waits for its conversion
    }
    if (auto body = restAtTransposition(rest, n)) (*target)[std::string(*body)] = value;
  }
  // Scoped choices replace unscoped ones target by target; an unscoped choice for a target without
  // a scoped one remains in force.
  for (auto& [k, v] : scoped) unscoped[k] = v;
  return unscoped;
}

std::optional<std::string> fingeringForChordOccurrence(const FingeringMap& assignments, std::string_view chord,
                                                       int occurrence) {
  if (auto it = assignments.find(chordOccurrenceKey(chord, occurrence)); it != assignments.end() && !it->second.empty()) {
    return it->second;
  }
  // Reached when the occurrence has no entry or an empty one. The chord's own value is returned
  // even when it is empty.
  if (auto it = assignments.find(std::string(chord)); it != assignments.end()) return it->second;
  return std::nullopt;
}

// A target missing from `effective` loses its scoped entry, but an unscoped key for the same
// target stays and shows through at the next read. A removal therefore needs
// scopeUnscopedFingeringKeys first, the order resetFingeringChoice follows.
DisplaySettings writeScopedFingeringAssignments(const DisplaySettings& settings, int n, const FingeringMap& effective) {
  const std::string scope = fingeringScopeKey(settings);
  Entries out;
  for (const auto& entry : settings.chordFingeringAssignments) {
    // Both the scope and the exact transposition must match, so writing at 0 leaves a scoped
    // "t2::G" alone, and writing at 2 leaves a scoped "G" alone.
    if (startsWith(entry.first, scope) && restAtTransposition(std::string_view(entry.first).substr(scope.size()), n)) {
      continue;
    }
    out.push_back(entry);
  }
  const std::string prefix = scope + transposePrefix(n);
  for (const auto& [body, value] : effective) put(out, prefix + body, value);
  return withAssignments(settings, std::move(out));
}

DisplaySettings assignFingeringToChord(const DisplaySettings& settings, std::string_view chord,
                                       const std::string& fingeringId, int n) {
  const std::string scope = fingeringScopeKey(settings);
  const std::string occ = transposePrefix(n) + chordOccurrencePrefix(chord);
  Entries out;
  for (const auto& entry : settings.chordFingeringAssignments) {
    // Occurrence keys outrank the chord's key when read, so any left at this transposition would
    // hide the new choice. An unscoped key of the chord itself may stay, since the scoped one
    // written below wins over it.
    if (startsWith(entry.first, scope + occ) || startsWith(entry.first, occ)) continue;
    out.push_back(entry);
  }
  put(out, scope + transposePrefix(n) + std::string(chord), fingeringId);
  return withAssignments(settings, std::move(out));
}

namespace {

// The occurrence keys and whether the chord-level choice decides for the linked occurrences that
// show what the tapped one shows.
template <class Apply>
FingeringMap forMatchingOccurrences(FingeringMap map, std::string_view chord, int tapped, const std::vector<int>& linked,
                                    Apply apply, std::function<void(FingeringMap&, const std::string&)> applyChord) {
  // Without linked occurrences only the tapped one's own key changes. After a reset it falls back
  // to the chord's choice, if there is one.
  if (linked.empty()) {
    apply(map, chordOccurrenceKey(chord, tapped));
    return map;
  }
  // Taken before any change, as the value each linked occurrence is compared with.
  const std::optional<std::string> shown = fingeringForChordOccurrence(map, chord, tapped);
  bool chordLevel = false;
  // Comparisons use this snapshot because apply alters map. If a reset met the same occurrence
  // twice in `linked`, a lookup in the altered map would no longer find its key and would fall
  // through to the chord's choice.
  const FingeringMap before = map;
  for (int o : linked) {
    const std::string occKey = chordOccurrenceKey(chord, o);
    const bool own = before.count(occKey) != 0;
    const std::string deciding = own ? occKey : std::string(chord);
    auto it = before.find(deciding);
    const std::optional<std::string> value = it == before.end() ? std::nullopt : std::optional<std::string>(it->second);
    // Two absent values are equal, so when neither the tapped nor a linked occurrence has a
    // choice, the chord's key is the one set.
    if (value != shown) continue;
    if (own) apply(map, occKey);
    else chordLevel = true;
  }
  // Applied once, after the loop. The chord's key serves every occurrence without a key of its
  // own, so this changes those outside `linked` as well.
  if (chordLevel) applyChord(map, std::string(chord));
  return map;
}

}  // namespace

FingeringMap assignFingeringToOccurrences(FingeringMap effective, std::string_view chord, int tapped,
                                          const std::vector<int>& linked, const std::string& fingeringId) {
  auto set = [&](FingeringMap& m, const std::string& key) { m[key] = fingeringId; };
  return forMatchingOccurrences(std::move(effective), chord, tapped, linked, set, set);
}

FingeringMap resetFingeringAssignment(FingeringMap effective, std::string_view chord, int tapped,
                                      const std::vector<int>& linked) {
  // Erasing an absent key does nothing, so resetting an occurrence without a choice is harmless.
  auto erase = [](FingeringMap& m, const std::string& key) { m.erase(key); };
  return forMatchingOccurrences(std::move(effective), chord, tapped, linked, erase, erase);
}

std::optional<DisplaySettings> scopeUnscopedFingeringKeys(const DisplaySettings& settings, int n) {
  const std::string scope = fingeringScopeKey(settings);
  Entries out;
  bool moved = false;
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    // This first pass only finds out whether there is anything to move, so that the caller gets
    // none instead of an equal copy.
    if (isScopedFingeringKey(key) || startsWith(key, "seg:")) continue;
    moved = true;
  }
  if (!moved) return std::nullopt;
  // Scoped keys first keep their place; moved keys do not override a scoped key already there.
  std::set<std::string> present;
  for (const auto& entry : settings.chordFingeringAssignments) {
    if (isScopedFingeringKey(entry.first) || startsWith(entry.first, "seg:")) {
      out.push_back(entry);
      present.insert(entry.first);
    }
  }
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    if (isScopedFingeringKey(key) || startsWith(key, "seg:")) continue;
    // With n = 2 and the flag unset, "C" becomes "t2::C" under the scope; with the flag set it
    // stays "C", already meaning transposition 0. A key with its own part keeps it either way.
    const std::string body =
        hasTransposePrefix(key) || settings.chordFingeringAssignmentsScoped ? key : transposePrefix(n) + key;
    const std::string newKey = scope + body;
    // The first key to arrive wins. With n = 2 and the flag unset, "C" and "t2::C" both lead to
    // the same new key, and the one stored earlier keeps its value.
    if (present.insert(newKey).second) out.emplace_back(newKey, value);
  }
  return withAssignments(settings, std::move(out));
}

DisplaySettings clearOccurrenceFingering(const DisplaySettings& settings, std::string_view chord, int occurrence,
                                         int n) {
  const std::string key = transposePrefix(n) + chordOccurrenceKey(chord, occurrence);
  const std::string scoped = fingeringScopeKey(settings) + key;
  Entries out;
  for (const auto& entry : settings.chordFingeringAssignments) {
    // Both forms must go, or the unscoped one would show through once the scoped one is removed.
    // Whole keys are compared, so clearing occurrence 1 leaves occurrence 12 alone.
    if (entry.first != scoped && entry.first != key) out.push_back(entry);
  }
  return withAssignments(settings, std::move(out));
}

bool isUnscopedFingeringKey(std::string_view key) { return !startsWith(key, "tu/") && !startsWith(key, "seg:"); }

DisplaySettings pinFingeringAssignmentsToTuning(const DisplaySettings& settings, int transposeSteps) {
  // When nothing needs moving, the settings come back with their scoped flag as it was, possibly
  // unset.
  return scopeUnscopedFingeringKeys(settings, transposeSteps).value_or(settings);
}

namespace {

// The instrument change of one stored text, reading and writing only the four members it concerns
// (instrument, tuningId, chordFingeringAssignments and chordFingeringAssignmentsScoped) and
// keeping the rest of the text as it is: decoding and writing a whole record for each song made a
// bulk change of a large library slow. None (not applicable) when a member is stored twice or with
// a value the record would not read as it stands; the caller then goes through the record.
struct StoredRetarget {
  bool applicable = false;
  std::optional<std::string> text;  // none: the song already has the instrument and tuning
};

StoredRetarget retargetStoredMembers(std::string_view text, const std::string& instrumentName, int transposeSteps,
                                     const std::string& tuningId) {
  const auto members = core::jsonObjectMembers(text);
  if (!members) return {};
  constexpr std::string_view kKeys[] = {"instrument", "tuningId", "chordFingeringAssignments",
                                        "chordFingeringAssignmentsScoped"};
  // Indexed like kKeys. The pointers refer to elements of *members, which must stay unchanged
  // until the output is built.
  const core::JsonMemberSpan* found[4] = {};
  for (const core::JsonMemberSpan& member : *members) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (member.key != kKeys[k]) continue;
      if (found[k]) return {};
      found[k] = &member;
    }
  }
  const auto valueOf = [&](std::size_t k) {
    // ordered_json keeps members in stored order, so the assignments are read in the order of the
    // text.
    return nlohmann::ordered_json::parse(text.substr(found[k]->valueBegin, found[k]->end - found[k]->valueBegin));
  };
  // The fallbacks of a missing member are those of the record's reader.
  DisplaySettings settings;
  settings.instrument = "guitar";
  settings.tuningId = "guitar_standard";
  settings.chordFingeringAssignmentsScoped = false;
  for (std::size_t k = 0; k < 2; ++k) {
    if (!found[k]) continue;
    const auto value = valueOf(k);
    // A null instrument or tuning counts as missing and keeps the fallback; any other value that
    // is not a string hands the song over to the full record.
    if (value.is_null()) continue;
    if (!value.is_string()) return {};
    (k == 0 ? settings.instrument : settings.tuningId) = value.get<std::string>();
  }
  if (found[2]) {
    const auto value = valueOf(2);
    if (!value.is_null()) {
      if (!value.is_object()) return {};
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string()) return {};
        settings.chordFingeringAssignments.emplace_back(it.key(), it.value().get<std::string>());
      }
    }
  }
  if (found[3]) {
    const auto value = valueOf(3);
    // Stricter than for the other three members: even null is turned down here and leads to the
    // full record.
    if (!value.is_boolean()) return {};
    settings.chordFingeringAssignmentsScoped = value.get<bool>();
  }
  // Applicable but without text: the caller then returns none and does not decode the record.
  // Missing members take part through their fallbacks, so {"scale":2} already matches guitar and
  // guitar_standard.
  if (settings.instrument == instrumentName && settings.tuningId == tuningId) return {true, std::nullopt};
  // settings still holds the old instrument and tuning here, which puts the unscoped choices under
  // the old scope.
  const DisplaySettings pinned = pinFingeringAssignmentsToTuning(settings, transposeSteps);
  std::string out = "{";
  for (const core::JsonMemberSpan& member : *members) {
    // The four members are recognised by address, so the loop must go over the elements by
    // reference, not over copies.
    if (std::find(std::begin(found), std::end(found), &member) != std::end(found)) continue;
    // out starts as "{", so a size above 1 means a member has already been written and a comma is
    // due.
    if (out.size() > 1) out += ',';
    out += text.substr(member.begin, member.end - member.begin);
  }
  core::Json assignments = core::Json::object();
  for (const auto& [key, value] : pinned.chordFingeringAssignments) assignments[key] = value;
  if (out.size() > 1) out += ',';
  // All four members are written at the end, even those the text did not have. The flag comes from
  // the pinned settings, because pinning leaves it unset when there was nothing to move.
  out += "\"instrument\":" + core::encodeJsonText(core::Json(instrumentName)) +
         ",\"tuningId\":" + core::encodeJsonText(core::Json(tuningId)) +
         ",\"chordFingeringAssignments\":" + core::encodeJsonText(assignments) +
         ",\"chordFingeringAssignmentsScoped\":" + (pinned.chordFingeringAssignmentsScoped ? "true" : "false") + "}";
  return {true, std::move(out)};
}

}  // namespace

std::optional<std::string> retargetSongDisplaySettings(const std::optional<std::string>& displaySettingsJson,
                                                       const std::string& instrumentName, int transposeSteps,
                                                       const std::string& tuningId) {
  if (displaySettingsJson && !displaySettingsJson->empty()) {
    StoredRetarget stored = retargetStoredMembers(*displaySettingsJson, instrumentName, transposeSteps, tuningId);
    if (stored.applicable) return std::move(stored.text);
  }
  const auto settings = chordpro::decodeSongDisplaySettings(displaySettingsJson);
  if (settings->instrument == instrumentName && settings->tuningId == tuningId) return std::nullopt;
  // Pinning must come before copyWith: it uses the settings' current instrument, so in the other
  // order a ukulele's choices would land under the guitar's scope.
  return chordpro::encodeDisplaySettings(
      pinFingeringAssignmentsToTuning(*settings, transposeSteps).copyWith({.instrument = instrumentName, .tuningId = tuningId}));
}

DisplaySettings resetFingeringChoice(const DisplaySettings& settings, int n, std::string_view chord, int tapped,
                                     const std::vector<int>& linked) {
  // Moving first lets the write below drop a choice that only an unscoped key held. The effective
  // map must be read from the moved settings, since an unflagged "C" belongs to transposition n
  // only after the move.
  const DisplaySettings scoped = scopeUnscopedFingeringKeys(settings, n).value_or(settings);
  const FingeringMap effective = scopedFingeringAssignments(scoped, n);
  return writeScopedFingeringAssignments(scoped, n, resetFingeringAssignment(effective, chord, tapped, linked));
}

DisplaySettings shiftFingeringAssignments(const DisplaySettings& settings, int n) {
  if (n == 0) return settings;
  Entries out;
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    std::string scope;
    std::string_view rest = key;
    if (isScopedFingeringKey(key)) {
      const std::size_t end = key.find(kScopeEnd);
      // A key that begins like a scope but never closes it cannot be split, so it is carried over
      // as it is.
      if (end == std::string::npos) {
        put(out, key, value);
        continue;
      }
      scope = key.substr(0, end + kScopeEnd.size());
      rest = std::string_view(key).substr(scope.size());
    }
    int k = 0;
    const std::size_t len = transposePart(rest, k);
    // A key without a part has k = 0, so "Am" with n = 2 becomes "t-2::Am", while "t1::C" with n =
    // -1 becomes "t2::C". When k equals n the part disappears. Spellings such as "t02::G" and
    // "t2::G" merge into one key, with the later value in the earlier place.
    put(out, scope + transposePrefix(k - n) + std::string(rest.substr(len)), value);
  }
  return withAssignments(settings, std::move(out));
}

bool hasLegacySegmentKeys(const DisplaySettings& settings) {
  return std::any_of(settings.chordFingeringAssignments.begin(), settings.chordFingeringAssignments.end(),
                     [](const auto& e) { return startsWith(e.first, "seg:"); });
}

std::optional<DisplaySettings> convertLegacySegmentKeys(const DisplaySettings& settings,
                                                        const std::function<std::optional<std::string>(int)>& lookup) {
  if (!hasLegacySegmentKeys(settings)) return std::nullopt;
  Entries out;
  // Filled with all the other keys before any conversion, so an existing key wins over a converted
  // one even when it is stored after it.
  std::set<std::string> present;
  for (const auto& entry : settings.chordFingeringAssignments) {
    if (startsWith(entry.first, "seg:")) continue;
    out.push_back(entry);
    present.insert(entry.first);
  }
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    if (!startsWith(key, "seg:")) continue;
    const std::string rest = key.substr(4);
    // Nine characters at most keep std::stoi within int. The empty test comes first because
    // rest[0] is read next, and a lone "-" needs its own test because all_of accepts the empty
    // range behind it.
    if (rest.empty() || rest.size() > 9 ||
        !std::all_of(rest.begin() + (rest[0] == '-' ? 1 : 0), rest.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        rest == "-") {
      continue;
    }
    const std::optional<std::string> newKey = lookup(std::stoi(rest));
    // When two serials resolve to the same key, the first one stored supplies the value.
    if (newKey && present.insert(*newKey).second) out.emplace_back(*newKey, value);
  }
  // The scoped flag is left as it was, so prefixUnqualifiedKeys can still tell whether the keys
  // need a transposition part.
  return settings.copyWith({.chordFingeringAssignments = std::move(out)});
}

std::optional<DisplaySettings> prefixUnqualifiedKeys(const DisplaySettings& settings, int n) {
  if (settings.chordFingeringAssignmentsScoped || settings.chordFingeringAssignments.empty()) return std::nullopt;
  // At transposition 0 a key without a part already has its final form, so setting the flag is
  // enough.
  if (n == 0) return settings.copyWith({.chordFingeringAssignmentsScoped = true});
  Entries out;
  for (const auto& [key, value] : settings.chordFingeringAssignments) {
    // With n = 3, "G" and "t3::G" end up as one key, and put lets the later value win, unlike
    // scopeUnscopedFingeringKeys, where the first one stays.
    put(out, hasTransposePrefix(key) ? key : transposePrefix(n) + key, value);
  }
  return withAssignments(settings, std::move(out));
}

}  // namespace qzv::styles
