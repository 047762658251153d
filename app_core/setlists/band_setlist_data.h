// The set-list data that band flows read and write: the user's band role behind the band editor
// check of set-list edits, re-pointing a band's entries to a relinked song, and bringing back the
// set lists deleted together with a band.
#pragma once

#include <optional>
#include <string>

#include "core/errors.h"
#include "core/task.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::setlists {

enum class BandRole { owner, admin, member, viewer };
std::optional<BandRole> bandRoleFromName(const std::string& name);
// The wire name: "owner", "admin", "member" or "viewer".
std::string bandRoleName(BandRole role);

// Refused edit of a band's set list by a user who is neither its owner nor an admin. Prints as
// "SetlistNotEditableByMeException(<set-list id>)".
class SetlistNotEditableByMeException : public core::Exception {
 public:
  explicit SetlistNotEditableByMeException(std::string setlistId)
      : core::Exception("SetlistNotEditableByMeException(" + setlistId + ")"), setlistId_(std::move(setlistId)) {}
  const std::string& setlistId() const { return setlistId_; }

 private:
  std::string setlistId_;
};

// Refused band operation by a user whose role in the band is neither owner nor admin. Prints as
// "BandPermissionDeniedException(<action>, <band id>)".
class BandPermissionDeniedException : public core::Exception {
 public:
  BandPermissionDeniedException(std::string action, std::string bandId)
      : core::Exception("BandPermissionDeniedException(" + action + ", " + bandId + ")"),
        action_(std::move(action)),
        bandId_(std::move(bandId)) {}
  const std::string& action() const { return action_; }
  const std::string& bandId() const { return bandId_; }

 private:
  std::string action_;
  std::string bandId_;
};

// A pair of times, both included.
struct DeletionWindow {
  database::DateTime from;
  database::DateTime to;
};

// ---- on the database thread
std::optional<database::Band> bandRowByIdOn(database::Connection& db, const std::string& bandId);
std::optional<database::BandAccountMembership> bandMembershipsForOn(database::Connection& db, const std::string& bandId,
                                                                    const std::string& userId);
// The membership's role wins; else owner when the band names the user as its owner; else none.
std::optional<BandRole> myBandRoleOn(database::Connection& db, const std::string& bandId,
                                     const std::optional<std::string>& userId);

class BandSetlistData {
 public:
  explicit BandSetlistData(database::LibraryDatabase& database) : database_(database) {}

  core::Task<std::optional<database::Band>> bandRowById(std::string bandId);
  // Every band row (deleted ones included), by name; re-read whenever the bands change.
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> watchBands();
  // The live bands the user may give set lists to (owner or admin), by name; none while nobody is
  // signed in. Re-read whenever the bands or the memberships change.
  std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> watchAssignableBands(
      std::optional<std::string> userId);
  core::Task<std::optional<database::BandAccountMembership>> bandMembershipsFor(std::string bandId, std::string userId);
  // None when nobody is signed in (`userId` none).
  core::Task<std::optional<BandRole>> myBandRole(std::string bandId, std::optional<std::string> userId);
  // Re-points the band's live entries of the old song to the new song; an entry whose set list
  // already holds the new song is removed instead. Gives the number of entries handled.
  core::Task<int> applySetlistEntryChanges(std::string bandId, std::string oldSongId, std::string newSongId);
  // The band's deletion time t, or t minus one second when the band's song copies carry that.
  core::Task<database::DateTime> bandDeletionStamp(std::string bandId, database::DateTime deletedAt);
  // Inside the band restore's transaction: the song copies deleted in the first window and the set
  // lists deleted in the second come back, each set list with the entries deleted with it.
  static void restoreBandSetlistsOn(database::Connection& db, const std::string& bandId,
                                    const std::optional<DeletionWindow>& songCopies,
                                    const std::optional<DeletionWindow>& setlists, database::DateTime now);

 private:
  database::LibraryDatabase& database_;
};

// One item of the band chooser of a set list's header: none (no band) first, then the bands.
struct BandChoiceItem {
  std::optional<std::string> bandId;
  std::string name;
  bool enabled = true;
  bool operator==(const BandChoiceItem&) const = default;
};
struct BandChooser {
  std::vector<BandChoiceItem> items;
  std::optional<std::string> current;  // none: the no-band item
  bool operator==(const BandChooser&) const = default;
};
// The assignable bands in their order; a current band that is not among them but known is put at
// the top, shown but not enabled; the current value is the set list's band when it is listed.
BandChooser bandChooserFor(const std::vector<database::Band>& assignable, const std::vector<database::Band>& known,
                           const std::optional<std::string>& setlistBandId, const std::string& noBandText);

// The event date picker offers 1 January five years before the current year to 1 January ten
// years after it.
bool eventDateOffered(int year, int month, int day, int currentYear);

// The band editor check of set-list edits (trashed set lists included, for their restore): nothing
// for a missing or personal set list; for a
// band's set list a receive-only device is refused (ReceiveOnlyLockedException "band",
// "bandSetlist"), then a user whose role is neither owner nor admin
// (SetlistNotEditableByMeException).
void requireBandSetlistEditorOn(database::Connection& db, const std::string& setlistId,
                                const std::optional<std::string>& userId, bool receiveOnly);

}  // namespace qzv::setlists
