// A song row's text as the library reads it: split over the row's own display settings, and the
// key shown for the row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chordpro/song_settings.h"
#include "database/rows.h"

namespace qzv::library {

// `text` read over the song row's display_settings column (`chordpro::parseSongTextWithSettings`).
chordpro::SplitSongText parseSongTextWithSettings(const database::Song& row, std::string_view text,
                                                  bool stripFieldDirectives);

// The key shown for a song: its stored key when that is not empty (blanks included), else the key
// detected from its text (`chordpro::songDisplayKey`).
std::optional<std::string> songDisplayKey(const database::Song& song);

}  // namespace qzv::library
