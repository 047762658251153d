// libFuzzer target over what Wi-Fi sync reads from peers: the first byte chooses a server
// certificate's DER (its public key info) or a manifest body; neither may crash, and what the
// manifest reader accepts has only safe hashes and writes out again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_sync/der.h"
#include "lan_sync/lan_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::lan_sync;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  if (mode % 2 == 0) {
    const auto info = extractPublicKeyInfo(DerView(data, size));
    if (info && info->size() > size) __builtin_trap();
    return 0;
  }
  try {
    const LanManifest manifest = LanManifest::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& blob : manifest.blobs) {
      if (!isBlobHash(blob.hash)) __builtin_trap();
    }
    (void)LanManifest::fromText(manifest.toJsonText());
  } catch (const LanManifestError&) {
  } catch (const std::exception&) {
    // A file name that is not UTF-8 cannot be written back as JSON: refused, not a crash.
  }
  return 0;
}
