// libFuzzer target: any bytes through the collection reader give a font or a format error, and
// never a read outside the buffer.
#include <cstddef>
#include <cstdint>

#include "styles/font_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    qzv::styles::readFontCollection(qzv::styles::FontBytes(data, data + size));
  } catch (const qzv::styles::FontFormatError&) {
  }
  return 0;
}
