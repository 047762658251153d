// The editor's start-up step: once the home screen stands, the draft mirror starts (restoring the
// drafts a crash left behind). The editor's drafts and the display-settings rules of the styles
// are what the song actions reach through their seams (`library::SongDraftStore`,
// `library::SongDisplayRules`); the composition root registers these two.
#pragma once

#include "core/lifecycle_steps.h"
#include "library/song_action_seams.h"

namespace qzv::editor {

void registerStartupSteps(core::StartupSteps& steps);

class EditorSongDrafts : public library::SongDraftStore {
 public:
  void discardDrafts(const std::vector<std::string>& songIds) override;
  core::Task<bool> flushDraft(std::string songId) override;
  core::Task<bool> keepPlaybackSettingsInDraft(std::string songId, std::string json) override;
};

// Fingering choices follow the chords when steps are written into the text; the bulk writes
// (instrument change, layout applied) follow the styles' rules.
class StyleDisplayRules : public library::SongDisplayRules {
 public:
  void shiftFingeringAssignments(chordpro::DisplaySettings& settings, int steps) override;
  std::optional<std::string> withSongInstrument(const std::optional<std::string>& stored, const std::string& instrument,
                                                int steps, const std::string& tuningId) override;
  std::string applyInstrumentDefaults(const chordpro::DisplaySettings& layout, int capo,
                                      const std::optional<std::string>& stored) override;
};

}  // namespace qzv::editor
