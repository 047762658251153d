// The sync engine's purge of a song (a record deleted for good on another device) with the song
// storage's own cascade: its tags, set-list entries and sticky notes and their queued changes.
#pragma once

#include <string>

#include "cloud/pull/local_purges.h"
#include "library/song_rows.h"

namespace qzv::library {

class SongStoragePurge final : public cloud::LocalSongPurge {
 public:
  bool hardDeleteSongCascade(database::Connection& db, const std::string& songId) override {
    return SongsDao::hardDeleteSongCascade(db, songId);
  }
};

}  // namespace qzv::library
