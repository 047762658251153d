// The small commands of the menu bar and the song rows that act on one song without writing it
// themselves: save the open song, save every edited song, save a row's song, and the three
// transposition items of the menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "library/save_operation.h"

namespace qzv::library {

class SongActionsController;

// The song screen's save operation while it shows a song (none otherwise).
class SaveHandlerRegistry : public core::Notifier<std::optional<SaveOperation>> {
 public:
  SaveHandlerRegistry() : core::Notifier<std::optional<SaveOperation>>(std::nullopt) {}
};

// Writes the drafts of these songs, asking about each conflict; true when all were handled.
using AskDraftSaveConflict = std::function<core::Task<bool>(std::vector<std::string> songIds)>;

// The save item: the registered handler with the ask policy, no completion callback, no trimming.
core::Task<void> saveCurrentSong(SaveHandlerRegistry& registry);
// Save all: the open song first, then (while `dialogContextShown`) every other drafted song.
core::Task<void> saveAllEditedSongs(SaveHandlerRegistry& registry, std::vector<std::string> draftedIds,
                                    std::optional<std::string> selectedId, std::function<bool()> dialogContextShown,
                                    AskDraftSaveConflict askDraftSaveConflict);
// A row's save button: through the song screen when it is the selected song, else its draft alone.
core::Task<void> saveSongFromRow(std::string songId, std::optional<std::string> selectedId,
                                 SaveHandlerRegistry& registry, AskDraftSaveConflict askDraftSaveConflict);

// The menu bar's transposition items: shown only for an open song with content that is not a
// sheet; up while below 11, down while above -11, reset while not 0.
struct TranspositionMenuItems {
  bool available = false;
  bool upEnabled = false;
  bool downEnabled = false;
  bool resetEnabled = false;
  bool operator==(const TranspositionMenuItems&) const = default;
};
TranspositionMenuItems transpositionMenuItems(bool songOpen, bool hasContent, bool isSheet, int steps);
// A transposition item chose `steps` for the open song (nothing without one).
core::Task<void> setOpenSongTransposition(SongActionsController& controller, std::optional<std::string> openSongId,
                                          int steps);

// The transpose control's flat, sharp and reset buttons: the shown song's new steps.
inline core::Task<void> setSongTransposeFromControl(SongActionsController& controller,
                                                    std::optional<std::string> shownSongId, int steps) {
  return setOpenSongTransposition(controller, std::move(shownSongId), steps);
}

}  // namespace qzv::library
