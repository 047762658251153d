// The editor's start-up step.
#include "editor/lifecycle_steps.h"

#include "chordpro/records/display_settings.h"
#include "core/container.h"
#include "editor/draft_flush.h"
#include "editor/draft_mirror.h"
#include "editor/editor_drafts.h"
#include "styles/display_layouts.h"
#include "styles/fingering_keys.h"

namespace qzv::editor {

// Connects the start-up sequence and the song actions to the editor's drafts and the styles'
// rules. The classes hold no state of their own; each method passes its call on to the program's
// shared drafts or to free functions, adapting just the argument or result types.
void registerStartupSteps(core::StartupSteps& steps) {
  steps.add({"editor drafts", core::startup_order::editorDrafts, [](core::StartupContext&) -> core::Task<void> {
               // Not awaited: the restore runs beside the rest of the start.
               editorDraftMirror().start();
               // Makes the lambda a coroutine, so that it can return a Task although it awaits
               // nothing.
               co_return;
             }});
}

void EditorSongDrafts::discardDrafts(const std::vector<std::string>& songIds) {
  for (const auto& id : songIds) editorDrafts().discardEditorDraft(id);
}

core::Task<bool> EditorSongDrafts::flushDraft(std::string songId) {
  // Only a conflict gives true. Every other outcome of the flush comes back as false, so false
  // alone does not tell that something was written.
  co_return co_await flushEditorDraft(std::move(songId)) == DraftFlushOutcome::conflict;
}

core::Task<bool> EditorSongDrafts::keepPlaybackSettingsInDraft(std::string songId, std::string json) {
  // The namespace is needed: the bare name would find this method and call it without end. The
  // inner task is returned as it is, without a coroutine of its own.
  return editor::keepPlaybackSettingsInDraft(std::move(songId), std::move(json));
}

void StyleDisplayRules::shiftFingeringAssignments(chordpro::DisplaySettings& settings, int steps) {
  // The styles' function returns new settings, which replace the caller's in place.
  settings = styles::shiftFingeringAssignments(settings, steps);
}

std::optional<std::string> StyleDisplayRules::withSongInstrument(const std::optional<std::string>& stored,
                                                                 const std::string& instrument, int steps,
                                                                 const std::string& tuningId) {
  return styles::retargetSongDisplaySettings(stored, instrument, steps, tuningId);
}

std::string StyleDisplayRules::applyInstrumentDefaults(const chordpro::DisplaySettings& layout, int capo,
                                                       const std::optional<std::string>& stored) {
  // The view points into the caller's string, so it may be used only while `stored` lives, as it
  // does for the call below.
  const auto text = stored ? std::optional<std::string_view>(*stored) : std::nullopt;
  return chordpro::encodeDisplaySettings(styles::applyLayoutToSongSettings(layout, capo, text));
}

}  // namespace qzv::editor
