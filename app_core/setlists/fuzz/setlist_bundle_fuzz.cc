// The libFuzzer target over the set-list file reader and the reading of a received payload: any
// input must end in a set-list file or a format failure, never in another exception or a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/tolerant_json.h"
#include "setlists/setlist_bundle.h"

using namespace qzv::setlists;

namespace {

void plan(ReceivedShare share) {
  try {
    planShareImport(share);
  } catch (const SetlistBundleFormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Small caps keep each run short; the checks are the same at any size.
  const BundleLimits limits{.maxEntries = 64, .maxEntryBytes = 1 << 20, .maxTotalBytes = 4 << 20, .maxRatio = 200};
  try {
    plan(readSetlistBundle(bytes, limits));
  } catch (const SetlistBundleFormatException&) {
  }
  // The same input as a payload document, of both kinds.
  auto json = qzv::core::parseOutsideJson(bytes);
  if (json.is_object()) {
    plan(ReceivedShare{"fuzz", "", "setlist", json, {{0, "blob"}}});
    plan(ReceivedShare{"fuzz", "", "song", json, {{0, "blob"}}});
  }
  return 0;
}
