// The reading side of sealed columns: telling sealed text from plain text, opening one value,
// decrypting a pulled row, and the statistics a cycle reports about values that did not open.
// Nothing here throws for bad input: every failure leaves the value unopened. The writing side
// (`sealFieldValue`) is here too, so that both use one format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/engine/library_data_key.h"
#include "core/json/tolerant_json.h"

namespace qzv::cloud {

// Trimmed, all white space removed: at least 20 characters of the Base64 alphabet with padding
// only at the end, decoding to 1..27 bytes (a sealed value cut short).
bool looksLikeTruncatedCiphertext(std::string_view text);

// The table has sealed columns and one of them holds text that looks sealed.
bool rowHasOpaqueCiphertext(std::string_view table, const core::Json& row);

// The plain text of a sealed value, or none (empty, not Base64, short, wrong key, altered, not
// UTF-8).
std::optional<std::string> decryptFieldOrNull(const e2ee::SecretKey& key, std::string_view text);

// The row with its sealed columns opened where the key opens them; see the file comment of the
// .cc for the rules. Counts into the key's statistics.
core::Json decryptRowFields(e2ee::LibraryDataKey& key, std::string_view table, const core::Json& row);
// The same, opening the columns of `row` itself.
core::Json decryptRowFields(e2ee::LibraryDataKey& key, std::string_view table, core::Json&& row);

// The eight largest unchanged counts (highest first), then the counts are cleared.
std::vector<std::pair<std::string, std::int64_t>> takeUnchangedFieldStats(e2ee::LibraryDataKey& key);
// A copy of the per-table statistics, then cleared; the log's pending repeat summaries are flushed.
std::map<std::string, e2ee::DecryptTableStats> takeDecryptStatsByTable(e2ee::LibraryDataKey& key);

// The sealed text of a plain value under the key (Base64 of nonce, ciphertext and tag).
std::string sealFieldValue(const e2ee::SecretKey& key, std::string_view plain);
// A copy of the row with every text value of the table's sealed columns sealed (the push refuses
// a row that holds a value that looks sealed before it gets here).
core::Json sealRowFields(const e2ee::SecretKey& key, std::string_view table, const core::Json& row);

}  // namespace qzv::cloud
