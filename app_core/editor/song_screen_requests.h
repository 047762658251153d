// What the song screen publishes for the rest of the program and what it answers from outside:
// the text it shows with the song's id, the request to open the editor on the song on screen (the
// set-list screen's "edit song"), and the rule that keeps a band's song read-only for those who may
// not change it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/container.h"
#include "core/notifier.h"

namespace qzv::editor {

struct ShownSongTextValue {
  std::string songId;
  std::string text;
  bool operator==(const ShownSongTextValue&) const = default;
};

// The song on screen and the text the screen handled last; none without either.
class ShownSongText : public core::Notifier<std::optional<ShownSongTextValue>> {
 public:
  ShownSongText() : core::Notifier<std::optional<ShownSongTextValue>>(std::nullopt) {}
  static std::shared_ptr<ShownSongText> create(core::Container&) { return std::make_shared<ShownSongText>(); }
};

// Set by a screen that wants the song on screen edited; the song screen consumes it after a frame.
using EditSongRequest = core::FlagHolder<struct EditSongRequestTag, false>;

// What the band-song lock needs of the bands: the band whose copy a song is (none: not a band's
// copy), and the signed-in user's role in a band ("owner", "admin", "member", "viewer"; none: no
// role). Bands install them; without bands no song is a band's copy.
struct BandSongLockLinks {
  std::function<std::optional<std::string>(const std::string& songId)> bandOfSong;
  std::function<std::optional<std::string>(const std::string& bandId)> myBandRole;
  static std::shared_ptr<BandSongLockLinks> create(core::Container&) { return std::make_shared<BandSongLockLinks>(); }
};

// A band's copy is read-only unless the user owns or administers the band; having no role locks it.
inline bool isBandSongLocked(const std::optional<std::string>& editorSongId, const BandSongLockLinks& links) {
  if (!editorSongId || !links.bandOfSong) return false;
  const auto band = links.bandOfSong(*editorSongId);
  if (!band) return false;
  const auto role = links.myBandRole ? links.myBandRole(*band) : std::nullopt;
  return !role || (*role != "owner" && *role != "admin");
}

}  // namespace qzv::editor
