// What the band code needs of the band copies' service (their keys, decryption and publishes): the
// opened fields of a band's copies, whether a song's publish is still owed to a band, and the retry
// of the owed publishes. The band copies' service implements it; the composition root registers it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "database/rows.h"

namespace qzv::bands {

// Copy id to the copy's opened field map.
using OpenedCopies = std::map<std::string, core::Json>;

class BandCopyAccess {
 public:
  static constexpr std::string_view kSeamName = "bands::BandCopyAccess";
  virtual ~BandCopyAccess() = default;
  // Copy id to the copy's decrypted field map, for the copies that open; a copy left out did not.
  virtual core::Task<OpenedCopies> openBandCopies(std::string bandId,
                                                                          std::vector<database::BandSong> copies) = 0;
  // A publish of the song to some band is deferred (its local edit is still on its way there).
  virtual core::Task<bool> hasDeferredPublish(std::string songId) = 0;
  // `retryDeferredPublishes`: the owed publishes sent again; the number attempted.
  virtual core::Task<int> retryDeferredPublishes() = 0;
  // Takes a published copy back from its band.
  virtual core::Task<void> unpublishFromBand(std::string bandId, std::string songId, std::string trigger) = 0;
};

}  // namespace qzv::bands
