// The tests' side of the set lists' seams: who writes, what was published to a band, which bands
// recover missing songs, which starts were announced and which set lists were shared, registered
// through the program's own `provide`.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"
#include "setlists/setlist_seams.h"

namespace qzv::setlists::fakes {

struct SetlistFakes : SetlistWriter, BandSongPublishing, MissingBandSongs, SetlistStartAnnouncement, SetlistSharing {
  std::optional<std::string> user;
  bool readOnly = false;
  // "<band>:<song ids, comma-separated>:<reason>" of each publication.
  std::vector<std::string> published;
  std::vector<std::pair<std::string, std::string>> announced;
  std::set<std::string> recovering;      // bands whose copies are being fetched again
  std::set<std::string> bandKeys;        // bands whose key this device holds
  std::vector<std::string> refreshed;    // bands the user asked to fetch again
  bool sharing = false;
  std::vector<std::string> shared;  // the set lists whose sharing sheet was asked for

  std::optional<std::string> signedInUserId() override { return user; }
  bool receiveOnly() override { return readOnly; }
  core::Task<void> publishSongsForBand(std::string band, std::vector<std::string> songs, std::string reason) override {
    std::string ids;
    for (const auto& s : songs) ids += (ids.empty() ? "" : ",") + s;
    published.push_back(band + ":" + ids + ":" + reason);
    co_return;
  }
  bool isRecovering(const std::string& band) override { return recovering.count(band) > 0; }
  bool hasBandKey(const std::string& band) override { return bandKeys.count(band) > 0; }
  core::Task<void> refreshMissingBandSong(std::string band) override {
    refreshed.push_back(std::move(band));
    co_return;
  }
  void announceSetlistStart(const std::string& setlistId, const std::string& songId) override {
    announced.emplace_back(setlistId, songId);
  }

  bool offersSharing() override { return sharing; }
  void shareSetlist(const std::string& setlistId) override { shared.push_back(setlistId); }

  static std::shared_ptr<SetlistFakes> install(core::Seams& seams = core::seams()) {
    auto fakes = std::make_shared<SetlistFakes>();
    seams.provide<SetlistWriter>(fakes);
    seams.provide<BandSongPublishing>(fakes);
    seams.provide<MissingBandSongs>(fakes);
    seams.provide<SetlistStartAnnouncement>(fakes);
    seams.provide<SetlistSharing>(fakes);
    return fakes;
  }
};

}  // namespace qzv::setlists::fakes
