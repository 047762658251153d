// The bodies of the shell's own quit steps, the session-end save, the editor-draft flush and the
// window-close clean-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::shell {

class ShutdownCoordinator;

// "notice": sets the quitting flag (once) and lets the quitting veil reach the screen.
core::Task<void> enterQuittingState();
// "save": the open song, trimmed, a conflicting newer row making the edit a conflict copy.
core::Task<void> saveOpenSongForQuit(ShutdownCoordinator& coordinator);

// The answer to "sessionEnd": no question, no deadline but the database close's. What must not be
// lost goes first: the editor drafts and the open song, then the quit steps registered for the
// session end (Wi-Fi sync), then the database. Never fails.
core::Task<void> runSessionEndSave(ShutdownCoordinator& coordinator);

// The draft flush bound to the root screen.
struct EditorDraftFlushContext {
  std::function<bool()> mounted;
  std::function<std::vector<std::string>()> dirtySongIds;
  std::function<std::optional<std::string>()> openSongId;
  std::function<core::Task<void>(std::string songId)> flushDraft;  // keeps a conflict copy when newer
};
core::Task<void> flushEditorDrafts(const EditorDraftFlushContext& context, ShutdownCoordinator& coordinator);

// The window close: the orderly quit without budget, then the exit request and the window's end.
core::Task<void> windowCloseCleanup(ShutdownCoordinator& coordinator);
void startWindowCloseCleanup(ShutdownCoordinator& coordinator);

}  // namespace qzv::shell
