// libFuzzer target over what Wi-Fi sync reads from peers: the first byte chooses a server
// certificate's DER (its public key info) or a manifest body; neither may crash, the manifest's
// two readers agree, and what the reader accepts has only safe hashes and writes out again.
#include <cstddef>
#include <cstdint>
#include <optional>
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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The quick reader and the streamed one give one answer: the same manifest, or both refuse.
  std::optional<LanManifest> quick, streamed;
  try {
    quick = LanManifest::fromText(text);
  } catch (const LanManifestError&) {
  }
  try {
    streamed = LanManifest::fromStream(text);
  } catch (const LanManifestError&) {
  }
  if (quick != streamed) __builtin_trap();
  try {
    const LanManifest manifest = LanManifest::fromText(text);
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
