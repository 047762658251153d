// The three switches of a shape's favourite mark.
#include "chords/favourite_toggles.h"

#include "diagnostics/log.h"

namespace qzv::chords {

// Parameters are taken by value so that the coroutine keeps its own copies while suspended. The
// flag is the caller's snapshot: two calls with the same voicing write the same value twice.
core::Task<void> toggleFavoriteFromDisplayOptions(ChordsDao dao, ChordVoicing voicing) {
  co_await dao.setFingeringFavorite(voicing.id, !voicing.isFavorite);
}

core::Task<void> toggleFingeringFavorite(ChordsDao dao, ChordVoicing voicing) {
  try {
    // Awaited inside the try, so that a failure of the write reaches the handler.
    co_await dao.setFingeringFavorite(voicing.id, !voicing.isFavorite);
  } catch (const std::exception&) {
    diagnostics::logToChannel("chord", "toggle favorite failed", std::current_exception(),
                              {{"fingering_id", voicing.id}});
  }
}

core::Task<void> toggleFingeringFavoriteFromList(ChordsDao dao, ChordVoicing voicing) {
  co_await toggleFingeringFavorite(std::move(dao), std::move(voicing));
}

}  // namespace qzv::chords
