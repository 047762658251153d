// The per-song undo history.
#include "editor/edit_history.h"

#include "chordpro/text_util.h"
#include "core/container.h"

namespace qzv::editor {

// The null clock makes the timers run on core::clock(), and the journal is the container's shared
// one, so an edit opened there by other code is visible to adoptLoadedValue.
std::shared_ptr<EditHistory> EditHistory::create(core::Container& c) {
  return std::make_shared<EditHistory>(nullptr, &c.get<library::ExternalEditJournal>());
}

EditHistory::EditHistory(core::Clock* clock, library::ExternalEditJournal* journal)
    : core::Notifier<int>(0), clock_(clock) {
  // Without a given journal the object owns one, so journal_ is never null and the other methods
  // use it unchecked.
  if (!journal) {
    ownJournal_ = std::make_unique<library::ExternalEditJournal>();
    journal = ownJournal_.get();
  }
  journal_ = journal;
  // The journal completes an edit against this history: the entry the edit created takes the
  // snapshot after, and an edit whose text the history shows already is done.
  library::EditHistoryAccess access;
  // The callbacks capture this, so the destructor has to take them back. A song without entries
  // gives none here, not 0.
  access.size = [this](const std::string& songId) -> std::optional<int> {
    const auto* h = historyOf(songId);
    if (!h || h->entries.empty()) return std::nullopt;
    return static_cast<int>(h->entries.size());
  };
  access.currentText = [this](const std::string& songId) -> std::optional<std::string> {
    const auto* h = historyOf(songId);
    if (!h || h->entries.empty()) return std::nullopt;
    return h->entries[static_cast<std::size_t>(h->index)].value.text;
  };
  // The index may no longer exist once push or adoptLoadedValue has shortened the list, so one out
  // of range changes nothing and raises no revision.
  access.replaceSnapshot = [this](const std::string& songId, int index, const SongSettingSnapshot& snapshot) {
    auto it = histories_.find(songId);
    if (it == histories_.end() || index < 0 || index >= static_cast<int>(it->second.entries.size())) return;
    it->second.entries[static_cast<std::size_t>(index)].snapshot = snapshot;
    notify();
  };
  journal_->setHistory(std::move(access));
}

// A journal that was passed in must outlive this object. An owned one is still alive here, since
// members are destroyed after this body.
EditHistory::~EditHistory() { journal_->setHistory({}); }

core::Clock& EditHistory::clock() const { return clock_ ? *clock_ : core::clock(); }

void EditHistory::cancelGrouping(const std::string& songId) { timers_.erase(songId); }

bool EditHistory::groupingPending(const std::string& songId) const {
  auto it = timers_.find(songId);
  return it != timers_.end() && it->second->active();
}

// Each call replaces the value that waits: changes at 0, 200 and 400 ms give one entry, pushed at
// about 820 ms with the last value.
void EditHistory::scheduleRecord(const std::string& songId, EditorValue value) {
  auto& timer = timers_[songId];
  if (!timer) timer = std::make_unique<core::Timer>();
  timer->start(
      kGrouping,
      [this, songId, value = std::move(value)]() mutable {
        auto v = std::move(value);
        timers_.erase(songId);  // destroys the timer whose callback runs: nothing of it is used after
        pushFor(songId, std::move(v));
      },
      clock());
}

// The waiting typed value is dropped first; otherwise its timer would push the older text on top
// of this newer one.
void EditHistory::recordNow(const std::string& songId, EditorValue value, std::optional<SongSettingSnapshot> snapshot) {
  cancelGrouping(songId);
  pushFor(songId, std::move(value), std::move(snapshot));
}

void EditHistory::pushFor(const std::string& songId, EditorValue value, std::optional<SongSettingSnapshot> snapshot) {
  auto [it, created] = histories_.try_emplace(songId);
  // The first value of a song becomes its only entry. The push below then finds it equal to the
  // current entry and adds nothing, so there is nothing to undo yet.
  if (created || it->second.entries.empty()) {
    it->second.entries = {HistoryEntry{value, snapshot}};
    it->second.index = 0;
  }
  push(it->second, std::move(value), std::move(snapshot));
  notify();
}

// An equal value adds no entry and keeps the redo entries; it only updates the snapshot, and a
// snapshot of none leaves the stored one.
void EditHistory::push(SongHistory& h, EditorValue value, std::optional<SongSettingSnapshot> snapshot) {
  if (!h.entries.empty() && h.entries[static_cast<std::size_t>(h.index)].value == value) {
    replaceCurrentSnapshot(h, snapshot);
    return;
  }
  // A new value cuts off the redo entries: with A, B, C and index 0, pushing D leaves A, D and
  // index 1.
  h.entries.resize(h.entries.empty() ? 0 : static_cast<std::size_t>(h.index) + 1);
  h.entries.push_back({std::move(value), std::move(snapshot)});
  h.index = static_cast<int>(h.entries.size()) - 1;
  // The oldest entry goes first, and the index moves down with it to stay on the same entry: the
  // 81st push gives index 80, then 79 after the erase.
  while (h.entries.size() > kMaxEntries && h.index > 0) {
    h.entries.erase(h.entries.begin());
    --h.index;
  }
}

void EditHistory::replaceCurrentSnapshot(SongHistory& h, const std::optional<SongSettingSnapshot>& snapshot) {
  if (snapshot && !h.entries.empty()) h.entries[static_cast<std::size_t>(h.index)].snapshot = snapshot;
}

EditHistory::Anchor* EditHistory::liveAnchor(const std::string& songId) {
  journal_->dropExpired();
  return journal_->live(songId);
}

bool EditHistory::hasActiveAnchor(const std::string& songId) const {
  const auto* edit = journal_->pending(songId);
  return edit && edit->expiry > core::clock().now();
}

// A waiting typed value is dropped, since the stored text replaces what it was typed on. The
// entries are then searched by text alone, so a caret difference does not count as a new text.
void EditHistory::adoptLoadedValue(const std::string& songId, const EditorValue& value) {
  cancelGrouping(songId);
  Anchor* anchor = liveAnchor(songId);
  auto& h = histories_[songId];
  if (!h.entries.empty()) {
    auto same = std::find_if(h.entries.begin(), h.entries.end(),
                             [&](const HistoryEntry& e) { return e.value.text == value.text; });
    if (same != h.entries.end()) {
      // The text is known already, so only the position moves; later entries stay for redo, and
      // the entry keeps its snapshot.
      h.index = static_cast<int>(same - h.entries.begin());
      same->value = value;
    } else if (!anchor) {
      // Without an anchor nothing links the loaded text to the old entries, so the history starts
      // again and undo cannot cross the load.
      h.entries = {HistoryEntry{value, {}}};
      h.index = 0;
    } else if (anchor->historyIndex && *anchor->historyIndex == h.index &&
               *anchor->historyIndex < static_cast<int>(h.entries.size())) {
      // The anchor's edit already has the current entry, so a further load overwrites it instead
      // of adding a second undo step.
      auto& entry = h.entries[static_cast<std::size_t>(h.index)];
      entry.value = value;
      if (anchor->snapshotAfter) entry.snapshot = anchor->snapshotAfter;
      h.entries.resize(static_cast<std::size_t>(h.index) + 1);
    } else {
      // The current entry gets the settings from before the edit, so that undo finds them beside
      // the old text. The new index is kept in the anchor for the next load.
      replaceCurrentSnapshot(h, anchor->snapshotBefore);
      push(h, value, anchor->snapshotAfter);
      anchor->historyIndex = h.index;
    }
  } else if (!anchor || chordpro::trimView(value.text) == chordpro::trimView(anchor->textBefore)) {
    h.entries = {HistoryEntry{value, {}}};
    h.index = 0;
  } else {
    // With no history yet, the text before the edit is put in as entry 0 with the caret at its
    // end, so the loaded value becomes entry 1 and can be undone.
    const int end = utf16Units(anchor->textBefore);
    h.entries = {HistoryEntry{EditorValue::withCaret(anchor->textBefore, end), anchor->snapshotBefore}};
    h.index = 0;
    push(h, value, anchor->snapshotAfter);
    anchor->historyIndex = h.index;
  }
  // Only now may the edit be forgotten, as the branches above read the anchor; it must not be used
  // after this.
  if (anchor && anchor->textAfter && chordpro::trimView(*anchor->textAfter) == chordpro::trimView(value.text)) {
    journal_->forget(songId);
  }
  notify();
}

// A grouped value still waiting is dropped, not recorded; if it fired after the step, it would cut
// off the redo entries.
std::optional<EditorValue> EditHistory::undoStep(const std::string& songId) {
  cancelGrouping(songId);
  auto it = histories_.find(songId);
  if (it == histories_.end() || it->second.index <= 0) return std::nullopt;
  --it->second.index;
  notify();
  return it->second.entries[static_cast<std::size_t>(it->second.index)].value;
}

std::optional<EditorValue> EditHistory::redoStep(const std::string& songId) {
  cancelGrouping(songId);
  auto it = histories_.find(songId);
  if (it == histories_.end() || it->second.index >= static_cast<int>(it->second.entries.size()) - 1) {
    return std::nullopt;
  }
  ++it->second.index;
  notify();
  return it->second.entries[static_cast<std::size_t>(it->second.index)].value;
}

std::optional<SongSettingSnapshot> EditHistory::currentSnapshot(const std::string& songId) const {
  auto it = histories_.find(songId);
  if (it == histories_.end() || it->second.entries.empty()) return std::nullopt;
  return it->second.entries[static_cast<std::size_t>(it->second.index)].snapshot;
}

bool EditHistory::canUndo(const std::string& songId) const {
  auto it = histories_.find(songId);
  return it != histories_.end() && it->second.index > 0;
}

bool EditHistory::canRedo(const std::string& songId) const {
  auto it = histories_.find(songId);
  // The size is cast to int before the subtraction, so an empty list gives -1 and the answer is
  // false rather than a wrapped huge number.
  return it != histories_.end() && it->second.index < static_cast<int>(it->second.entries.size()) - 1;
}

const SongHistory* EditHistory::historyOf(const std::string& songId) const {
  auto it = histories_.find(songId);
  return it == histories_.end() ? nullptr : &it->second;
}

EditHistory& editHistory() { return core::Container::global().get<EditHistory>(); }

}  // namespace qzv::editor
