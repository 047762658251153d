// Transposed key names through the chord transposition of the ChordPro music rules.
#include "printing/output/transpose_key.h"

#include "chordpro/music/notes.h"
#include "chordpro/music/transpose.h"

namespace qzv::printing {

std::optional<std::string> transposeKeyName(const std::optional<std::string>& key, int steps) {
  if (!key || key->empty()) return std::nullopt;
  if (steps != 0 && chordpro::keyOfChordName(*key)) return chordpro::transposeChordText(*key, steps, *key);
  return key;
}

}  // namespace qzv::printing
