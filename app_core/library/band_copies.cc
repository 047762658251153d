// Published band copies of library songs.
#include "library/band_copies.h"

#include <map>
#include <set>

#include "database/writes.h"

namespace qzv::library {

using database::Connection;
using database::SqlValue;
using database::Where;

// Copies whose band is deleted drop out through the inner join, and so do copies deleted
// themselves.
core::Task<std::vector<PublishedCopy>> publishedCopiesOfSongs(database::LibraryDatabase& database,
                                                              std::vector<std::string> songIds) {
  if (songIds.empty()) co_return std::vector<PublishedCopy>{};
  co_return co_await database.run([songIds](Connection& db) {
    // bs."song_id" IN (...): the ids are not empty here.
    const Where in = Where::in("song_id", std::vector<SqlValue>(songIds.begin(), songIds.end()));
    std::vector<PublishedCopy> copies;
    // The condition text begins with the quoted column, so the "bs." that ends this literal
    // qualifies it. The ids travel as bound arguments, not as SQL text.
    for (const auto& row : db.query("SELECT bs.band_id, b.name, bs.song_id FROM band_songs bs JOIN bands b ON b.id = "
                                    "bs.band_id AND b.deleted_at IS NULL WHERE bs.deleted_at IS NULL AND bs." +
                                        in.sql,
                                    in.args)) {
      // Read by position, so these indexes must follow the order of the SELECT: band id, band
      // name, song id.
      const auto& e = row.entries();
      copies.push_back({e[0].second.text(), e[1].second.text(), e[2].second.text()});
    }
    return copies;
  });
}

// Keeps the order of the input. Three copies in two bands call roleOf twice.
core::Task<std::vector<PublishedCopy>> unpublishableBandCopies(std::vector<PublishedCopy> copies,
                                                               BandRoleLookup roleOf) {
  std::vector<PublishedCopy> kept;
  std::map<std::string, std::optional<std::string>> roles;
  for (auto& copy : copies) {
    auto it = roles.find(copy.bandId);
    // A missing role is stored too, so a band without one is not asked about again.
    if (it == roles.end()) it = roles.emplace(copy.bandId, co_await roleOf(copy.bandId)).first;
    // An empty optional equals neither string, so copies in a band with no known role are left
    // out.
    if (it->second == "owner" || it->second == "admin") kept.push_back(std::move(copy));
  }
  co_return kept;
}

// Repeats are judged by name, not by band id: two bands that share a name show once.
std::string bandListText(const std::vector<PublishedCopy>& copies) {
  std::set<std::string> names;
  for (const auto& copy : copies) names.insert(copy.bandName);
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A song published to two bands counts once.
int distinctSongCount(const std::vector<PublishedCopy>& copies) {
  std::set<std::string> songs;
  for (const auto& copy : copies) songs.insert(copy.songId);
  return static_cast<int>(songs.size());
}

}  // namespace qzv::library
