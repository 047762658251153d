// Band stand-ins for tests that run the song screen without the bands room.
#pragma once

#include <optional>
#include <string>

#include "editor/song_screen_requests.h"

namespace qzv::testing {

// No song is a band's copy and the user has no band role.
class NoBandCopies : public editor::BandCopies {
 public:
  std::optional<std::string> bandOfSong(const std::string&) override { return std::nullopt; }
  std::optional<std::string> myBandRole(const std::string&) override { return std::nullopt; }
};

}  // namespace qzv::testing
