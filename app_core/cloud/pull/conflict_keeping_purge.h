// The purge of a song that another device deleted, which first keeps a song with unsynced local
// edits here as a new pending song (a conflict copy), so that a deletion elsewhere never drops an
// edit made on this device.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/pull/local_purges.h"

namespace qzv::cloud {

// The local song purge that first keeps a song with unsynced local edits as a new pending song
// (its outbox entry written in the same transaction). `copies` receives (copy id, copy title,
// source title) of each copy made.
class ConflictKeepingSongPurge final : public LocalSongPurge {
 public:
  struct Copy {
    std::string copyId;
    std::string copyTitle;
    std::string sourceTitle;
  };
  // `copyTitle` gives a kept copy's title for its song's title (required).
  ConflictKeepingSongPurge(LocalSongPurge& inner, std::function<std::string(const std::string&)> copyTitle);
  bool hardDeleteSongCascade(database::Connection& db, const std::string& songId) override;
  std::vector<Copy> copies;
  // The table the copies were made in.
  static std::string_view copiesTable();

 private:
  LocalSongPurge& inner_;
  std::function<std::string(const std::string&)> copyTitle_;
};

// "<title> (conflict copy)": the title of a kept copy when nothing better is given.
std::string defaultPurgeCopyTitle(const std::string& title);

}  // namespace qzv::cloud
