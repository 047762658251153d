// Whether a band's creation still waits in the outbox.
#include "bands/band_key_provisioning.h"


namespace qzv::bands {

core::Task<bool> hasChangeLogRows(database::LibraryDatabase& database, std::string bandId) {
  co_return co_await database.run([bandId](database::Connection& db) {
    return !db.query("SELECT 1 FROM sync_change_logs WHERE table_name = 'bands' AND record_id = ? AND operation = 'insert'"
                     " AND synced_at IS NULL LIMIT 1",
                     {database::SqlValue(bandId)})
                .empty();
  });
}

}  // namespace qzv::bands
