// The per-song undo history of the song editor: typing is grouped into one entry per pause of
// 420 ms, programmatic edits are recorded at once, at most 80 entries are kept per song, and an
// entry may carry the song's key, transposition and capo when its edit changed them too. Anchors
// let a reload of the song's stored text that a settings change caused join the history instead
// of starting a new one.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/notifier.h"
#include "editor/editor_value.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

struct SongSettingSnapshot {
  std::optional<std::string> key;
  int transposeSteps = 0;
  int capo = 0;
  bool operator==(const SongSettingSnapshot&) const = default;
};

struct HistoryEntry {
  EditorValue value;
  std::optional<SongSettingSnapshot> snapshot;
  bool operator==(const HistoryEntry&) const = default;
};

struct SongHistory {
  std::vector<HistoryEntry> entries;
  int index = 0;
};

// The state is a revision counter, raised at every change, so that undo and redo controls update.
class EditHistory : public core::Notifier<int> {
 public:
  static constexpr std::size_t kMaxEntries = 80;
  static constexpr std::chrono::milliseconds kGrouping{420};
  static constexpr std::chrono::seconds kAnchorOpen{30};
  static constexpr std::chrono::seconds kAnchorDone{10};

  static std::shared_ptr<EditHistory> create(core::Container&) { return std::make_shared<EditHistory>(); }
  explicit EditHistory(core::Clock* clock = nullptr);

  // Restarts the song's grouping timer; when it fires, `value` is pushed.
  void scheduleRecord(const std::string& songId, EditorValue value);
  void recordNow(const std::string& songId, EditorValue value, std::optional<SongSettingSnapshot> snapshot = {});
  void pushFor(const std::string& songId, EditorValue value, std::optional<SongSettingSnapshot> snapshot = {});
  // Aligns the history with a value that came from the stored row.
  void adoptLoadedValue(const std::string& songId, const EditorValue& value);

  std::optional<EditorValue> undoStep(const std::string& songId);
  std::optional<EditorValue> redoStep(const std::string& songId);
  std::optional<SongSettingSnapshot> currentSnapshot(const std::string& songId) const;
  bool canUndo(const std::string& songId) const;
  bool canRedo(const std::string& songId) const;
  const SongHistory* historyOf(const std::string& songId) const;
  bool groupingPending(const std::string& songId) const;

  // Anchors: opened by code that changes song settings and text together, completed when the
  // change is written.
  void openAnchor(const std::string& songId, std::string textBefore, std::optional<SongSettingSnapshot> before);
  void completeAnchor(const std::string& songId, std::string textAfter, std::optional<SongSettingSnapshot> after);
  bool hasActiveAnchor(const std::string& songId) const;

  // The pure steps on one history.
  static void push(SongHistory& history, EditorValue value, std::optional<SongSettingSnapshot> snapshot = {});
  static void replaceCurrentSnapshot(SongHistory& history, const std::optional<SongSettingSnapshot>& snapshot);

 private:
  struct Anchor {
    std::string textBefore;
    std::optional<SongSettingSnapshot> snapshotBefore;
    std::optional<std::string> textAfter;
    std::optional<SongSettingSnapshot> snapshotAfter;
    std::optional<int> entryIndex;
    core::Clock::TimePoint expiry;
  };
  core::Clock& clock() const;
  void notify() { set(state() + 1); }
  void cancelGrouping(const std::string& songId);
  // The song's anchor when it has not expired; an expired one is dropped.
  Anchor* liveAnchor(const std::string& songId);

  core::Clock* clock_;
  std::map<std::string, SongHistory> histories_;
  std::map<std::string, std::unique_ptr<core::Timer>> timers_;
  std::map<std::string, Anchor> anchors_;
};

EditHistory& editHistory();

}  // namespace qzv::editor
