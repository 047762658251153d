// The push's batches: runs of pending whole-row inserts of one table that go up as one upsert
// request and are marked delivered in one transaction. A batch the server refuses as a whole is
// split in halves until the row at fault stands alone; that row takes the one-entry path with its
// repairs and, failing those, its attempts and dead letter, while the rest are delivered. The
// outbox order holds: a batch is a run of consecutive entries of one table, so parents still go
// before their children.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace qzv::database {
struct SyncChangeLog;
}

namespace qzv::cloud::push {

// At most this many rows, and about this many bytes of row JSON, in one request: the gateway
// refuses a body past 32 MB, and a smaller request keeps a refused batch's split short.
inline constexpr std::size_t kBatchRowLimit = 500;
inline constexpr std::size_t kBatchByteLimit = 4 * 1024 * 1024;

// Whether the entry, by itself, may go up in a batch: a whole-row insert of a synced table that is
// neither held back nor written by the server, naming one row.
bool mayJoinBatch(const database::SyncChangeLog& entry, const std::set<std::string>& heldBack);

// The number of entries from `at` that form one batch: consecutive entries of one table that may
// join, each row at most once, at most `kBatchRowLimit`. 0 when the entry at `at` may not join.
std::size_t batchLengthAt(const std::vector<database::SyncChangeLog>& entries, std::size_t at,
                          const std::set<std::string>& heldBack);

// The sizes of the requests a batch of rows of these JSON sizes goes up in, in order: each at most
// `rowLimit` rows and `byteLimit` bytes (a larger row alone).
std::vector<std::size_t> requestSizes(const std::vector<std::size_t>& rowBytes, std::size_t rowLimit = kBatchRowLimit,
                                      std::size_t byteLimit = kBatchByteLimit);

}  // namespace qzv::cloud::push
