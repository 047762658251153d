// What a song text says about the song's shared fields: the directives of its body, and the field
// maps that band copies carry ("chordpro_text", "title", "artist", "album", "song_key", "capo",
// "tempo") read from a text, rebased onto a local text, and merged.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chordpro/parser.h"
#include "chordpro/song_settings.h"
#include "core/json/tolerant_json.h"

namespace qzv::chordpro {

// The directives of a body, read the way the parsed song's metadata is looked up.
struct BodyDirectives {
  std::vector<std::pair<std::string, std::string>> metadata;  // as `ParsedSong::metadata`
  explicit BodyDirectives(std::string_view body);
  // The value of a directive, or none.
  std::optional<std::string_view> value(std::string_view name) const;
  // The first of `names` whose value is present and not empty.
  std::optional<std::string> first(std::initializer_list<std::string_view> names) const;
  // The "tempo" directive as a whole number; none when missing or not a number.
  std::optional<std::int64_t> tempo() const;
};

// The columns band copies carry and band merges compare.
inline constexpr std::array<std::string_view, 7> sharedSongColumns = {"title",         "artist", "album",   "chordpro_text",
                                                                      "tempo",         "song_key", "capo"};

// One field of a band copy's field map: null when missing or when the map is not an object.
const core::Json& bandCopyField(const core::Json& fields, std::string_view column);
// The field as text; none when it is not a string.
std::optional<std::string> bandCopyTextField(const core::Json& fields, std::string_view column);
// The field as a whole number (a fraction truncated toward zero); none when it is not a number
// or does not fit.
std::optional<std::int64_t> bandCopyIntegerField(const core::Json& fields, std::string_view column);

// The base's keys in the base's order, each with the overlay's value when the overlay has it, then
// the overlay's other keys. The overlay itself without a base.
core::Json overlayJsonMap(const core::Json& overlay, const core::Json* base);

// A band copy's text read for publishing: its directives, body, tempo and the field map
// ("chordpro_text", "title", "artist", "album", "song_key", "capo", "tempo"; each only when set).
struct BandCopyText {
  SongSettingDirectives directives;
  std::string body;
  std::optional<std::int64_t> tempo;
  core::Json fields;
};
BandCopyText bandCopyFieldsFromText(std::string_view text, bool stripFieldDirectives);

// The local text brought up to date with an incoming band copy, and its field map.
struct RebasedBandCopy {
  core::Json fields;
  std::optional<std::string> rebasedText;  // only when it differs from the local text
};
RebasedBandCopy rebaseBandCopyFields(std::string_view localText, std::optional<std::string_view> baseText,
                                     const core::Json& incomingFields, bool stripFieldDirectives);

// "song_key" null, "capo" 0 and "tempo" null for the settings removed (a removed transposition adds
// nothing).
core::Json removedSettingFields(const SettingsFromTextFlags& flags);

}  // namespace qzv::chordpro
