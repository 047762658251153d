// The keys of a song's chosen chord fingerings (the display settings' `chordFingeringAssignments`):
// their grammar and every operation that reads or rewrites them.
//
//   key = [scope] [transposition] target
//   scope          "tu/" instrument "/" tuning id "/::"   only on that instrument and tuning
//   transposition  "t" n "::" (n ≠ 0, may be negative)    made while shown n semitones away
//   target         chord name                             every occurrence of the chord
//                  "occ:" chord ":" n                     occurrence n (from 0) of the chord
//                  "seg:" serial                          an older per-segment form, converted on load
//
// The value of every entry is a fingering id. Pure functions; settings are copied, never changed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"

namespace qzv::styles {

using FingeringMap = std::map<std::string, std::string>;  // effective map: target to fingering id

// "tu/<instrument>/<tuning>/::".
std::string fingeringScopeKey(std::string_view instrument, std::string_view tuningId);
std::string fingeringScopeKey(const chordpro::DisplaySettings& settings);
// "t<n>::", empty for 0.
std::string transposePrefix(int n);
// Whether the text starts with ^t-?\d+:: (case-sensitive).
bool hasTransposePrefix(std::string_view key);
// "occ:<chord>:" and "occ:<chord>:<n>".
std::string chordOccurrencePrefix(std::string_view chord);
std::string chordOccurrenceKey(std::string_view chord, int occurrence);
bool isScopedFingeringKey(std::string_view key);

// The assignments in force at transposition n: keys of the current scope over unscoped ones, only
// those of this transposition, with scope and transposition removed.
FingeringMap scopedFingeringAssignments(const chordpro::DisplaySettings& settings, int n);
// The occurrence's own choice when present and not empty, else the chord's, else none.
std::optional<std::string> fingeringForChordOccurrence(const FingeringMap& assignments, std::string_view chord,
                                                       int occurrence);

// Replaces the current scope's entries of transposition n by `effective` (scoped); all other
// entries survive. Sets the scoped flag.
chordpro::DisplaySettings writeScopedFingeringAssignments(const chordpro::DisplaySettings& settings, int n,
                                                          const FingeringMap& effective);
// The choice for every occurrence of the chord at transposition n (occurrence keys of the chord
// at n removed, scoped and unscoped).
chordpro::DisplaySettings assignFingeringToChord(const chordpro::DisplaySettings& settings, std::string_view chord,
                                                 const std::string& fingeringId, int n);
// Sets the tapped occurrence, or every linked occurrence that shows what the tapped one shows.
FingeringMap assignFingeringToOccurrences(FingeringMap effective, std::string_view chord, int tapped,
                                          const std::vector<int>& linked, const std::string& fingeringId);
// The same, removing instead of setting.
FingeringMap resetFingeringAssignment(FingeringMap effective, std::string_view chord, int tapped,
                                      const std::vector<int>& linked);

// Moves every unscoped key (but "seg:" ones) under the settings' current scope; a key without a
// transposition part takes `n`'s unless the scoped flag is already set. None when there is no
// unscoped key. The instrument change runs it with the old instrument; a reset runs it first so
// that a choice held only by an unscoped key can be removed.
std::optional<chordpro::DisplaySettings> scopeUnscopedFingeringKeys(const chordpro::DisplaySettings& settings, int n);

// The choice of one occurrence at transposition n removed, under the settings' scope and unscoped;
// the scoped flag is set.
chordpro::DisplaySettings clearOccurrenceFingering(const chordpro::DisplaySettings& settings, std::string_view chord,
                                                  int occurrence, int n);

// Neither instrument-scoped ("tu/") nor per-segment ("seg:").
bool isUnscopedFingeringKey(std::string_view key);
// The settings with every unscoped key moved under their current instrument and tuning (the
// same record when there is none), so that a change of instrument keeps them with the old one.
chordpro::DisplaySettings pinFingeringAssignmentsToTuning(const chordpro::DisplaySettings& settings,
                                                          int transposeSteps);
// The text of a song's stored display settings (unreadable or empty text: the defaults) switched
// to the instrument and tuning, its fingering choices pinned to the old ones; none when it already
// has exactly that instrument and tuning. `transposeSteps` is the song's stored transposition. The
// rest of a readable text is kept as stored.
std::optional<std::string> retargetSongDisplaySettings(const std::optional<std::string>& displaySettingsJson,
                                                       const std::string& instrumentName, int transposeSteps,
                                                       const std::string& tuningId);

// The reset of the fingering chooser: unscoped keys moved under the scope first, then the
// tapped (and linked) occurrences' choices removed at transposition n.
chordpro::DisplaySettings resetFingeringChoice(const chordpro::DisplaySettings& settings, int n, std::string_view chord,
                                               int tapped, const std::vector<int>& linked);

// Every key's transposition part for k becomes the part for k − n, keeping its scope; n = 0
// changes nothing; the scoped flag is set.
chordpro::DisplaySettings shiftFingeringAssignments(const chordpro::DisplaySettings& settings, int n);

bool hasLegacySegmentKeys(const chordpro::DisplaySettings& settings);
// "seg:<serial>" keys through the lookup (dropped when they do not resolve or the new key exists);
// none without such keys.
std::optional<chordpro::DisplaySettings> convertLegacySegmentKeys(
    const chordpro::DisplaySettings& settings, const std::function<std::optional<std::string>(int serial)>& lookup);
// Unscoped settings: the flag set and, for n ≠ 0, "t<n>::" in front of every key without one. None
// when the flag is already set or the map is empty.
std::optional<chordpro::DisplaySettings> prefixUnqualifiedKeys(const chordpro::DisplaySettings& settings, int n);

}  // namespace qzv::styles
