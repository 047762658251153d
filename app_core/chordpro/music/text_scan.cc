#include "chordpro/music/text_scan.h"

namespace qzv::chordpro::scan {

bool containsIgnoreCase(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  if (text.size() < lowerNeedle.size()) return false;
  const char first = lowerNeedle[0];
  for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != first) continue;
    std::size_t k = 1;
    while (k < lowerNeedle.size()) {
      char t = text[i + k];
      if (t >= 'A' && t <= 'Z') t = static_cast<char>(t | 0x20);
      if (t != lowerNeedle[k]) break;
      ++k;
    }
    if (k == lowerNeedle.size()) return true;
  }
  return false;
}

}  // namespace qzv::chordpro::scan
