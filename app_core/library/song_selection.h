// The song the library has selected, and the order of the songs the library list shows (which the
// list publishes) so that an action that takes a song out of sight can select its neighbour.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"

namespace qzv::library {

class SongSelection {
 public:
  // The selected song's id.
  const core::Notifier<std::optional<std::string>>& selected() const { return selected_; }
  std::optional<std::string> selectedId() const { return selected_.state(); }
  // Tells `slot` about every change of the selected song.
  sigc::connection watch(core::Notifier<std::optional<std::string>>::Slot slot) { return selected_.watch(std::move(slot)); }

  // Sets the selected song (none clears it) and logs "selection" {"has"} on "song".
  void setSelectedSong(std::optional<std::string> songId);
  // Selects a song of the library.
  void selectSong(const std::string& songId) { setSelectedSong(songId); }

  // The ids of the library list as it is shown, top to bottom.
  void setVisibleSongs(std::vector<std::string> ids) {
    visible_ = std::move(ids);
    visibleSource_ = nullptr;
  }
  // The same, read from `source` only when an action asks for it (the list publishes its order on
  // every keystroke, the actions read it rarely).
  void setVisibleSongs(std::function<std::vector<std::string>()> source) {
    visible_.clear();
    visibleSource_ = std::move(source);
  }
  const std::vector<std::string>& visibleSongs() const {
    if (visibleSource_) {
      visible_ = visibleSource_();
      visibleSource_ = nullptr;
    }
    return visible_;
  }
  // The song that follows `songId` in the visible list, else the one before it, else none (also
  // when `songId` is not shown).
  std::optional<std::string> adjacentSong(const std::string& songId) const;
  // Moves the selection to the neighbour of `songId` (whichever song was selected before).
  void selectAdjacentSong(const std::string& songId) { setSelectedSong(adjacentSong(songId)); }

 private:
  core::Notifier<std::optional<std::string>> selected_{std::nullopt};
  mutable std::vector<std::string> visible_;
  mutable std::function<std::vector<std::string>()> visibleSource_;
};

}  // namespace qzv::library
