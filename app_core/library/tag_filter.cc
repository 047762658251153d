// The tag filter's cycle, the audio and sheet song sets, and the tag filter's song-id index.
#include "library/tag_filter.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "chordpro/records/playback_settings.h"
#include "library/tags_dao.h"

namespace qzv::library {

using settings::TagFilterMode;

void TagFilterNotifier::cycle(const std::string& key) {
  auto next = state();
  const auto it = next.find(key);
  const auto mode = nextTagFilterMode(it == next.end() ? std::nullopt : std::optional(it->second));
  if (!mode) {
    next.erase(key);
  } else {
    next[key] = *mode;
  }
  set(std::move(next));
}

std::set<std::string> audioSongIds(const std::vector<Song>& songs) {
  std::set<std::string> out;
  for (const Song& song : songs) {
    // Only settings that mention a link are worth reading.
    if (!song.playbackSettings || song.playbackSettings->find("mediaLink") == std::string::npos) continue;
    if (chordpro::playbackSettingsFromJsonText(*song.playbackSettings).mediaLink) out.insert(song.id);
  }
  return out;
}

std::set<std::string> sheetSongIds(const std::vector<Song>& songs) {
  std::set<std::string> out;
  for (const Song& song : songs)
    if (song.songContentKind == "sheet") out.insert(song.id);
  return out;
}

TagFilterIndex tagFilterIndex(const TagFilter& filter, const std::vector<database::SongTag>& links,
                              const std::set<std::string>& audioIds, const std::set<std::string>& sheetIds) {
  TagFilterIndex index;
  if (filter.empty()) return index;
  std::map<std::string, std::set<std::string>> songsByTag;
  for (const database::SongTag& link : links)
    if (!link.deletedAt && filter.contains(link.tagId)) songsByTag[link.tagId].insert(link.songId);
  static const std::set<std::string> none;
  auto songsOf = [&](const std::string& key) -> const std::set<std::string>& {
    if (key == audioPseudoTag) return audioIds;
    if (key == sheetPseudoTag) return sheetIds;
    const auto it = songsByTag.find(key);
    return it == songsByTag.end() ? none : it->second;
  };
  std::optional<std::set<std::string>> included;
  for (const auto& [key, mode] : filter) {
    const std::set<std::string>& songs = songsOf(key);
    if (mode == TagFilterMode::exclude) {
      index.excludedSongIds.insert(songs.begin(), songs.end());
    } else if (!included) {
      included = songs;
    } else {
      std::set<std::string> both;
      std::set_intersection(included->begin(), included->end(), songs.begin(), songs.end(),
                            std::inserter(both, both.end()));
      included = std::move(both);
    }
  }
  if (included) index.includedSongIds = std::move(*included);
  return index;
}

}  // namespace qzv::library
