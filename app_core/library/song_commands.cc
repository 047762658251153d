// Save and transposition commands.
#include "library/song_commands.h"

#include <algorithm>

#include "commands/commands.h"
#include "library/song_actions.h"

namespace qzv::library {

// Routes saves and transposition to collaborators passed in by the caller. The open song is saved
// through the handler held in the registry, other drafts through the askDraftSaveConflict
// callback, whose result is dropped. The registry and controller are taken by reference, so they
// must outlive the awaited task.
core::Task<void> saveCurrentSong(SaveHandlerRegistry& registry) {
  // A copy kept in the coroutine frame, so a registry change during the await leaves the running
  // handler intact.
  const auto handler = registry.state();
  if (!handler) co_return;
  SaveOptions options;
  options.trim = false;
  options.policy = SaveConflictPolicy::ask;
  co_await (*handler)(options);
}

core::Task<void> saveAllEditedSongs(SaveHandlerRegistry& registry, std::vector<std::string> draftedIds,
                                    std::optional<std::string> selectedId, std::function<bool()> dialogContextShown,
                                    AskDraftSaveConflict askDraftSaveConflict) {
  co_await saveCurrentSong(registry);
  // Evaluated only after the first save has finished; an empty function counts as not shown.
  if (!dialogContextShown || !dialogContextShown()) co_return;
  std::erase_if(draftedIds, [&](const std::string& id) { return selectedId && id == *selectedId; });
  co_await askDraftSaveConflict(std::move(draftedIds));
}

core::Task<void> saveSongFromRow(std::string songId, std::optional<std::string> selectedId,
                                 SaveHandlerRegistry& registry, AskDraftSaveConflict askDraftSaveConflict) {
  // An empty selectedId never equals songId, so that row takes the draft path.
  if (selectedId == songId && registry.state()) {
    co_await saveCurrentSong(registry);
    co_return;
  }
  co_await askDraftSaveConflict({std::move(songId)});
}

TranspositionMenuItems transpositionMenuItems(bool songOpen, bool hasContent, bool isSheet, int steps) {
  if (!songOpen || !hasContent || isSheet) return {};
  // At steps equal to kTransposeSteps, up is off while down and reset stay on.
  return {true, steps < commands::kTransposeSteps, steps > -commands::kTransposeSteps, steps != 0};
}

core::Task<void> setOpenSongTransposition(SongActionsController& controller, std::optional<std::string> openSongId,
                                          int steps) {
  if (!openSongId) co_return;
  co_await controller.setTransposeForSong(*openSongId, steps);
}

}  // namespace qzv::library
