// The band copy's payload: JSON text as JSON.stringify writes it, the sealed box, the hash.
#include "bands/band_payload.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "chordpro/song_fields.h"
#include "core/json/json_string.h"
#include "core/utf16.h"
#include "library/save_plan.h"

namespace qzv::bands {

namespace {

using cloud::e2ee::Bytes;

// A key JSON.stringify orders before the others: a canonical decimal below 2^32 - 1.
std::optional<std::uint32_t> arrayIndexKey(std::string_view key) {
  // The largest index, 4294967294, has ten digits. The length limit also keeps the sum below from
  // overflowing.
  if (key.empty() || key.size() > 10) return std::nullopt;
  // "0" is an index but "01" is not, since a number would not be written that way.
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // "4294967294" is still an index; "4294967295" passes the length test but is an ordinary key.
  if (value >= 4294967295ull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void appendJsString(std::string& out, std::string_view text) {
  // Declared outside the branch because text is pointed at it and must stay valid until the append
  // below.
  std::string valid;
  if (!core::isValidUtf8(text)) {
    // nlohmann's replacing writer gives the U+FFFD form; the escaping then applies to it.
    const nlohmann::json holder = std::string(text);
    const auto dumped = holder.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    valid = nlohmann::json::parse(dumped).get<std::string>();
    text = valid;
  }
  core::appendJsonString(out, text);
}

// ECMAScript's Number::toString over the shortest digits that read back.
void appendJsNumber(std::string& out, double value) {
  // JSON has no form for NaN or the infinities; JSON.stringify writes null for them.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Also catches negative zero, which compares equal to 0 and is written without a sign.
  if (value == 0) {
    out.push_back('0');
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char buffer[64];
  // Without a precision argument, to_chars gives the fewest digits that read back as the same
  // double. 120 comes out as 1.2e+02, from which the code below takes the digits "12" and the
  // exponent 2.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.digits × 10^n
  // Whole numbers up to 21 digits: 120 has k = 2 and n = 3, so one zero is added to "12". 1e20 has
  // n = 21 and is still written out in full.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has digits "125" and n = 2, giving "12", a point and
    // "5".
    out += digits.substr(0, static_cast<std::size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00012 has digits "12" and n = -3, so three zeros follow the point.
    // 0.000001 has n = -5 and is the smallest power of ten written this way.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // Everything else takes an exponent with an explicit sign: 1e21 has n = 22 and gives "1e+21",
    // 1e-7 has n = -6 and gives "1e-7".
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
}

void appendJs(std::string& out, const core::Json& value) {
  switch (value.type()) {
    case core::Json::value_t::null: out += "null"; break;
    case core::Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case core::Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case core::Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case core::Json::value_t::number_float: appendJsNumber(out, value.get<double>()); break;
    case core::Json::value_t::string: appendJsString(out, value.get_ref<const std::string&>()); break;
    case core::Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        appendJs(out, item);
      }
      out.push_back(']');
      break;
    }
    case core::Json::value_t::object: {
      // Index keys are written first in numeric order, the others after them in the order the
      // object yields them: b, 10, 2 becomes 2, 10, b. The pointers refer to keys and values
      // inside the object, which is not changed meanwhile.
      std::vector<std::pair<std::uint32_t, const std::string*>> indices;
      std::vector<std::pair<const std::string*, const core::Json*>> others;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (const auto index = arrayIndexKey(it.key())) indices.emplace_back(*index, &it.key());
        else others.emplace_back(&it.key(), &it.value());
      }
      // Sorted by number, not as text, where "10" would come before "2". Two different keys cannot
      // give the same index, because forms such as "01" are rejected.
      std::sort(indices.begin(), indices.end());
      out.push_back('{');
      bool first = true;
      auto member = [&](const std::string& key, const core::Json& v) {
        if (!first) out.push_back(',');
        first = false;
        appendJsString(out, key);
        out.push_back(':');
        appendJs(out, v);
      };
      for (const auto& [index, key] : indices) member(*key, value.at(*key));
      for (const auto& [key, v] : others) member(*key, *v);
      out.push_back('}');
      break;
    }
    case core::Json::value_t::binary:
    case core::Json::value_t::discarded: out += "null"; break;
  }
}

// Returns the 32 raw bytes and throws when the digest fails, so no caller hashes on with a partly
// filled buffer.
Bytes sha256(std::string_view bytes) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

// A view, not a copy: the bytes must outlive the returned text.
std::string_view textOf(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

// Sealing and hashing both go through this text, so a change in spacing, number form or key order
// also changes payloadHash.
std::string stringifyJson(const core::Json& value) {
  std::string out;
  appendJs(out, value);
  return out;
}

core::Json publishedBandFields(const database::Song& song) {
  core::Json fields = core::Json::object();
  // Only these columns go into a copy. Notes, display and playback settings and transpose steps
  // are not among them; the snapshot takes those from the member's preferences.
  for (const auto column : {"title", "artist", "album", "chordpro_text", "tempo", "song_key", "capo"})
    fields[column] = library::songFieldForColumn(song, column);
  return fields;
}

std::string sealBandPayload(const core::Json& fields, ByteView bandKey) {
  const auto text = stringifyJson(fields);
  // Views the characters of text, which therefore has to stay alive until the encryption is done.
  const ByteView plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return cloud::e2ee::aesGcmEncrypt(plain, bandKey).text();
}

// Bad base64, a short box, a wrong key, broken text and JSON that is no object all give nullopt,
// so a caller cannot tell the causes apart but needs no exception handling.
std::optional<core::Json> openBandPayload(ByteView bandKey, std::string_view payload) {
  try {
    const auto box = cloud::e2ee::base64Decode(payload);
    if (!box || box->size() <= cloud::e2ee::kMinimumBoxLength) return std::nullopt;
    const auto plain = cloud::e2ee::openSealedFrame(cloud::e2ee::parseAesGcmBox(*box), bandKey);
    const auto text = textOf(plain);
    if (!core::isValidUtf8(text)) return std::nullopt;
    auto parsed = core::parseOutsideJson(text);
    // A list or a bare number is valid JSON too, but the field readers look values up by name and
    // need an object.
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (...) {
    return std::nullopt;
  }
}

std::string payloadHash(const core::Json& fields, ByteView bandKey) {
  using cloud::e2ee::base64Encode;
  // Both parts are hashed and encoded before they are joined, and "|" does not occur in base64, so
  // the boundary is unambiguous. Because the key takes part, equal fields under two band keys give
  // different hashes.
  const auto a = base64Encode(sha256(stringifyJson(fields)));
  const auto b = base64Encode(sha256(textOf(bandKey)));
  return base64Encode(sha256(a + "|" + b));
}

bool sameBandFields(const core::Json& a, const core::Json& b) {
  // With equal sizes, finding each key of a in b proves that the key sets match. A field that is
  // null on one side and absent on the other makes the sizes differ and counts as a difference.
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    const auto other = b.find(it.key());
    if (other == b.end()) return false;
    const auto& x = it.value();
    const auto& y = *other;
    // 120 and 120.0 are one number to every writer of copies.
    if (x.is_number() && y.is_number()) {
      if (x.get<double>() != y.get<double>()) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

bool bandPayloadChanged(const core::Json& localFields, database::DateTime localTime,
                        const std::optional<core::Json>& bandFields, std::optional<database::DateTime> bandTime) {
  if (!bandFields || !bandTime) return false;
  // The band's version has to be strictly newer: with equal times the answer is false even when
  // the fields differ. The times are compared first, so older versions skip the field comparison.
  return bandTime->microsSinceEpoch() > localTime.microsSinceEpoch() && !sameBandFields(localFields, *bandFields);
}

// Keeps the shared song's id, unlike the snapshot, which gives its songs new ones. Missing title
// and artist become empty text, while the other copied fields stay empty optionals.
database::Song songRowFromBandPayload(const std::string& songId, const core::Json& fields, database::DateTime time) {
  database::Song song;
  song.id = songId;
  song.createdAt = time;
  song.updatedAt = time;
  song.syncStatus = "synced";
  song.version = 1;
  song.title = chordpro::bandCopyTextField(fields, "title").value_or("");
  song.artist = chordpro::bandCopyTextField(fields, "artist").value_or("");
  song.album = chordpro::bandCopyTextField(fields, "album");
  song.songKey = chordpro::bandCopyTextField(fields, "song_key");
  song.chordproText = chordpro::bandCopyTextField(fields, "chordpro_text");
  song.tempo = chordpro::bandCopyIntegerField(fields, "tempo");
  song.capo = chordpro::bandCopyIntegerField(fields, "capo");
  // Transposing is a member's own preference and not part of the payload, so the row starts at 0.
  song.transposeSteps = 0;
  // publishedBandFields does not write this field, so payloads made from it get "chordpro" here.
  song.songContentKind = chordpro::bandCopyTextField(fields, "song_content_kind").value_or("chordpro");
  song.attachmentJson = chordpro::bandCopyTextField(fields, "attachment_json");
  return song;
}

}  // namespace qzv::bands
