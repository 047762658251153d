// Small conversions that the import of set lists and shares relies on: an optional instant read
// from a received value, and the ISO 8601 reading behind it.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/tolerant_json.h"
#include "database/date_time.h"

namespace qzv::import_export {

// An ISO 8601 date, or date and time ("T" or a blank between), with optional fraction and zone
// ("Z" or ±HH:MM); without a zone it is local time. None for anything else or an impossible date.
std::optional<database::DateTime> parseIsoDateTime(std::string_view text);

// None unless `value` is a non-empty text; then the instant it names in ISO 8601 form, or none
// when it does not read as one. `value` may be null (a missing member).
std::optional<database::DateTime> parseOptionalDate(const core::Json* value);

}  // namespace qzv::import_export
