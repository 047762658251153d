// libFuzzer target over the backup bundle reader: any bytes as an archive go through the checks a
// restore runs before it unpacks anything, then every member it would unpack is read within the
// limits; the entry names go through the name rule on their own as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zip_archive.h"
#include "maintenance/bundle_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qzv::maintenance;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)normaliseBundleEntryName(bytes.substr(0, 256));
  BundleLimits limits;
  limits.maxEntries = 64;
  limits.maxEntryBytes = 1 << 20;
  limits.maxTotalBytes = 4 << 20;
  try {
    qzv::core::ZipReader archive(bytes, limits.zipLimits());
    const auto contents = inspectBackupBundle(archive, limits);
    (void)archive.read(contents.database);
    for (const auto& folder : contents.folders)
      for (const auto& entry : folder.entries) {
        (void)normaliseBundleEntryName(entry.name);
        (void)archive.read(entry.index);
      }
  } catch (const qzv::core::Exception&) {
  }
  return 0;
}
