// Writing the drafts of songs that are not open in the editor: the draft flush, the questions
// about conflicts met while flushing, the save-for-quit entry, and the write of a draft's pending
// display and playback settings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "library/save_operation.h"

namespace qzv::editor {

// flushed: written, dropped, or nothing to do. conflict: a newer stored text was found; the draft
// stays. conflictCopied: the draft's text went into a conflict copy and the draft is gone.
// keptDraft: the song is gone and its text could not be kept as a new song; the draft stays.
enum class DraftFlushOutcome { flushed, conflict, conflictCopied, keptDraft };

// While autosave is off: records the settings as the song's pending playback settings in its draft
// (over the stored ones) and answers true; false while autosave is on (nothing recorded).
core::Task<bool> keepPlaybackSettingsInDraft(std::string songId, std::string json);

// A failing write or lookup is raised; the draft stays.
core::Task<DraftFlushOutcome> flushEditorDraft(std::string songId, bool force = false, bool keepCopy = false);

// What the questions need of the screen that asks them.
struct DraftConflictUi {
  std::function<bool()> alive = [] { return true; };
  std::function<core::Task<std::optional<library::SaveConflictChoice>>(std::string title)> showSaveConflictDialog;
  // Puts the text on the clipboard and hands it to the clipboard manager.
  std::function<void(const std::string&)> copyToClipboard = [](const std::string&) {};
};

// Flushes each draft, asking about each conflict; true when every conflict was settled.
core::Task<bool> askDraftSaveConflict(std::vector<std::string> songIds, library::PromptAction beforeDialog,
                                      DraftConflictUi ui, bool quitting = false);

// The quit's "save": the open song through its save operation (ask, trimmed), then every other
// dirty draft; false when the user left a conflict for later.
core::Task<bool> resolveDraftSaveConflict(std::optional<library::SaveOperation> activeSave,
                                          std::optional<std::string> selectedId, library::PromptAction beforeDialog,
                                          DraftConflictUi ui, bool quitting);

// Writes the draft's pending display and playback settings when they are dirty, and marks them
// saved.
core::Task<void> savePendingDraftSettings(std::string songId);

// Stores a song's encoded display settings now: in the signed-in member's preferences for a
// band's song, else in the song's row (without time stamps).
core::Task<void> writeSongDisplaySettings(std::string songId, std::string encoded);

}  // namespace qzv::editor
