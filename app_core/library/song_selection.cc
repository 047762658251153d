// The library's selected song.
#include "library/song_selection.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace qzv::library {

void SongSelection::setSelectedSong(std::optional<std::string> songId) {
  // Read before the move below, after which songId no longer tells reliably whether a song was
  // given.
  const bool has = songId.has_value();
  selected_.set(std::move(songId));
  diagnostics::logAdvanced("song", "selection", {{"has", has}});
}

std::optional<std::string> SongSelection::adjacentSong(const std::string& songId) const {
  const auto& visible = visibleSongs();
  const auto it = std::find(visible.begin(), visible.end(), songId);
  if (it == visible.end()) return std::nullopt;
  // With a, b, c visible, b gives c, and the last one, c, falls back to b. A single visible song
  // has no neighbour.
  if (it + 1 != visible.end()) return *(it + 1);
  if (it != visible.begin()) return *(it - 1);
  return std::nullopt;
}

}  // namespace qzv::library
