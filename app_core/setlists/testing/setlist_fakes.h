// The tests' side of the set lists' seams: who writes, what was published to a band and which
// starts were announced, which set lists were shared, registered through the program's own `provide`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"
#include "setlists/setlist_seams.h"

namespace qzv::setlists::fakes {

struct SetlistFakes : SetlistWriter, BandSongPublishing, SetlistStartAnnouncement, SetlistSharing {
  std::optional<std::string> user;
  bool readOnly = false;
  // "<band>:<song ids, comma-separated>:<reason>" of each publication.
  std::vector<std::string> published;
  std::vector<std::pair<std::string, std::string>> announced;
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
  void announceSetlistStart(const std::string& setlistId, const std::string& songId) override {
    announced.emplace_back(setlistId, songId);
  }

  bool offersSharing() override { return sharing; }
  void shareSetlist(const std::string& setlistId) override { shared.push_back(setlistId); }

  static std::shared_ptr<SetlistFakes> install(core::Seams& seams = core::seams()) {
    auto fakes = std::make_shared<SetlistFakes>();
    seams.provide<SetlistWriter>(fakes);
    seams.provide<BandSongPublishing>(fakes);
    seams.provide<SetlistStartAnnouncement>(fakes);
    seams.provide<SetlistSharing>(fakes);
    return fakes;
  }
};

}  // namespace qzv::setlists::fakes
