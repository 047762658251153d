// The song list's parts that the shell gives it (registered by the composition root): the
// unsaved-edits dot and its row's save over the editor's drafts, and the header's set-list chip
// over the set-list run.
#pragma once

#include <memory>

#include "library/song_list_seams.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

std::shared_ptr<library::SongListEdits> songListEditsPart(core::Container& services);
std::shared_ptr<library::SongListSetlists> songListSetlistsPart(core::Container& services);

}  // namespace qzv::shell
