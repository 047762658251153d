// The push's batches: runs of pending entries of one table that go up in requests of many rows,
// each request's rows marked delivered in one transaction: whole-row inserts as one upsert, and
// changes of rows the server holds as one call of the field-wise last-writer-wins procedure for
// several rows ("apply_field_lww_rows"; a server without it takes them one by one). A request the
// server refuses as a whole is split in halves until the row at fault stands alone; that row takes the one-entry path with its
// repairs and, failing those, its attempts and dead letter, while the rest are delivered. The
// outbox order holds: a batch is a run of consecutive entries of one table, so parents still go
// before their children.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qzv::database {
struct SyncChangeLog;
}

namespace qzv::cloud {
class SyncedTables;
}

namespace qzv::cloud::push {

// At most this many rows, and about this many bytes of row JSON, in one request: the gateway
// refuses a body past 32 MB, and a smaller request keeps a refused batch's split short.
inline constexpr std::size_t kBatchRowLimit = 500;
inline constexpr std::size_t kBatchByteLimit = 4 * 1024 * 1024;
// Requests of one table's batches on their way at a time.
inline constexpr std::size_t kRequestsInFlight = 3;
// At most this many consecutive entries of one table form one batch. Its rows are read and sealed
// `kBatchRowLimit` at a time while the requests before them go up; its entries that take the
// one-entry path go after it.
inline constexpr std::size_t kBatchRunLimit = kBatchRowLimit * 20;

// What a batch sends: whole rows (inserts) or changed fields (changes of rows the server holds).
enum class BatchKind { inserts, fieldWrites };

// The kind of batch the entry, by itself, may go up in; none when it takes the one-entry path
// (bulk entries, deletes for good, reorders, rows written by the server, held-back tables, the
// tables whose rows take paths of their own, repair entries, and song text changes, which are
// checked against the server's text first).
std::optional<BatchKind> batchKindOf(const database::SyncChangeLog& entry, const std::set<std::string>& heldBack,
                                     const SyncedTables& tables);

// The number of entries from `at` that form one batch: consecutive entries of one table and one
// kind, each row at most once, at most `kBatchRunLimit`. 0 when the entry at `at` may not join one.
std::size_t batchLengthAt(const std::vector<database::SyncChangeLog>& entries, std::size_t at,
                          const std::set<std::string>& heldBack, const SyncedTables& tables);

// The sizes of the requests a batch of rows of these JSON sizes goes up in, in order: each at most
// `rowLimit` rows and `byteLimit` bytes (a larger row alone).
std::vector<std::size_t> requestSizes(const std::vector<std::size_t>& rowBytes, std::size_t rowLimit = kBatchRowLimit,
                                      std::size_t byteLimit = kBatchByteLimit);

}  // namespace qzv::cloud::push
