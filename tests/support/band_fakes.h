// Band stand-ins for tests that run the song screen without the bands room.
#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "editor/song_screen_requests.h"

namespace qzv::testing {

// No song is a band's copy and the user has no band role.
class NoBandCopies : public editor::BandCopies {
 public:
  std::optional<std::string> bandOfSong(const std::string&) override { return std::nullopt; }
  std::optional<std::string> myBandRole(const std::string&) override { return std::nullopt; }
  sigc::connection watchChanges(std::function<void()>) override { return {}; }
};

// The given songs are copies of one band, "band", where the user's role is `role` (none until
// set: the roles not loaded yet); `setRole` tells the watchers, as the library's answer does.
class OneBandsCopies : public editor::BandCopies {
 public:
  explicit OneBandsCopies(std::set<std::string> songs, std::optional<std::string> role = std::nullopt)
      : songs_(std::move(songs)), role_(std::move(role)) {}
  std::optional<std::string> bandOfSong(const std::string& id) override {
    return songs_.count(id) ? std::optional<std::string>("band") : std::nullopt;
  }
  std::optional<std::string> myBandRole(const std::string&) override { return role_; }
  sigc::connection watchChanges(std::function<void()> changed) override { return changed_.connect(std::move(changed)); }
  void setRole(std::optional<std::string> role) {
    role_ = std::move(role);
    changed_.emit();
  }

 private:
  std::set<std::string> songs_;
  std::optional<std::string> role_;
  sigc::signal<void()> changed_;
};

}  // namespace qzv::testing
