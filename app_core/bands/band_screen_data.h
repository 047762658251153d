// What the band screens show, read from the library: the band list with the viewer's role in each
// band, the band songs of one band (the newest copy of each song, with what the library holds of
// it), the songs a band copy may be relinked to, and the order of band songs by title.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bands/band_copy_access.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "setlists/band_setlist_data.h"

namespace qzv::bands {

// One row of the band list: the band and the viewer's role in it (none: no role, or signed out).
struct BandListEntry {
  database::Band band;
  std::optional<setlists::BandRole> role;
  bool deleted() const { return band.deletedAt.has_value(); }
  bool operator==(const BandListEntry&) const = default;
};

// Every band: the live ones by lower-cased name, then the deleted ones by lower-cased name.
std::vector<BandListEntry> bandListOn(database::Connection& db, const std::optional<std::string>& userId);
// `filteredBands`: the deleted bands in the deleted-bands view, else the live ones, whose name
// contains the trimmed search text, letter case ignored (all of them for a blank text), in their
// order.
std::vector<BandListEntry> filterBandList(const std::vector<BandListEntry>& entries, const std::string& search,
                                          bool deletedView = false);

// `keepLatestBandCopies`: the copies of `bandId`, one per song id: the one with the latest
// updated time (a later copy replaces a kept one only when strictly later), in the order their
// song ids were first met.
std::vector<database::BandSong> keepLatestBandCopies(const std::vector<database::BandSong>& copies,
                                                     const std::string& bandId);

// `compareSongTitles`: the titles compared lower-cased.
bool compareSongTitles(const database::Song& a, const database::Song& b);

// What the band songs pane of one band reads of the library at once.
struct BandSongsSnapshot {
  std::vector<database::BandSong> copies;  // the band's live copies, newest per song
  std::set<std::string> liveSongIds;       // of the copies' songs: those the library holds live
  std::set<std::string> trashedSongIds;    // of the copies' songs: those in the library's trash
  std::optional<setlists::BandRole> role;
  bool operator==(const BandSongsSnapshot&) const = default;
};
BandSongsSnapshot bandSongsSnapshotOn(database::Connection& db, const std::string& bandId,
                                      const std::optional<std::string>& userId);

// `bandLibrarySongs`: the songs the opened copies show (a copy that did not open is left out), sorted
// with `compareSongTitles`. `opened` maps a copy id to its field map.
std::vector<database::Song> bandLibrarySongs(const std::vector<database::BandSong>& copies,
                                        const OpenedCopies& opened);

// The songs a band copy of `bandId` may be pointed at: the library's live songs except those that
// already have a live copy in the band, by lower-cased title.
std::vector<database::Song> relinkCandidatesOn(database::Connection& db, const std::string& bandId);

// ---- the band page

// `BandAccess`: what the viewer may do in one band: the receive-only lock (off until the sync
// settings are loaded) and the viewer's role (none while signed out or without one).
struct BandAccess {
  bool receiveOnly = false;
  std::optional<setlists::BandRole> role;
  // `canManage`: owner or admin. `canEdit`: managing, and the library is not receive-only.
  bool canManage() const { return role == setlists::BandRole::owner || role == setlists::BandRole::admin; }
  bool canEdit() const { return canManage() && !receiveOnly; }
  bool operator==(const BandAccess&) const = default;
};

// One account of the band's members section: its membership and the name that stands for it (the
// account's line-up entry, else its artists row; empty when the library knows none). The owner who
// holds the band through owner_id alone is listed with a membership of role "owner" and no id.
struct BandMemberLine {
  database::BandAccountMembership membership;
  std::string name;
  bool operator==(const BandMemberLine&) const = default;
};

// What the band page reads of the library at once: the band, the viewer's role, its live line-up
// (by position, then name), its active account memberships and the members section's lines.
struct BandPageSnapshot {
  database::Band band;
  std::optional<setlists::BandRole> role;
  std::vector<database::BandMember> lineUp;
  std::vector<database::BandAccountMembership> memberships;
  std::vector<BandMemberLine> members;
  bool operator==(const BandPageSnapshot&) const = default;
};
// The members section's lines: the owner without a membership row first, then every active
// membership, oldest first.
std::vector<BandMemberLine> bandMemberLinesOn(database::Connection& db, const database::Band& band,
                                              const std::vector<database::BandMember>& lineUp,
                                              const std::vector<database::BandAccountMembership>& memberships);
// None when the band is not in the library or is deleted.
std::optional<BandPageSnapshot> bandPageSnapshotOn(database::Connection& db, const std::string& bandId,
                                                   const std::optional<std::string>& userId);

// The active membership of the entry's account, when the entry stands for one.
const database::BandAccountMembership* membershipOfEntry(const database::BandMember& entry,
                                                         const std::vector<database::BandAccountMembership>& memberships);

// What a line-up entry offers the viewer (shown; the changing ones are disabled while receive-only).
struct LineUpEntryActions {
  bool isMe = false;           // the entry is the viewer's own account
  bool isOwner = false;        // the owner's entry (by membership, account role or role text)
  bool reorder = false;        // drag handle and drop
  bool edit = false;           // the member editor
  bool deleteEntry = false;    // remove the entry (also by dragging it out)
  bool removeAccount = false;  // end the account's membership
  bool safetyMenu = false;     // report and block the account
  bool operator==(const LineUpEntryActions&) const = default;
};
LineUpEntryActions lineUpEntryActions(const database::BandMember& entry,
                                      const database::BandAccountMembership* membership, const BandAccess& access,
                                      const std::optional<std::string>& userId);

// The controls of one membership: the role picker for the owner on another member who is not an
// owner; the remove button, outside the stacked form, for an owner or admin on another member who
// is not an owner. A role text that names no role counts as viewer.
struct MembershipControlRules {
  setlists::BandRole memberRole = setlists::BandRole::viewer;
  bool canChangeRole = false;
  bool canRemove = false;
  bool operator==(const MembershipControlRules&) const = default;
};
MembershipControlRules membershipControlRules(const std::string& membershipRole,
                                              std::optional<setlists::BandRole> viewerRole, bool isSelf, bool stacked);

// The buttons of the band page's footer, by role and live participation.
struct BandActionsShown {
  bool addMember = false;
  bool inviteCode = false;
  bool leave = false;
  bool deleteBand = false;
  bool operator==(const BandActionsShown&) const = default;
};
BandActionsShown bandActionsShown(std::optional<setlists::BandRole> role, bool leadsLive, bool participatesLive);

}  // namespace qzv::bands
