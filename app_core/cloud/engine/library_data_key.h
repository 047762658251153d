// The account's library data key as the sync engine holds it while it is loaded: the 32-byte key
// and the decrypt statistics of the running cycle, which the cycle takes after its pull.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cloud/e2ee/box_formats.h"

namespace qzv::cloud::e2ee {

struct DecryptTableStats {
  std::int64_t failed = 0;  // values left unreadable or cleared
  std::int64_t fields = 0;  // text values processed
  std::int64_t rows = 0;    // rows processed
  bool operator==(const DecryptTableStats&) const = default;
};

class LibraryDataKey {
 public:
  explicit LibraryDataKey(SecretKey key) : key_(std::move(key)) {}
  const SecretKey& key() const { return key_; }

  // "table.column" → values that looked sealed but did not open.
  std::map<std::string, std::int64_t>& unchangedCounts() { return unchanged_; }
  std::map<std::string, DecryptTableStats>& statsByTable() { return stats_; }

 private:
  SecretKey key_;
  std::map<std::string, std::int64_t> unchanged_;
  std::map<std::string, DecryptTableStats> stats_;
};

}  // namespace qzv::cloud::e2ee
