// Whether a band's creation still waits in the outbox, and what the band code asks of the band key
// service (its pending set is `BandKeyProvisionFlags` of band_keys.h): the key of a new band (`provisionOnCreate`), the key
// handed to a new member (`wrapForMember`) and the reaction to a change of a band key row.
#pragma once

#include <string>
#include <string_view>

#include "cloud/backend/realtime_client.h"
#include "core/task.h"
#include "database/library_database.h"

namespace qzv::bands {

// `hasChangeLogRows`: the band's creation still waits in the outbox (an unsynced "insert" of it).
core::Task<bool> hasChangeLogRows(database::LibraryDatabase& database, std::string bandId);

class BandKeyWork {
 public:
  static constexpr std::string_view kSeamName = "bands::BandKeyWork";
  virtual ~BandKeyWork() = default;
  // Mints the band's key, or defers the mint until the band exists on the server; clears the
  // band's provisioning flag once the key is provisioned.
  virtual core::Task<void> provisionOnCreate(std::string bandId) = 0;
  // Hands the band's key to an account whose membership the server lists as active.
  virtual core::Task<void> wrapForMember(std::string bandId, std::string userId) = 0;
  // A change of a band_keys row on the "band_keys:" channel.
  virtual void onBandKeyChange(const cloud::PostgresChange& change) = 0;
};

}  // namespace qzv::bands
