// The copies of library songs that the user has published to bands, as deleting songs asks about
// them: which exist, which the user may take back, and how the question names their bands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"

namespace qzv::library {

struct PublishedCopy {
  std::string bandId;
  std::string bandName;
  std::string songId;
  bool operator==(const PublishedCopy&) const = default;
};

// The answer of the band-copies question.
enum class BandCopyDeleteChoice { cancel, keep, remove };

// The live band copies of these songs in live bands; no query for no ids.
core::Task<std::vector<PublishedCopy>> publishedCopiesOfSongs(database::LibraryDatabase& database,
                                                              std::vector<std::string> songIds);

// The user's role in a band ("owner", "admin", "member", "viewer"), or none.
using BandRoleLookup = std::function<core::Task<std::optional<std::string>>(std::string bandId)>;
// The copies in bands where the user is owner or admin (the role asked once per band).
core::Task<std::vector<PublishedCopy>> unpublishableBandCopies(std::vector<PublishedCopy> copies,
                                                               BandRoleLookup roleOf);

// The band names without repeats, sorted, joined with ", ".
std::string bandListText(const std::vector<PublishedCopy>& copies);
// The number of different songs among the copies.
int distinctSongCount(const std::vector<PublishedCopy>& copies);

}  // namespace qzv::library
