// The voicing lists of the sheet's chord diagrams, followed live.
#include "song_view/screen/diagram_voicing_lists.h"

#include <set>

#include "chords/voicing_providers.h"

namespace qzv::song_view {

SheetDiagramVoicings::SheetDiagramVoicings(std::function<chords::ChordLiveQueries&()> queries,
                                           std::function<void()> changed)
    : queries_(std::move(queries)), changed_(std::move(changed)) {}

SheetDiagramVoicings::~SheetDiagramVoicings() {
  for (auto& [key, followed] : followed_) let(followed);
}

void SheetDiagramVoicings::let(Followed& followed) {
  followed.list.disconnect();
  followed.failure.disconnect();
  if (followed.stream) retired_.push_back(std::move(followed.stream));
}

bool SheetDiagramVoicings::read(const chords::ChordVoicingRequest& key) {
  const auto it = followed_.find(key);
  if (it == followed_.end()) return false;
  chords::ChordVoicingStream& stream = *it->second.stream;
  const auto& list = stream.notifier().state();
  std::optional<DiagramVoicingList> next;
  // A list that failed before any arrived shows as failed; a failed refresh keeps the last list.
  if (list) next = DiagramVoicingList{false, *list};
  else if (stream.failed().state()) next = DiagramVoicingList{true, {}};
  const auto current = lists_.find(key);
  if (!next) {
    if (current == lists_.end()) return false;
    lists_.erase(current);
    return true;
  }
  if (current != lists_.end() && current->second == *next) return false;
  lists_.insert_or_assign(key, std::move(*next));
  return true;
}

bool SheetDiagramVoicings::follow(const std::vector<chords::ChordVoicingRequest>& keys) {
  retired_.clear();
  bool changed = false;
  const std::set<chords::ChordVoicingRequest> wanted(keys.begin(), keys.end());
  for (auto it = followed_.begin(); it != followed_.end();) {
    // A list ended by the library's close is asked for again.
    if (wanted.contains(it->first) && !it->second.stream->closed()) {
      ++it;
      continue;
    }
    let(it->second);
    changed = lists_.erase(it->first) > 0 || changed;
    it = followed_.erase(it);
  }
  for (const auto& key : wanted) {
    if (followed_.contains(key)) continue;
    Followed& followed = followed_[key];
    followed.stream = queries_().chordVoicings(key);
    auto tell = [this, key](const auto&) {
      if (read(key)) changed_();
    };
    followed.list = followed.stream->notifier().watch(tell);
    followed.failure = followed.stream->failed().watch(tell);
    changed = read(key) || changed;
  }
  return changed;
}

}  // namespace qzv::song_view
