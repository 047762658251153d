// JSON text from outside the program read as a stream of values, beside `parseOutsideJson` and
// `parseOutsidePlainJson` (tolerant_json.h), for a reader that keeps only what it needs and builds
// no document (a large answer or cache read into records directly).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/tolerant_json.h"

namespace qzv::core {

// Hands the text to `reader`: false when the text is not JSON or the reader stopped. No nesting
// limit applies, as nothing nested is built (a reader that builds nested values keeps its own
// limit). Never throws.
bool readOutsideJson(std::string_view text, nlohmann::json_sax<Json>& reader);

}  // namespace qzv::core
