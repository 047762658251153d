// The song on screen as the song actions reach it (`library::ShownSongView`): the transposition in
// effect, and a bulk write of display settings drops the open song's pending record.
#pragma once

#include "library/song_action_seams.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

class ShownSongOnScreen : public library::ShownSongView {
 public:
  explicit ShownSongOnScreen(core::Container& container) : container_(container) {}
  library::EffectiveTranspose transposeInEffect() override;
  void clearDisplayOverride() override;

 private:
  core::Container& container_;
};

}  // namespace qzv::song_view
