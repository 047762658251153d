// The editor's drafts written before a push.
#include "editor/sync_drafts.h"

#include "core/container.h"
#include "database/table_names.h"
#include "editor/draft_flush.h"
#include "editor/editor_drafts.h"
#include "library/song_commands.h"

namespace qzv::editor {

std::string_view EditorDraftsBeforePush::draftTable() const { return database::tables::songs::kTable; }

// Goes by the ChordPro text alone; a draft whose pending changes lie elsewhere can appear only in
// unsavedSongIds.
std::vector<std::string> EditorDraftsBeforePush::unsavedTextSongIds() {
  std::vector<std::string> ids;
  for (const auto& [id, draft] : container_.get<EditorDrafts>().state())
    if (draft->isChordProDirty()) ids.push_back(id);
  return ids;
}

std::vector<std::string> EditorDraftsBeforePush::unsavedSongIds() {
  std::vector<std::string> ids;
  for (const auto& [id, draft] : container_.get<EditorDrafts>().state())
    if (draft->hasPendingChanges()) ids.push_back(id);
  return ids;
}

// The result tells whether a save handler was registered, not how the save went: with one, true
// follows after its trimming save has been awaited.
core::Task<bool> EditorDraftsBeforePush::boundarySave() {
  const auto save = container_.get<library::SaveHandlerRegistry>().state();
  if (!save) co_return false;
  library::SaveOptions options;
  options.trim = true;
  co_await (*save)(options);
  co_return true;
}

// The id comes by value, so the coroutine keeps its own copy while it is suspended.
core::Task<void> EditorDraftsBeforePush::flushDraft(std::string songId) { co_await flushEditorDraft(std::move(songId)); }

}  // namespace qzv::editor
