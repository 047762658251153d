// A song row's text read over the row's own settings, and the key shown for a row.
#include "library/song_row_text.h"

#include "chordpro/music/key_detection.h"

namespace qzv::library {

chordpro::SplitSongText parseSongTextWithSettings(const database::Song& row, std::string_view text,
                                                  bool stripFieldDirectives) {
  return chordpro::parseSongTextWithSettings(row.displaySettings, text, stripFieldDirectives);
}

std::optional<std::string> songDisplayKey(const database::Song& song) {
  return chordpro::songDisplayKey(song.songKey, song.chordproText);
}

}  // namespace qzv::library
