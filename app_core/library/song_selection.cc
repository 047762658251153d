// The library's selected song.
#include "library/song_selection.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace qzv::library {

void SongSelection::setSelectedSong(std::optional<std::string> songId) {
  const bool has = songId.has_value();
  selected_.set(std::move(songId));
  diagnostics::logAdvanced("song", "selection", {{"has", has}});
}

std::optional<std::string> SongSelection::adjacentSong(const std::string& songId) const {
  const auto it = std::find(visible_.begin(), visible_.end(), songId);
  if (it == visible_.end()) return std::nullopt;
  if (it + 1 != visible_.end()) return *(it + 1);
  if (it != visible_.begin()) return *(it - 1);
  return std::nullopt;
}

}  // namespace qzv::library
