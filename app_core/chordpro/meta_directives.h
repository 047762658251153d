// Meta directives ({key:}, {capo:}, {tempo:}, {time:}, {playtime:}, {transpose:}) edited inside a
// song text without disturbing the rest of it, carried from one version of a text into another,
// and the three-way merges of song texts and of a song's shared fields.
//
// Every pattern here stays on its line: a directive whose closing brace is missing never reaches
// into the lines after it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"

namespace qzv::chordpro {

inline constexpr std::array<std::string_view, 6> metaDirectiveNames = {"key",  "capo",     "tempo",
                                                                        "time", "playtime", "transpose"};

struct SetMetaDirectiveOptions {
  bool keepExisting = false;  // leave an existing directive as it is
  bool placeAtEnd = false;    // write the directive (and the header's field directives) after the body
};

// The text with the directive set to the value; none or a blank value removes it. "key", "tempo"
// and "time" handle only their first directive; the others replace all of theirs.
std::string setMetaDirective(std::string_view text, std::string_view name, std::optional<std::string_view> value,
                             SetMetaDirectiveOptions options = {});

// `target` with the meta directive changes that `source` made relative to `base` and that the
// target has not made itself.
std::string applyMetaDirectiveChanges(std::string_view base, std::string_view target, std::string_view source);

// The text without its meta directives (each of the six names removed once through
// `setMetaDirective`).
std::string stripMetaDirectives(std::string_view text);

// The body two versions of a song are compared by: setting directives and meta directives removed,
// normalised, trimmed.
std::string normalizedSongBody(std::string_view text, bool stripFieldDirectives);
// The body of the text's setting directives, normalised and trimmed.
std::string stripSongSettingDirectives(std::string_view text, bool stripFieldDirectives);

struct ChordProMergeResult {
  bool conflict = false;
  std::string text;
  bool operator==(const ChordProMergeResult&) const = default;
};
ChordProMergeResult mergeChordProEdits(bool stripFieldDirectives, std::string_view base, std::string_view local,
                                       std::string_view incoming);

// Field maps are JSON objects from field name to value; a missing key reads as null.
struct SongFieldsMergeResult {
  std::vector<std::string> conflicts;  // in the order found
  core::Json merged;                         // an object, in visiting order
};
SongFieldsMergeResult mergeSongFields3Way(const core::Json& base, const core::Json& local, const core::Json& incoming);

// Every directive at a line start, by lower-case name (the first of each name wins), with its
// trimmed value ("" without a colon), in order of first appearance.
std::vector<std::pair<std::string, std::string>> readMetaDirectives(std::string_view text);

// "200" written like "3:05" gives "3:20"; like "1:00:00", "0:03:20"; a value that is no whole,
// non-negative number of seconds is written as given.
std::string formatPlaytimeLike(std::string_view newValue, std::string_view oldValue);

}  // namespace qzv::chordpro
