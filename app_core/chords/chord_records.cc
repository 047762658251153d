// The two records that carry chords through the chord library, and their rows.
#include "chords/chord_records.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "chordpro/music/chord_theory.h"
#include <nlohmann/json.hpp>
#include "core/json/tolerant_json.h"
#include "diagnostics/log.h"

namespace qzv::chords {

namespace {

// Turns stored chord rows into ChordRecord and ChordVoicing values, writes voicings back as column
// values, and derives fingers, barre and id for generated shapes. JSON columns pass through strict
// decoders that throw ChordDataError; ChordRecord::fromRow and voicingsFromFingeringRows catch it
// and log, while voicingFromFingeringRow passes it on to its caller. In fromShape the fingers and
// barre must exist before the id, because seededRowId hashes them. The functions share no state.
std::vector<std::string> noteListFromJson(std::string_view text) {
  const auto json = core::parseOutsidePlainJson(text);
  if (!json.is_array()) throw ChordDataError("notes are not a JSON list");
  std::vector<std::string> out;
  out.reserve(json.size());
  for (const auto& item : json) {
    if (!item.is_string()) throw ChordDataError("notes hold a value that is not a text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The separator goes only between values, so an empty list gives an empty text; the JSON lists and
// the id text both build on this form.
std::string joined(std::span<const int> values, char separator) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(values[i]);
  }
  return out;
}

}  // namespace

ChordRecord ChordRecord::fromRow(const database::ChordsTableData& row) {
  ChordRecord record{row.id, row.root, row.quality, {}};
  try {
    // Only ChordDataError leads to the fallback; an exception of another type leaves fromRow.
    record.noteNames = noteListFromJson(row.notes);
  } catch (const ChordDataError&) {
    // std::current_exception() yields the caught error only while its handler runs, so the call
    // belongs inside the catch block.
    diagnostics::logWarning("chord", "chord row notes unreadable", std::current_exception(),
                            {{"chord_id", row.id}});
    record.noteNames = chordpro::chordNoteNames(row.root, row.quality);
  }
  return record;
}

// Frets {-1, 1, 3, 3, 3, 1} at base fret 3 get fingers {0, 1, 2, 2, 2, 1} and a barre on strings 1
// and 5 at absolute fret 3.
ChordVoicing ChordVoicing::fromShape(int baseFret, std::string chordId, ChordInstrument instrument,
                                     std::vector<int> frets, const TuningPreset& tuning) {
  ChordVoicing v;
  v.fingers = assignFingers(frets);
  if (auto barre = detectBarre(frets, baseFret)) {
    v.barreStrings = std::move(barre->strings);
    v.barreFret = barre->fret;
  }
  // Must come before the moves below: the id is hashed from chordId and frets, which are moved
  // from afterwards. The bass goes in as nullopt, in line with bassNote, which stays unset.
  v.id = seededRowId(chordId, chordpro::chordInstrumentName(instrument), tuning.id, frets, v.fingers, baseFret,
                     v.barreStrings, v.barreFret, std::nullopt);
  v.chordId = std::move(chordId);
  v.instrument = instrument;
  v.tuningId = tuning.id;
  v.frets = std::move(frets);
  v.baseFret = baseFret;
  return v;
}

std::string ChordVoicing::toString() const {
  return core::TextForm("ChordVoicing")
      .field("id", id)
      .field("chordId", chordId)
      .field("instrument", chordpro::chordInstrumentName(instrument))
      .field("tuningId", tuningId)
      .field("frets", frets)
      .field("fingers", fingers)
      .field("baseFret", baseFret)
      .field("barreStrings", barreStrings)
      .field("barreFret", barreFret)
      .field("bassNote", bassNote)
      .field("isFavorite", isFavorite)
      .field("isUserCreated", isUserCreated)
      .field("sortOrder", sortOrder);
}

ChordInstrument instrumentFromStoredName(std::string_view name) {
  return chordpro::chordInstrumentFromName(name).value_or(ChordInstrument::guitar);
}

std::string intListJson(std::span<const int> values) { return "[" + joined(values, ',') + "]"; }

std::vector<int> intListFromJson(std::string_view text) {
  const auto json = core::parseOutsidePlainJson(text);
  // At most 64 characters of the stored text go into the message, so a long damaged column does
  // not flood it.
  if (!json.is_array()) throw ChordDataError("not a JSON list: " + std::string(text.substr(0, 64)));
  std::vector<int> out;
  out.reserve(json.size());
  for (const auto& item : json) {
    if (!item.is_number_integer()) throw ChordDataError("a list value is not a whole number");
    // Read at 64 bits so that the range check sees the value before it is narrowed: 4294967296 is
    // refused here, whereas a direct cast to a 32-bit int would make it 0.
    const auto value = item.get<std::int64_t>();
    if (value < -1000 || value > 1000) throw ChordDataError("a list value is out of range");
    out.push_back(static_cast<int>(value));
  }
  return out;
}

ChordVoicing voicingFromFingeringRow(const database::ChordFingeringsTableData& row) {
  ChordVoicing v;
  v.id = row.id;
  v.chordId = row.chordId;
  v.instrument = instrumentFromStoredName(row.instrument);
  v.tuningId = row.tuningId;
  v.frets = intListFromJson(row.positions);
  v.fingers = intListFromJson(row.fingers);
  v.baseFret = static_cast<int>(row.baseFret);
  // A null column leaves the optional empty, which differs from a stored empty list "[]".
  if (row.barreStrings) v.barreStrings = intListFromJson(*row.barreStrings);
  if (row.barreFret) v.barreFret = static_cast<int>(*row.barreFret);
  v.bassNote = row.bassNote;
  v.isFavorite = row.isFavorite;
  v.isUserCreated = row.isUserCreated;
  v.sortOrder = static_cast<int>(row.sortOrder);
  return v;
}

std::vector<ChordVoicing> voicingsFromFingeringRows(std::span<const database::ChordFingeringsTableData> rows) {
  std::vector<ChordVoicing> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // The try block sits inside the loop, so a failure drops one row and the rows after it are
    // still read.
    try {
      out.push_back(voicingFromFingeringRow(row));
    } catch (const ChordDataError&) {
      diagnostics::logWarning("chord", "fingering row unreadable, left out", std::current_exception(),
                              {{"fingering_id", row.id}});
    }
  }
  return out;
}

database::ChordFingeringsTableCompanion fingeringRowValues(const ChordVoicing& voicing) {
  database::ChordFingeringsTableCompanion values;
  values.id = voicing.id;
  values.chordId = voicing.chordId;
  values.instrument = std::string(chordpro::chordInstrumentName(voicing.instrument));
  values.tuningId = voicing.tuningId;
  values.positions = intListJson(voicing.frets);
  values.fingers = intListJson(voicing.fingers);
  values.baseFret = std::int64_t{voicing.baseFret};
  // Both arms are spelt as the same optional type, which the conditional needs; the empty one is
  // written as a null column.
  values.barreStrings = voicing.barreStrings ? std::optional<std::string>(intListJson(*voicing.barreStrings))
                                             : std::optional<std::string>();
  values.barreFret = voicing.barreFret ? std::optional<std::int64_t>(*voicing.barreFret) : std::nullopt;
  values.bassNote = voicing.bassNote;
  values.sortOrder = std::int64_t{voicing.sortOrder};
  // An explicit null, unlike the favourite and user-created flags, which are not set at all.
  values.deletedAt = database::Value<database::DateTime>::null();
  return values;
}

// A finger is the rank of the string's fret among the distinct pressed frets, plus one. {3, 2, 0,
// 0, 0, 3} has the distinct frets {2, 3}, which gives {2, 1, 0, 0, 0, 2}.
std::vector<int> assignFingers(std::span<const int> frets) {
  std::vector<int> distinct;
  for (const int f : frets) {
    if (f > 0) distinct.push_back(f);
  }
  std::sort(distinct.begin(), distinct.end());
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int> fingers(frets.size(), 0);
  for (std::size_t i = 0; i < frets.size(); ++i) {
    if (frets[i] <= 0) continue;
    // The fret was collected above, so lower_bound finds it exactly and rank is its index. For
    // frets 5 to 9 the ranks 0 to 4 become 1, 2, 3, 4 and, through the cap, 4 again.
    const auto rank = std::lower_bound(distinct.begin(), distinct.end(), frets[i]) - distinct.begin();
    fingers[i] = std::min<int>(static_cast<int>(rank) + 1, 4);
  }
  return fingers;
}

// Groups the pressed strings by fret in the order the frets first appear, then takes the first
// group of two or more. That need be neither the lowest fret nor the largest group: {-1, 1, 3, 3,
// 3, 1} gives strings 1 and 5, though three strings share the other fret. The strings need not be
// adjacent.
std::optional<Barre> detectBarre(std::span<const int> frets, int baseFret) {
  std::vector<Barre> groups;
  for (std::size_t i = 0; i < frets.size(); ++i) {
    if (frets[i] <= 0) continue;
    // Relative fret 1 is the base fret itself, hence the -1: base 5 and fret 1 give 5.
    const int pressed = baseFret + frets[i] - 1;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Barre& g) { return g.fret == pressed; });
    if (it == groups.end()) {
      groups.push_back({{static_cast<int>(i)}, pressed});
    } else {
      it->strings.push_back(static_cast<int>(i));
    }
  }
  for (Barre& g : groups) {
    if (g.strings.size() >= 2) return std::move(g);
  }
  return std::nullopt;
}

