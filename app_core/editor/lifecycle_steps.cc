// The editor's start-up step.
#include "editor/lifecycle_steps.h"

#include "core/container.h"
#include "editor/draft_flush.h"
#include "editor/draft_mirror.h"
#include "editor/editor_drafts.h"
#include "library/band_song_prefs.h"
#include "library/song_actions.h"
#include "library/song_watchers.h"
#include "styles/display_layouts.h"
#include "styles/fingering_keys.h"

namespace qzv::editor {

void registerStartupSteps(core::StartupSteps& steps) {
  steps.add({"editor drafts", core::startup_order::editorDrafts, [](core::StartupContext&) -> core::Task<void> {
               auto& c = core::Container::global();
               auto& links = c.get<library::SongActionsController>().links();
               links.discardEditorDrafts = [](const std::vector<std::string>& ids) {
                 for (const auto& id : ids) editorDrafts().discardEditorDraft(id);
               };
               links.flushEditorDraft = [](std::string id) -> core::Task<bool> {
                 co_return co_await flushEditorDraft(std::move(id)) == DraftFlushOutcome::conflict;
               };
               links.keepPlaybackSettingsInDraft = [](std::string id, std::string json) {
                 return keepPlaybackSettingsInDraft(std::move(id), std::move(json));
               };
               // The band under which the member sees a song: its writers keep a band's song in
               // the member's preferences.
               links.bandIdForSong = [](const std::string& songId) {
                 auto& container = core::Container::global();
                 return library::optionalSongValueWithBandOverride(
                     container.get<library::SongWatchers>(),
                     container.get<library::SongActionsController>().links().signedInAccount(), songId);
               };
               // Fingering choices follow the chords when steps are written into the text.
               links.shiftFingeringAssignments = [](chordpro::DisplaySettings& settings, int steps) {
                 settings = styles::shiftFingeringAssignments(settings, steps);
               };
               // The display-settings rules of the bulk writes (instrument change, layout applied).
               links.withSongInstrument = [](const std::optional<std::string>& stored, const std::string& instrument,
                                             int steps, const std::string& tuningId) -> std::optional<std::string> {
                 return styles::retargetSongDisplaySettings(stored, instrument, steps, tuningId);
               };
               links.applyInstrumentDefaults = [](const chordpro::DisplaySettings& layout, int capo,
                                                  const std::optional<std::string>& stored) {
                 const auto text = stored ? std::optional<std::string_view>(*stored) : std::nullopt;
                 return chordpro::encodeDisplaySettings(styles::applyLayoutToSongSettings(layout, capo, text));
               };
               // Not awaited: the restore runs beside the rest of the start.
               editorDraftMirror().start();
               co_return;
             }});
}

}  // namespace qzv::editor
