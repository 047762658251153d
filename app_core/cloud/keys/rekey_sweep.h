// The re-key sweep after a password change: the library's rows with sealed columns pushed again
// whole under the session's (new) data key, then every sheet file uploaded again. It refuses to
// start unless the local database provably holds the account's whole library (what it lacks would
// stay under the old key for ever), and only a complete sweep rotates the profile's key
// fingerprint and clears the device's re-key mark; an unfinished one is resumed by a later cycle.
//
// Also here: the push of whole tables (`pushAll`), the per-category row counts it reports
// progress with, and the probe that tells rows the server refused as another account's.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/e2ee/account_keys.h"
#include "cloud/keys/data_key.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::cloud {
class BackendClient;
}

namespace qzv::cloud::e2ee {

struct SweepReadinessReport {
  int localSongs = 0;
  std::optional<long long> remoteSongs;
  RekeySweepReadiness verdict = RekeySweepReadiness::coverageUnknown;
};
const char* readinessName(RekeySweepReadiness verdict);

// First match: no local songs while the server's are sealed → mirrorEmpty; a count unknown →
// coverageUnknown; fewer local than remote → mirrorIncomplete; nothing above the cursor → ready;
// else mirrorStale.
RekeySweepReadiness readinessVerdict(int localSongs, RemoteE2eeProbeState encryption, std::optional<long long> remoteSongs,
                                     std::optional<long long> unpulled);

// The live local songs against the account's exact server counts (live songs; songs above the
// songs cursor, trashed ones too).
core::Task<SweepReadinessReport> sweepReadiness(core::Container& container);

// The sheet files' part of a re-key, which the sheet attachment service does: every sheet blob
// fetched (trashed songs' too, their plaintext discarded again after the upload) and uploaded
// under the session's key. A seam the composition root registers (checked at start). The counts
// are the sheet transfers' own (cloud/sheets/sheet_attachment.h).
class RekeySheetFiles {
 public:
  static constexpr std::string_view kSeamName = "cloud::e2ee::RekeySheetFiles";
  virtual ~RekeySheetFiles() = default;
  virtual core::Task<SheetDownloadCounts> downloadAll(bool includeTrashed) = 0;
  virtual core::Task<SheetUploadCounts> uploadAll(bool includeTrashed) = 0;
};

// Where the push of whole tables publishes its progress (the sync engine's state, which the status
// screens and the password dialog watch); the composition root connects it, and until then the
// progress goes nowhere.
struct SweepProgress {
  std::function<void(const std::function<void(settings::SyncState&)>&)> update =
      [](const std::function<void(settings::SyncState&)>&) {};
};

// The local totals per category (a failed query counts 0).
core::Task<std::map<settings::SyncCountCategory, int>> countLocalRowsByCategory(database::LibraryDatabase& database);

// "(owner_id = ? OR owner_id IS NULL)", for display_layouts with "id <> '__default__'" before it.
std::string sweepWhereClause(const std::string& table);

// Pushes every selected row of every synced table not left out (and never the band key and
// membership tables), each whole and sealed under `key`; without a key no table with sealed
// columns is pushed. Errors go into `errors`. Afterwards the outbox entries that existed when it
// started and whose rows it pushed are deleted; entries of failed rows and later edits stay.
core::Task<void> pushAll(core::Container& container, std::vector<std::string>& errors, std::set<std::string> leftOut,
                         std::string userId, std::function<std::string(const std::string&)> whereClause,
                         std::shared_ptr<LibraryDataKey> key);

// Of the ids the server refused, those it does not show to this account (another account's);
// none when a probe fails.
core::Task<std::optional<std::set<std::string>>> probeForeignOwners(BackendClient& client, std::string table,
                                                                    std::vector<std::string> ids);

// "PushAll <table>: <n> row(s) failed [<ids>]: <error>", the ids cut after 5 with ",…(+<rest>)".
std::string failedRowsEntry(const std::string& table, const std::vector<std::string>& ids, const std::string& lastError);

// app_meta "e2ee_rekey_pending:<user id>" is "1".
core::Task<bool> rekeyPendingMarker(core::Container& container, std::string userId);
core::Task<void> clearRekeyPendingMarker(core::Container& container, std::string userId);

// The sweep with the session's key; true when complete. `readiness` none: `sweepReadiness`.
core::Task<bool> rekeySweep(core::Container& container);

// The key's "v2:" fingerprint written on the profile ("key fingerprint rotated" on "e2ee").
core::Task<void> rotateKeyFingerprint(ProfileKeyColumns& columns, const DataKeyFingerprints& fingerprints);

// Inside a sync cycle before its push: an owed re-key with a loaded key is swept again; a complete
// sweep rotates the fingerprint and clears the mark.
core::Task<void> resumeRekey(core::Container& container);

}  // namespace qzv::cloud::e2ee
