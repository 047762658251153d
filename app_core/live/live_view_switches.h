// The view state a follower sets as the leader's screen says, shared with the rest of the
// program: a set-list entry resolved to its song and selected, and a set list the leader names
// fetched when this device does not have it yet.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::live {

// The song of the set-list entry, none when the library has no such entry.
core::Task<std::optional<std::string>> setlistEntrySongId(database::LibraryDatabase& database, std::string entryId);
// Selects the entry's song when it has one and another song is selected. An entry the library
// does not hold yet (the leader added it a moment ago) is looked up again after a pull of the band
// (awaited); `stillCurrent` is asked before the selection.
core::Task<void> selectSetlistEntrySong(core::Container& container, std::string bandId, std::string entryId,
                                        std::function<bool()> stillCurrent = {});
// When the library has no live set list of that id, a pull of the band is asked for (awaited).
// `stillCurrent` is asked after the read.
core::Task<void> ensureSetlistLocal(core::Container& container, std::string bandId, std::string setlistId,
                                    std::function<bool()> stillCurrent = {});

}  // namespace qzv::live
