// libFuzzer target over what the cloud room reads from the server: sealed boxes (the AES-GCM box
// in its byte and Base64 forms, a box sealed to this device), the key store's records (the profile
// row's wrap record, a wrapped data key, a wrapped identity seed) and pulled rows (the row codec's
// checks of a row and its write into a library of the program's own schema). Any input must end in
// a value, none or the reader's own failure, never in another exception or a crash. The first byte
// picks the reader; the second, for a pulled row, its table.
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/synced_table.h"
#include "cloud/keys/data_key.h"
#include "cloud/keys/identity_keys.h"
#include "core/json/tolerant_json.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"

using namespace qzv;
using namespace qzv::cloud::e2ee;

namespace {

// The keys of the tests' fixtures: every byte 7, and the device's pair of the seed of every byte 9.
const SecretKey& key() {
  static const SecretKey k(Bytes(32, 7));
  return k;
}
const X25519KeyPair& devicePair() {
  static const X25519KeyPair pair = x25519KeyPairFromSeed(Bytes(32, 9));
  return pair;
}

ByteView view(std::string_view bytes) { return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}; }

void boxes(std::string_view bytes) {
  try {
    (void)openSealedFrame(parseAesGcmBox(view(bytes)), key().bytes());
  } catch (const std::invalid_argument&) {  // not a box, or a key of the wrong length
  } catch (const std::runtime_error&) {    // a tag that does not verify
  }
  try {
    (void)openAesGcmBoxText(bytes, key().bytes());
  } catch (const std::invalid_argument&) {  // not a box, or a key of the wrong length
  } catch (const std::runtime_error&) {    // a tag that does not verify
  }
  (void)openSealedBox(devicePair(), bytes);
  (void)base64Decode(bytes);
}

void keyRecords(std::string_view bytes) {
  const auto kek = std::make_shared<cloud::e2ee::LibraryDataKey>(key());
  (void)unwrapDataKey(*kek, bytes);
  (void)unwrapIdentitySeed(bytes, key());
  const auto row = core::parseOutsideJson(bytes);
  if (!row.is_object()) return;
  try {
    const auto record = cloud::e2ee::WrapRecord::fromRow(row);
    (void)cloud::e2ee::resolveDataKey(kek, cloud::e2ee::WrapRead{.record = record});
  } catch (const std::invalid_argument&) {
    // A column of another type: the read of the profile row fails as a whole.
  }
}

void pulledRow(std::uint8_t tableByte, std::string_view bytes) {
  static database::Connection library = [] {
    auto c = database::Connection::openInMemory();
    database::runSchemaStep(c);
    return c;
  }();
  static cloud::LocalColumnCache columns;
  const auto& tables = cloud::syncedTables();
  const std::string table(tables[tableByte % tables.size()]);
  auto row = core::parseOutsideJson(bytes);
  (void)cloud::parseIsoMicros(bytes.substr(0, 64));
  if (!row.is_object()) return;
  (void)cloud::unexpectedPulledColumns(table, row, columns.of(library, table));
  try {
    (void)cloud::isoTimestampsForUpload(table, row);
  } catch (const core::Exception&) {
  }
  cloud::SyncedTableRules rules{.name = table};
  if (table == "songs") rules.sealedColumns = {"title"};
  const std::set<std::string> pending;
  std::set<std::string> touched;
  try {
    (void)cloud::applyPulledRowOn(library, rules, std::move(row), &pending, &touched, columns);
  } catch (const core::Exception&) {
    // A row the library refuses (a value of the wrong kind, a missing key): nothing is written.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 3) {
    case 0: boxes(bytes); break;
    case 1: keyRecords(bytes); break;
    default: pulledRow(data[1], bytes); break;
  }
  return 0;
}
