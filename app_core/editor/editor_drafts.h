// Editor drafts: the unsaved editor state of each song (its ChordPro text and its display and
// playback settings, each as a pending value and the value last persisted), in one map keyed by
// song id, so that unsaved work survives switching songs and is found by the quit guard, the
// session-end save, the sync push and the draft flush.
//
// Drafts are immutable and shared: the map holds pointers, and every change publishes a new map
// that shares the drafts it did not change, so a keystroke copies one draft and the map's pointers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

using Text = std::optional<std::string>;

class EditorDraft {
 public:
  explicit EditorDraft(std::string songId, Text pendingChordPro = {}, Text lastPersistedChordPro = {},
                       Text pendingDisplaySettings = {}, Text lastPersistedDisplaySettings = {},
                       Text pendingPlaybackSettings = {}, Text lastPersistedPlaybackSettings = {});

  const std::string& songId() const { return songId_; }
  const Text& pendingChordPro() const { return pendingChordPro_; }
  const Text& lastPersistedChordPro() const { return lastPersistedChordPro_; }
  const Text& pendingDisplaySettings() const { return pendingDisplaySettings_; }
  const Text& lastPersistedDisplaySettings() const { return lastPersistedDisplaySettings_; }
  const Text& pendingPlaybackSettings() const { return pendingPlaybackSettings_; }
  const Text& lastPersistedPlaybackSettings() const { return lastPersistedPlaybackSettings_; }

  // A pending value is present and differs from the last persisted one (worked out once).
  bool isChordProDirty() const { return chordProDirty_; }
  bool isDisplaySettingsDirty() const { return displayDirty_; }
  bool isPlaybackSettingsDirty() const { return playbackDirty_; }
  bool hasPendingChanges() const { return chordProDirty_ || displayDirty_ || playbackDirty_; }

  // Replaces the values that are given; an absent argument keeps the value.
  struct Changes {
    Text pendingChordPro, lastPersistedChordPro, pendingDisplaySettings, lastPersistedDisplaySettings,
        pendingPlaybackSettings, lastPersistedPlaybackSettings;
  };
  EditorDraft copyWith(const Changes& changes) const;

  // The mirror file's object: the seven values (null for none) and "savedAt".
  core::Json toJson(const std::string& savedAt) const;
  // "songId" must be a string, the other six strings or null; throws std::invalid_argument
  // otherwise. "savedAt" is not read.
  static EditorDraft fromJson(const core::Json& json);

  bool operator==(const EditorDraft& o) const;

 private:
  std::string songId_;
  Text pendingChordPro_, lastPersistedChordPro_, pendingDisplaySettings_, lastPersistedDisplaySettings_,
      pendingPlaybackSettings_, lastPersistedPlaybackSettings_;
  bool chordProDirty_ = false;
  bool displayDirty_ = false;
  bool playbackDirty_ = false;
};

using DraftPtr = std::shared_ptr<const EditorDraft>;
using DraftMap = std::map<std::string, DraftPtr>;

// `editorDrafts`: song id to draft. Its watchers get every new map; `dirtyDraftIds` follows it.
class EditorDrafts : public core::Notifier<DraftMap> {
 public:
  static std::shared_ptr<EditorDrafts> create(core::Container&) { return std::make_shared<EditorDrafts>(); }
  EditorDrafts();

  // The ids of the songs whose draft has pending changes; a new set only when it changes.
  const core::Notifier<std::set<std::string>>& dirtyDraftIds() const { return dirty_; }
  core::Notifier<std::set<std::string>>& dirtyDraftIds() { return dirty_; }  // to watch it
  std::vector<std::string> dirtyIds() const;

  // The song's draft, or none.
  DraftPtr find(const std::string& songId) const;
  // The song's draft, or an empty one with only its id.
  EditorDraft editorDraftFor(const std::string& songId) const;
  // Stores the draft (removes its entry when nothing is pending) and publishes the new map.
  void putEditorDraft(EditorDraft draft);
  void recordPendingChordPro(Text lastPersisted, const std::string& songId, std::string pending);
  void setDraftDisplaySettings(Text pending, Text lastPersisted, const std::string& songId);
  void setDraftPlaybackSettings(Text pending, Text lastPersisted, const std::string& songId);
  // After a save: for each kind given, the saved value becomes the last persisted one, and the
  // pending one too when it was none or equal; a pending value that differs stays (typed on).
  void markPendingEditSaved(const std::string& songId, Text savedChordPro, Text savedDisplay = {},
                            Text savedPlayback = {});
  void discardEditorDraft(const std::string& songId);
  void clearAllEditorDrafts();
  // Adds each restored draft that is dirty and whose song has none yet (memory wins); publishes
  // only when the map grew. Gives how many were added.
  int addRestoredDrafts(const std::vector<EditorDraft>& drafts);

 private:
  void publish(DraftMap next);
  core::Notifier<std::set<std::string>> dirty_;
};

EditorDrafts& editorDrafts();

// The song id percent-encoded as a URI component, followed by ".json".
std::string draftFileName(const std::string& songId);

}  // namespace qzv::editor
