// The voicing lists the song sheet's chord diagrams draw from. A diagram without a shape of its
// own shows a shape of its chord's list on the song's instrument, tuning and capo: the user's
// stored shapes of that chord first (generated ones, favourites first, only when none is stored),
// read from the library without holding up the sheet. One live list of the chord library per
// (capo, chord, instrument, tuning) that the shown sheet looked up, so that a shape saved, deleted
// or marked as favourite shows at once, and equal diagrams elsewhere share the look-up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sigc++/connection.h>

#include "chords/symbol_voicings.h"
#include "song_view/render/sheet_model.h"

namespace qzv::chords {
class ChordLiveQueries;
class ChordVoicingStream;
}  // namespace qzv::chords

namespace qzv::song_view {

class SheetDiagramVoicings {
 public:
  // `queries` gives the library's live chord queries (asked again after the library reopened);
  // `changed` runs when a followed list arrives, changes or fails.
  SheetDiagramVoicings(std::function<chords::ChordLiveQueries&()> queries, std::function<void()> changed);
  ~SheetDiagramVoicings();
  SheetDiagramVoicings(const SheetDiagramVoicings&) = delete;
  SheetDiagramVoicings& operator=(const SheetDiagramVoicings&) = delete;

  // Follows exactly these keys (the sheet's `diagramLookups`); the lists of other keys are let go.
  // True when the lists known now differ from those before (a list that is already known, for
  // instance one another view follows, arrives at once).
  bool follow(const std::vector<chords::ChordVoicingRequest>& keys);
  // The lists known so far; a followed key without an entry is loading.
  const std::map<chords::ChordVoicingRequest, DiagramVoicingList>& lists() const { return lists_; }

 private:
  struct Followed {
    std::shared_ptr<chords::ChordVoicingStream> stream;
    sigc::connection list, failure;
  };
  // The entry of `key` from its stream's state; true when it changed.
  bool read(const chords::ChordVoicingRequest& key);
  void let(Followed& followed);

  std::function<chords::ChordLiveQueries&()> queries_;
  std::function<void()> changed_;
  std::map<chords::ChordVoicingRequest, Followed> followed_;
  // Streams let go by the last `follow`: kept until the next one, since a stream may be telling
  // its watchers when a sheet rebuilt from its news lets it go.
  std::vector<std::shared_ptr<chords::ChordVoicingStream>> retired_;
  std::map<chords::ChordVoicingRequest, DiagramVoicingList> lists_;
};

}  // namespace qzv::song_view
