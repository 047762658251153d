// The band copy's sealed payload: the field map of a shared song, its JSON text (byte for byte the
// text a browser's JSON.stringify writes for the same object), the AES-GCM box under the band key,
// the content hash that names it without opening it, and the song row a copy stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/e2ee/box_formats.h"
#include "core/json/tolerant_json.h"
#include "database/date_time.h"
#include "database/rows.h"

namespace qzv::bands {

using cloud::e2ee::ByteView;

// The compact JSON text of a value as JSON.stringify writes it: no white space; keys that are
// array indices ("0", "17"; canonical, below 2^32 - 1) first in ascending order, then the other
// keys in the map's order; numbers in the shortest form that reads back ("1" for 1.0, "1e+21",
// "1.5e-7"), NaN and infinities as null; strings escaped only where JSON requires it (quote,
// backslash, control characters: \b \f \n \r \t, else \u00xx in lower case), everything else
// as it is. Text that is not valid UTF-8 is written with U+FFFD.
std::string stringifyJson(const core::Json& value);

// The seven published fields of a song row, in their published order ("title", "artist",
// "album", "chordpro_text", "tempo", "song_key", "capo").
core::Json publishedBandFields(const database::Song& song);

// Base64 of nonce, ciphertext and tag of the map's JSON text under the band key; a fresh nonce
// every time. A key that is not 32 bytes fails with the primitive's InvalidArgument.
std::string sealBandPayload(const core::Json& fields, ByteView bandKey);

// The field map of a payload, or none: not Base64 after trimming, 28 bytes or fewer, a key of
// the wrong length, a tag that does not verify, plaintext that is not strict UTF-8 or not a JSON
// object. Never throws.
std::optional<core::Json> openBandPayload(ByteView bandKey, std::string_view payload);

// Base64 SHA-256 of "<Base64 SHA-256 of the map's JSON text>|<Base64 SHA-256 of the key>": equal
// for equal maps in equal order under one key, whatever the nonce.
std::string payloadHash(const core::Json& fields, ByteView bandKey);

// Two field maps with the same keys and equal values, in any order.
bool sameBandFields(const core::Json& a, const core::Json& b);

// True exactly when the band's copy is strictly newer than the local time and its fields differ;
// false without band fields or a band time.
bool bandPayloadChanged(const core::Json& localFields, database::DateTime localTime,
                        const std::optional<core::Json>& bandFields, std::optional<database::DateTime> bandTime);

// The song a band copy shows where the library lacks it (not stored): the time as created and
// updated, "synced", version 1, title and artist empty when missing, tempo and capo whole numbers
// (a fraction truncated, anything else none), the content kind "chordpro" when missing.
database::Song songRowFromBandPayload(const std::string& songId, const core::Json& fields, database::DateTime time);

}  // namespace qzv::bands
