// The signed-in member's bands as the library and the song list see them: the band a song counts
// as (`bandIdForSong`), the overlay of the member's band song preferences, the transposition kept
// in the preference of a band song, the member's role, and the band names and managing roles the
// song list shows.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sigc++/connection.h>

#include "library/song_action_seams.h"
#include "library/song_list_seams.h"
#include "setlists/band_setlist_data.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

// A band as the song list shows it: its name and whether the member manages it (owner or admin).
struct ListedBand {
  std::string name;
  bool managed = false;
  bool operator==(const ListedBand&) const = default;
};
// Every band row by id with the user's managing role (none: no managing role of anyone).
std::map<std::string, ListedBand> listedBandsOn(database::Connection& db, const std::optional<std::string>& userId);

class MemberBandSongs final : public library::SongBands, public library::SongListBands {
 public:
  explicit MemberBandSongs(core::Container& container);
  ~MemberBandSongs() override;

  // library::SongBands
  bool inUse() override;
  std::optional<std::string> signedInAccount() override;
  std::map<std::string, std::string> bandOverlay(const std::set<std::string>& songIds) override;
  std::optional<std::string> bandIdForSong(const std::string& songId) override;
  core::Task<void> storeBandSongTranspose(std::string songId, int steps) override;
  core::Task<std::optional<std::string>> roleOfSignedInUser(std::string bandId) override;
  core::Task<void> unpublishFromBand(std::string bandId, std::string songId, std::string trigger) override;
  core::Task<std::optional<std::string>> createBand(std::string name) override;
  core::Task<std::optional<std::string>> bandCopyText(std::string songId) override;
  core::Task<bool> editBandSongPayload(BandCopyChange change, std::string songId) override;
  void publishForSong(std::string songId) override;

  // library::SongListBands; a song's sharing sheet is offered once the screens gave its opener.
  std::optional<std::string> bandName(const std::string& bandId) override;
  bool managesBand(const std::string& bandId) override;
  bool offersSharing() override { return static_cast<bool>(shareSong_); }
  void shareSong(const std::string& songId) override;
  void setSongSharing(std::function<void(const std::string& songId)> open) { shareSong_ = std::move(open); }

 private:
  void followUser();
  core::Container& container_;
  std::optional<std::string> listedFor_;
  bool listing_ = false;
  std::shared_ptr<database::WatchedQuery<std::map<std::string, ListedBand>>> listed_;
  sigc::connection userWatch_;
  std::function<void(const std::string&)> shareSong_;
};

}  // namespace qzv::bands
