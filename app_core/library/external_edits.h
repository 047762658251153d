// Changes of a song's text made outside the editor (applying a transposition, a field write), as
// the editor's undo journal must know them: the pending external edit that the editor matches with
// the text when it arrives; and the patch a field edit makes to a band copy.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json/tolerant_json.h"

namespace qzv::library {

// A song's key, transposition and capo as the edit history keeps them.
struct EditSnapshot {
  std::optional<std::string> key;
  int transposeSteps = 0;
  int capo = 0;
  bool operator==(const EditSnapshot&) const = default;
};

struct PendingExternalEdit {
  std::string textBefore;
  EditSnapshot snapshotBefore;
  std::optional<EditSnapshot> snapshotAfter;
  std::optional<int> historyIndex;  // set by the editor
  std::optional<std::string> textAfter;
  core::Clock::TimePoint expiry{};
};

// The editor's history of one song as the journal sees it; the editor sets it while it keeps one.
struct EditHistoryAccess {
  // The number of entries and the current entry's text, or none without a history for the song.
  std::function<std::optional<int>(const std::string& songId)> size;
  std::function<std::optional<std::string>(const std::string& songId)> currentText;
  std::function<void(const std::string& songId, int index, const EditSnapshot&)> replaceSnapshot;
};

// One pending external edit per song; lives in the state container.
class ExternalEditJournal {
 public:
  // Before the write: replaces any pending edit of the song; it expires in 30 seconds.
  void markExternalEdit(const std::string& songId, std::string textBefore, EditSnapshot snapshotBefore);
  // After the write, on success and failure alike: the edit learns its result and expires in 10
  // seconds; it is dropped when nothing changed or the editor already shows the text.
  void completeExternalEdit(const std::string& songId, std::string textAfter, std::optional<EditSnapshot> snapshotAfter);

  const PendingExternalEdit* pending(const std::string& songId) const;
  // The song's pending edit for the editor to note its history entry in; none without one.
  PendingExternalEdit* live(const std::string& songId);
  // The edit has fully arrived in the editor.
  void forget(const std::string& songId) { pending_.erase(songId); }
  void setHistory(EditHistoryAccess history) { history_ = std::move(history); }
  // Drops the edits whose time is up.
  void dropExpired();

 private:
  std::map<std::string, PendingExternalEdit> pending_;
  EditHistoryAccess history_;
};

// The key the transposition prompt shows: the display key by the steps, and again by the capo
// when `includeCapo` and the capo is above 0; none for a blank key or a result that is empty.
std::optional<std::string> promptResultingKey(const std::optional<std::string>& displayKey, int steps, int capo,
                                              bool includeCapo);

// 0 and the empty text count as no value on both sides.
bool sameFieldValue(const core::Json& a, const core::Json& b);
// The change a song field edit makes to a band copy's fields: empty when the value is the same;
// else the column's new value, and "chordpro_text" with the meta directive set (or removed when
// `removeFromText`) when the text changed.
std::function<core::Json(const core::Json& fields)> bandCopyFieldEdit(std::string directive, std::string column,
                                                                      core::Json value, bool removeFromText,
                                                                      bool placeAtEnd);

}  // namespace qzv::library
