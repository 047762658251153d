// The name of a song key moved by a number of semitones, as printed titles and set-list lists show
// a transposed key.
#pragma once

#include <optional>
#include <string>

namespace qzv::printing {

// None for none or an empty text; the text moved by `steps` when it reads as a key and the steps are
// not 0 (sharps or flats chosen by the key itself); otherwise the text unchanged.
std::optional<std::string> transposeKeyName(const std::optional<std::string>& key, int steps);

}  // namespace qzv::printing