// Joins the fields with "|" and hashes the text. Prefix, field order and separators all enter the
// digest, so a change to any of them gives every shape a new id that no longer matches stored
// rows.
std::string seededRowId(std::string_view chordId, std::string_view instrumentName, std::string_view tuningId,
                        std::span<const int> frets, std::span<const int> fingers, int baseFret,
                        const std::optional<std::vector<int>>& barreStrings, std::optional<int> barreFret,
                        const std::optional<std::string>& bassNote) {
  std::string barre;
  if (barreStrings) {
    // Sorts a copy, so {4, 0} and {0, 4} lead to the same id.
    auto sorted = *barreStrings;
    std::sort(sorted.begin(), sorted.end());
    barre = joined(sorted, ',');
  }
  std::string text = "qz_seed_v1|";
  text.append(chordId).append("|").append(instrumentName).append("|").append(tuningId).append("|");
  text += joined(frets, ',') + "|" + joined(fingers, ',') + "|" + std::to_string(baseFret) + "|" + barre + "|";
  // An absent value leaves its field empty but keeps its separator, so the later fields do not
  // shift.
  if (barreFret) text += std::to_string(*barreFret);
  text += "|";
  if (bassNote) text += *bassNote;

  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                   &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  // Reading the digest closes the checksum, so no update may follow. The returned text belongs to
  // the checksum, and the std::string takes a copy.
  const std::string hex = g_checksum_get_string(checksum.get());  // 64 lowercase hex digits
  // Uses the first 32 of the digits as 8-4-4-4-12, which makes 36 characters with the dashes.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::vector<database::ChordFingeringsTableData> collapseDuplicateFingeringRows(
    std::vector<database::ChordFingeringsTableData> rows) {
  if (rows.size() <= 1) return rows;
  std::unordered_map<std::string, std::size_t> placeOfKey;
  std::vector<std::size_t> kept;  // row index per key, in the order of first appearance
  bool repeated = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Positions are compared as stored text, so "[0, 2]" and "[0,2]" count as different shapes.
    // Chord id, fingers and barre are not in the key: rows that differ only there collapse too.
    std::string key = row.instrument + "|" + row.tuningId + "|" + row.positions + "|" + std::to_string(row.baseFret);
    // kept.size() is the slot the row will take if its key is new; for a known key, try_emplace
    // leaves the map alone and returns the existing slot.
    const auto [it, added] = placeOfKey.try_emplace(std::move(key), kept.size());
    if (added) {
      kept.push_back(i);
      continue;
    }
    repeated = true;
    std::size_t& slot = kept[it->second];
    // Only the row index in the slot changes, so the favourite takes the first row's place. Once a
    // favourite holds the slot, later ones do not replace it.
    if (!rows[slot].isFavorite && row.isFavorite) slot = i;
  }
  if (!repeated) return rows;
  std::vector<database::ChordFingeringsTableData> out;
  out.reserve(kept.size());
  // Each row index sits in kept at most once, so no row is moved from twice.
  for (const std::size_t i : kept) out.push_back(std::move(rows[i]));
  return out;
}

}  // namespace qzv::chords
