// What the band screens show, read from the library.
#include "bands/band_screen_data.h"

#include <algorithm>

#include "bands/band_payload.h"
#include "bands/band_rows.h"
#include "chordpro/text_util.h"
#include "database/writes.h"
#include "library/account_artists.h"

namespace qzv::bands {

namespace {

using database::Where;

// Turns library rows into the values that the band screens draw. Functions ending in On read
// through the given connection; the others work only on their arguments. For the songs pane,
// bandSongsSnapshotOn picks the copies, and bandLibrarySongs later joins them with their opened
// field maps by copy id. For the band page, bandPageSnapshotOn gathers the rows and has
// bandMemberLinesOn name the accounts. The functions that return action and control flags then
// derive them from roles and memberships, without writing anything.
std::string lowered(std::string_view text) { return chordpro::toLowerCase(text); }

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, as substr with npos as its start would throw. For "  Duo " first
  // is 2 and the last kept index 4, so 3 characters remain.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

Where liveRows() { return Where{"\"deleted_at\" IS NULL", {}}; }

}  // namespace

std::vector<BandListEntry> bandListOn(database::Connection& db, const std::optional<std::string>& userId) {
  std::vector<BandListEntry> out;
  // Reads deleted bands as well, because the deleted view of filterBandList draws on the same
  // list.
  for (auto& band : database::select<database::Band>(db)) {
    // The role must be looked up before the next line moves the band away, since it needs band.id.
    auto role = userId ? setlists::myBandRoleOn(db, band.id, userId) : std::nullopt;
    out.push_back({std::move(band), role});
  }
  std::stable_sort(out.begin(), out.end(), [](const BandListEntry& a, const BandListEntry& b) {
    // Deletion state outranks the name: live "alto" and "Zed" come first, then a deleted "Beat".
    if (a.deleted() != b.deleted()) return !a.deleted();
    return lowered(a.band.name) < lowered(b.band.name);
  });
  return out;
}

std::vector<BandListEntry> filterBandList(const std::vector<BandListEntry>& entries, const std::string& search,
                                          bool deletedView) {
  const std::string needle = lowered(trimmed(search));
  std::vector<BandListEntry> out;
  for (const auto& entry : entries)
    if (entry.deleted() == deletedView && (needle.empty() || lowered(entry.band.name).find(needle) != std::string::npos))
      out.push_back(entry);
  return out;
}

std::vector<database::BandSong> keepLatestBandCopies(const std::vector<database::BandSong>& copies,
                                                     const std::string& bandId) {
  std::vector<database::BandSong> kept;
  std::map<std::string, std::size_t> bySong;
  for (const auto& copy : copies) {
    if (copy.bandId != bandId) continue;
    // kept.size() is the index the copy will get if its song is new; for a known song emplace
    // changes nothing and `it` leads to the kept one. With copies A, B and a newer A, the third
    // replaces index 0 and the order stays A, B.
    const auto [it, fresh] = bySong.emplace(copy.songId, kept.size());
    if (fresh) {
      kept.push_back(copy);
    } else if (copy.updatedAt.microsSinceEpoch() > kept[it->second].updatedAt.microsSinceEpoch()) {
      kept[it->second] = copy;
    }
  }
  return kept;
}

bool compareSongTitles(const database::Song& a, const database::Song& b) { return lowered(a.title) < lowered(b.title); }

BandSongsSnapshot bandSongsSnapshotOn(database::Connection& db, const std::string& bandId,
                                      const std::optional<std::string>& userId) {
  BandSongsSnapshot out;
  // Reading by rowid fixes the first-met order, and lets the earliest row win when two copies of a
  // song have equal times.
  out.copies = keepLatestBandCopies(
      database::select<database::BandSong>(db, Where::equals("band_id", bandId) && liveRows(), "rowid"), bandId);
  std::vector<database::SqlValue> ids;
  for (const auto& copy : out.copies) ids.emplace_back(copy.songId);
  // A song with no library row at all lands in neither set, which tells it apart from a live or
  // trashed one.
  for (const auto& song : database::select<database::Song>(db, Where::in("id", std::move(ids))))
    (song.deletedAt ? out.trashedSongIds : out.liveSongIds).insert(song.id);
  out.role = userId ? setlists::myBandRoleOn(db, bandId, userId) : std::nullopt;
  return out;
}

std::vector<database::Song> bandLibrarySongs(const std::vector<database::BandSong>& copies,
                                        const OpenedCopies& opened) {
  std::vector<database::Song> songs;
  for (const auto& copy : copies) {
    const auto it = opened.find(copy.id);
    // A copy counts as not opened both when it has no entry and when its entry is not a JSON
    // object.
    if (it == opened.end() || !it->second.is_object()) continue;
    songs.push_back(songRowFromBandPayload(copy.songId, it->second, copy.updatedAt));
  }
  std::stable_sort(songs.begin(), songs.end(), compareSongTitles);
  return songs;
}

// Only live copies block a song, so one whose band copy was soft-deleted is offered again.
std::vector<database::Song> relinkCandidatesOn(database::Connection& db, const std::string& bandId) {
  std::set<std::string> inBand;
  for (const auto& copy : database::select<database::BandSong>(db, Where::equals("band_id", bandId) && liveRows()))
    inBand.insert(copy.songId);
  std::vector<database::Song> out;
  for (auto& song : database::select<database::Song>(db, liveRows()))
    if (!inBand.contains(song.id)) out.push_back(std::move(song));
  std::stable_sort(out.begin(), out.end(), compareSongTitles);
  return out;
}

// ---- the band page

std::optional<BandPageSnapshot> bandPageSnapshotOn(database::Connection& db, const std::string& bandId,
                                                   const std::optional<std::string>& userId) {
  auto band = setlists::bandRowByIdOn(db, bandId);
  if (!band || band->deletedAt) return std::nullopt;
  // The initialisers follow the field order of BandPageSnapshot. The members start empty because
  // their lines are built from the fields just filled; `band` is moved from here, so later code
  // must use out.band.
  BandPageSnapshot out{std::move(*band), setlists::myBandRoleOn(db, bandId, userId), bandLineUpOn(db, bandId),
                       activeBandMembershipsOn(db, bandId), {}};
  out.members = bandMemberLinesOn(db, out.band, out.lineUp, out.memberships);
  return out;
}

std::vector<BandMemberLine> bandMemberLinesOn(database::Connection& db, const database::Band& band,
                                              const std::vector<database::BandMember>& lineUp,
                                              const std::vector<database::BandAccountMembership>& memberships) {
  // The first non-blank line-up name wins, so with the line-up in position order an account with
  // several entries takes the name of the foremost. Entries without an account never match.
  const auto nameOf = [&](const std::string& userId) -> std::string {
    for (const auto& entry : lineUp)
      if (entry.userId == userId && !trimmed(entry.name).empty()) return entry.name;
    if (auto artist = library::artistForUserOn(db, userId)) return artist->name;
    return {};
  };
  std::vector<BandMemberLine> out;
  const bool ownerListed = band.ownerId && std::any_of(memberships.begin(), memberships.end(), [&](const auto& m) {
                             return m.userId == *band.ownerId;
                           });
  if (band.ownerId && !band.ownerId->empty() && !ownerListed) {
    // This membership exists only in memory; its id stays unset, so it must not be used to address
    // a row.
    database::BandAccountMembership owner;
    owner.bandId = band.id;
    owner.userId = *band.ownerId;
    owner.role = "owner";
    owner.status = "active";
    // The name is looked up through band.ownerId because owner has already been moved from when
    // nameOf runs.
    out.push_back({std::move(owner), nameOf(*band.ownerId)});
  }
  for (const auto& m : memberships) out.push_back({m, nameOf(m.userId)});
  return out;
}

// The result points into `memberships`, so it is valid only while that vector lives and is not
// changed.
const database::BandAccountMembership* membershipOfEntry(const database::BandMember& entry,
                                                         const std::vector<database::BandAccountMembership>& memberships) {
  if (!entry.userId) return nullptr;
  for (const auto& m : memberships)
    if (m.userId == *entry.userId) return &m;
  return nullptr;
}

LineUpEntryActions lineUpEntryActions(const database::BandMember& entry,
                                      const database::BandAccountMembership* membership, const BandAccess& access,
                                      const std::optional<std::string>& userId) {
  LineUpEntryActions a;
  // Both ids must be present; comparing the optionals directly would make an entry without an
  // account the viewer's own while signed out.
  a.isMe = entry.userId && userId && *entry.userId == *userId;
  // An active membership's role takes precedence over the account role stored in the entry, which
  // serves only when there is no membership.
  const std::string accountRole = lowered(membership ? membership->role : entry.accountRole.value_or(""));
  a.isOwner = accountRole == "owner" || lowered(entry.role.value_or("")) == "owner";
  const bool manage = access.canManage();
  // Reordering alone follows the receive-only lock here: a receive-only admin gets edit true and
  // reorder false.
  a.reorder = access.canEdit();
  a.edit = manage;
  // An entry with a membership goes through removeAccount instead, so the two are never offered
  // together.
  a.deleteEntry = manage && !membership && !a.isOwner;
  const auto memberRole = membership ? setlists::bandRoleFromName(membership->role) : std::nullopt;
  a.removeAccount = membership && manage && !a.isMe && memberRole.value_or(setlists::BandRole::viewer) != setlists::BandRole::owner;
  // Needs no managing role, only an account other than the viewer's behind the entry.
  a.safetyMenu = entry.userId.has_value() && !a.isMe;
  return a;
}

MembershipControlRules membershipControlRules(const std::string& membershipRole,
                                              std::optional<setlists::BandRole> viewerRole, bool isSelf, bool stacked) {
  using setlists::BandRole;
  MembershipControlRules r;
  r.memberRole = setlists::bandRoleFromName(membershipRole).value_or(BandRole::viewer);
  const bool memberIsOwner = r.memberRole == BandRole::owner;
  // An empty viewerRole equals no role, so a viewer without one gets neither control.
  r.canChangeRole = viewerRole == BandRole::owner && !isSelf && !memberIsOwner;
  // Admins may remove members, other admins included, although they cannot change roles.
  r.canRemove = !stacked && (viewerRole == BandRole::owner || viewerRole == BandRole::admin) && !isSelf && !memberIsOwner;
  return r;
}

BandActionsShown bandActionsShown(std::optional<setlists::BandRole> role, bool leadsLive, bool participatesLive) {
  using setlists::BandRole;
  BandActionsShown s;
  const bool manage = role == BandRole::owner || role == BandRole::admin;
  s.addMember = manage;
  s.inviteCode = manage;
  // Testing `role` first guards the dereference and denies leaving to a viewer without a role. An
  // owner is never offered leave, only deleteBand, which leadsLive does not block.
  s.leave = role && *role != BandRole::owner && !leadsLive && !participatesLive;
  s.deleteBand = role == BandRole::owner && !participatesLive;
  return s;
}

}  // namespace qzv::bands
