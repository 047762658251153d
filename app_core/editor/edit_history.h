// The per-song undo history of the song editor: typing is grouped into one entry per pause of
// 420 ms, programmatic edits are recorded at once, at most 80 entries are kept per song, and an
// entry may carry the song's key, transposition and capo when its edit changed them too. Anchors
// (the pending external edits that the song actions record around a change of settings and text)
// let a reload of the song's stored text that such a change caused join the history instead of
// starting a new one.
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
#include "library/external_edits.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

// A song's key, transposition and capo.
using SongSettingSnapshot = library::EditSnapshot;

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

  // The anchors are the journal's pending external edits (a journal of its own without one).
  static std::shared_ptr<EditHistory> create(core::Container& c);
  explicit EditHistory(core::Clock* clock = nullptr, library::ExternalEditJournal* journal = nullptr);
  ~EditHistory() override;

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
  // change is written (the journal's mark and complete).
  library::ExternalEditJournal& anchors() { return *journal_; }
  bool hasActiveAnchor(const std::string& songId) const;

  // The pure steps on one history.
  static void push(SongHistory& history, EditorValue value, std::optional<SongSettingSnapshot> snapshot = {});
  static void replaceCurrentSnapshot(SongHistory& history, const std::optional<SongSettingSnapshot>& snapshot);

 private:
  using Anchor = library::PendingExternalEdit;
  core::Clock& clock() const;
  void notify() { set(state() + 1); }
  void cancelGrouping(const std::string& songId);
  // The song's anchor when it has not expired; an expired one is dropped.
  Anchor* liveAnchor(const std::string& songId);

  core::Clock* clock_;
  std::map<std::string, SongHistory> histories_;
  std::map<std::string, std::unique_ptr<core::Timer>> timers_;
  std::unique_ptr<library::ExternalEditJournal> ownJournal_;
  library::ExternalEditJournal* journal_;
};

EditHistory& editHistory();

}  // namespace qzv::editor
