// The manifest's JSON form and its strict reader.
#include "lan_sync/lan_manifest.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>

#include "core/json/json_members.h"
#include "core/json/outside_json_reader.h"

namespace qzv::lan_sync {

namespace {

// One member's value as the reader keeps it: its JSON type and, for a text or a number, the value.
// Of repeated members the last counts, as a parsed document keeps it.
struct Scalar {
  enum class Type { absent, null, boolean, integer, floating, text, nested };
  Type type = Type::absent;
  std::int64_t integer = 0;
  double floating = 0;
  std::string text;
  static Scalar of(Type type) {
    Scalar s;
    s.type = type;
    return s;
  }
};

std::string requiredText(Scalar& value, const char* key) {
  if (value.type != Scalar::Type::text) throw LanManifestError(std::string("manifest: \"") + key + "\" is not a string");
  return std::move(value.text);
}

std::int64_t asInteger(const Scalar& value, const char* key) {
  if (value.type == Scalar::Type::integer) return value.integer;
  if (value.type == Scalar::Type::floating && std::isfinite(value.floating) && std::fabs(value.floating) < 9.0e15)
    return static_cast<std::int64_t>(value.floating);
  throw LanManifestError(std::string("manifest: \"") + key + "\" is not a number");
}

enum Field { songId, kind, hash, filename, size, mimeType, durationMs, kFields, other = kFields };
using BlobFields = std::array<Scalar, kFields>;

int blobField(std::string_view k) {
  static constexpr std::string_view names[kFields] = {"songId", "kind", "hash", "filename", "size", "mimeType", "durationMs"};
  for (int i = 0; i < kFields; ++i) {
    if (k == names[i]) return i;
  }
  return other;
}

// A blob of its members' values, checked: LanManifestError for the first fault.
LanManifestBlob blobOf(BlobFields& fields) {
  LanManifestBlob blob;
  blob.songId = requiredText(fields[songId], "songId");
  blob.hash = requiredText(fields[hash], "hash");
  if (!isBlobHash(blob.hash)) throw LanManifestError("manifest: a blob hash is not 64 lower-case hex digits");
  blob.filename = requiredText(fields[filename], "filename");
  blob.size = asInteger(fields[size], "size");
  if (blob.size < 0) throw LanManifestError("manifest: a blob size is negative");
  if (fields[mimeType].type != Scalar::Type::absent) blob.mimeType = requiredText(fields[mimeType], "mimeType");
  if (fields[durationMs].type != Scalar::Type::absent) blob.durationMs = asInteger(fields[durationMs], "durationMs");
  blob.kind = fields[kind].type == Scalar::Type::text && fields[kind].text == "sheet" ? BlobKind::sheet : BlobKind::audio;
  return blob;
}

// The manifest read as a stream: the top level's "version", "userId" and "blobs", and in each blob
// its seven members, without building a document; everything else (and anything nested deeper) is
// passed over. The checks run on what was read, in the order of the members' meaning: the root,
// the version, the user, the blob list and its size, then each blob.
class ManifestReader final : public nlohmann::json_sax<core::Json> {
 public:
  bool null() override { return value(Scalar::of(Scalar::Type::null)); }
  bool boolean(bool) override { return value(Scalar::of(Scalar::Type::boolean)); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return integer(static_cast<std::int64_t>(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    Scalar s = Scalar::of(Scalar::Type::floating);
    s.floating = v;
    return value(std::move(s));
  }
  bool string(string_t& v) override {
    Scalar s = Scalar::of(Scalar::Type::text);
    s.text = std::move(v);
    return value(std::move(s));
  }
  bool binary(binary_t&) override { return value(Scalar::of(Scalar::Type::nested)); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) topKey_ = std::move(k);
    if (depth_ == 3 && blobOpen_) blobKey_ = blobField(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  LanManifest manifest() {
    if (!rootIsObject_) throw LanManifestError("manifest: not a JSON object");
    LanManifest out;
    out.version = version_.type == Scalar::Type::absent || version_.type == Scalar::Type::null ? kLanManifestVersion
                                                                                                 : asInteger(version_, "version");
    out.userId = requiredText(userId_, "userId");
    if (!blobsAreArray_) throw LanManifestError("manifest: \"blobs\" is not an array");
    if (blobCount_ > kMaxManifestBlobs) throw LanManifestError("manifest: too many blobs");
    if (blobError_) throw LanManifestError(*blobError_);
    out.blobs = std::move(blobs_);
    return out;
  }

 private:
  // A value in place: a top-level member, an element of the blob list, or a member of a blob.
  void place(Scalar v, bool opensObject, bool opensArray) {
    if (depth_ == 0) {
      rootIsObject_ = opensObject;
    } else if (depth_ == 1) {
      if (topKey_ == "version") version_ = std::move(v);
      if (topKey_ == "userId") userId_ = std::move(v);
      if (topKey_ == "blobs") {
        // A later list replaces an earlier one.
        blobsAreArray_ = opensArray;
        blobs_.clear();
        blobCount_ = 0;
        blobError_.reset();
        inBlobs_ = opensArray;
      }
    } else if (depth_ == 2 && inBlobs_) {
      ++blobCount_;
      if (opensObject) {
        blobOpen_ = true;
        fields_ = {};
      } else if (!blobError_) {
        blobError_ = "manifest: a blob is not an object";
      }
    } else if (depth_ == 3 && blobOpen_ && blobKey_ != other) {
      fields_[static_cast<std::size_t>(blobKey_)] = std::move(v);
    }
  }
  bool value(Scalar v) {
    place(std::move(v), false, false);
    return true;
  }
  bool integer(std::int64_t v) {
    Scalar s = Scalar::of(Scalar::Type::integer);
    s.integer = v;
    return value(std::move(s));
  }
  bool open(bool object) {
    place(Scalar::of(Scalar::Type::nested), object, !object);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 2 && blobOpen_) {
      blobOpen_ = false;
      finishBlob();
    }
    if (depth_ == 1) inBlobs_ = false;
    return true;
  }
  void finishBlob() {
    if (blobError_ || blobCount_ > kMaxManifestBlobs) return;
    try {
      blobs_.push_back(blobOf(fields_));
    } catch (const LanManifestError& e) {
      blobError_ = e.what();
    }
  }

  int depth_ = 0;
  bool rootIsObject_ = false;
  std::string topKey_;
  Scalar version_, userId_;
  bool blobsAreArray_ = false;
  bool inBlobs_ = false;
  std::size_t blobCount_ = 0;
  std::optional<std::string> blobError_;
  std::vector<LanManifestBlob> blobs_;
  bool blobOpen_ = false;
  int blobKey_ = other;
  BlobFields fields_;
};

std::string_view trimmedSpan(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A number as the JSON reader reads it: an integer while it fits (a non-negative one as unsigned,
// kept as its 64 bits), else a double.
Scalar numberOf(std::string_view text) {
  Scalar s = Scalar::of(Scalar::Type::integer);
  const char* end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      const auto read = std::from_chars(text.data(), end, s.integer);
      if (read.ec == std::errc() && read.ptr == end) return s;
    } else {
      std::uint64_t u = 0;
      const auto read = std::from_chars(text.data(), end, u);
      if (read.ec == std::errc() && read.ptr == end) {
        s.integer = static_cast<std::int64_t>(u);
        return s;
      }
    }
  }
  s.type = Scalar::Type::floating;
  s.floating = std::strtod(std::string(text).c_str(), nullptr);
  return s;
}

// A value of a text that has been walked, by its first character.
Scalar scalarOf(std::string_view value) {
  switch (value.front()) {
    case '"': {
      Scalar s = Scalar::of(Scalar::Type::text);
      if (value.find('\\') == std::string_view::npos) {
        s.text = std::string(value.substr(1, value.size() - 2));
      } else {
        s.text = core::Json::parse(value).get<std::string>();
      }
      return s;
    }
    case '{':
    case '[': return Scalar::of(Scalar::Type::nested);
    case 't':
    case 'f': return Scalar::of(Scalar::Type::boolean);
    case 'n': return Scalar::of(Scalar::Type::null);
    default: return numberOf(value);
  }
}

// Where the items of an array text lie; the text has been walked, so only strings and brackets
// are looked at.
std::vector<std::string_view> arrayItems(std::string_view array) {
  std::vector<std::string_view> items;
  std::size_t depth = 0, start = 0;
  bool inString = false;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const char c = array[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (depth++ == 0) start = i + 1;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        const std::string_view last = trimmedSpan(array.substr(start, i - start));
        if (!last.empty()) items.push_back(last);
      }
    } else if (c == ',' && depth == 1) {
      items.push_back(trimmedSpan(array.substr(start, i - start)));
      start = i + 1;
    }
  }
  return items;
}

// The manifest read from its text's spans: one strict walk over the whole text finds the top
// level's members, the blob list is cut into its items, and a walk of each blob finds its members;
// only the values of the members read are decoded. Checked in the streamed reader's order. None
// for a text that the walk leaves to the JSON reader (not an object, led by a byte-order mark, a
// number beyond about 1e300): the streamed reader decides those.
std::optional<LanManifest> manifestOfSpans(std::string_view text) {
  Scalar version, userId;
  std::optional<std::string_view> blobs;
  const bool walked = core::visitJsonObjectMembers(text, [&](const core::JsonMemberView& m) {
    const std::string_view value = text.substr(m.valueBegin, m.end - m.valueBegin);
    if (m.key == "version") version = scalarOf(value);
    if (m.key == "userId") userId = scalarOf(value);
    if (m.key == "blobs") blobs = value;
  });
  if (!walked) return std::nullopt;
  LanManifest out;
  out.version = version.type == Scalar::Type::absent || version.type == Scalar::Type::null ? kLanManifestVersion
                                                                                           : asInteger(version, "version");
  out.userId = requiredText(userId, "userId");
  if (!blobs || blobs->front() != '[') throw LanManifestError("manifest: \"blobs\" is not an array");
  const std::vector<std::string_view> items = arrayItems(*blobs);
  if (items.size() > kMaxManifestBlobs) throw LanManifestError("manifest: too many blobs");
  out.blobs.reserve(items.size());
  BlobFields values;
  for (const std::string_view item : items) {
    if (item.front() != '{') throw LanManifestError("manifest: a blob is not an object");
    values = {};
    // The whole text has been walked: the blob's members are only found.
    core::visitWalkedJsonObjectMembers(item, [&](const core::JsonMemberView& m) {
      if (const int k = blobField(m.key); k != other) values[static_cast<std::size_t>(k)] = scalarOf(item.substr(m.valueBegin, m.end - m.valueBegin));
    });
    out.blobs.push_back(blobOf(values));
  }
  return out;
}

void appendJsonString(std::string& out, const std::string& text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  if (!plain) {
    // Escapes and checks the UTF-8 (a name that is not UTF-8 throws, as `dump` does).
    out += core::Json(text).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string LanManifest::toJsonText() const {
  std::string out = "{\"version\":" + std::to_string(version) + ",\"userId\":";
  appendJsonString(out, userId);
  out += ",\"blobs\":[";
  out.reserve(out.size() + blobs.size() * 200);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const auto& b = blobs[i];
    if (i > 0) out += ',';
    out += "{\"songId\":";
    appendJsonString(out, b.songId);
    out += b.kind == BlobKind::sheet ? ",\"kind\":\"sheet\",\"hash\":" : ",\"kind\":\"audio\",\"hash\":";
    appendJsonString(out, b.hash);
    out += ",\"filename\":";
    appendJsonString(out, b.filename);
    out += ",\"size\":" + std::to_string(b.size);
    if (b.mimeType) {
      out += ",\"mimeType\":";
      appendJsonString(out, *b.mimeType);
    }
    if (b.durationMs) out += ",\"durationMs\":" + std::to_string(*b.durationMs);
    out += '}';
  }
  out += "]}";
  return out;
}

core::Json LanManifestBlob::toJson() const {
  core::Json out{{"songId", songId}, {"kind", std::string(blobKindName(kind))}, {"hash", hash}, {"filename", filename}, {"size", size}};
  if (mimeType) out["mimeType"] = *mimeType;
  if (durationMs) out["durationMs"] = *durationMs;
  return out;
}

LanManifestBlob LanManifestBlob::fromJson(const core::Json& value) {
  const LanManifest manifest = LanManifest::fromJson(core::Json{{"userId", ""}, {"blobs", core::Json::array({value})}});
  return manifest.blobs.front();
}

core::Json LanManifest::toJson() const {
  core::Json list = core::Json::array();
  for (const auto& blob : blobs) list.push_back(blob.toJson());
  return core::Json{{"version", version}, {"userId", userId}, {"blobs", std::move(list)}};
}

LanManifest LanManifest::fromJson(const core::Json& value) { return fromText(value.dump()); }

LanManifest LanManifest::fromText(std::string_view text) {
  if (text.size() > kMaxManifestBytes) throw LanManifestError("manifest: too large");
  if (auto manifest = manifestOfSpans(text)) return std::move(*manifest);
  return fromStream(text);
}

LanManifest LanManifest::fromStream(std::string_view text) {
  if (text.size() > kMaxManifestBytes) throw LanManifestError("manifest: too large");
  if (!core::jsonNestingAllowed(text)) throw LanManifestError("manifest: not JSON");
  ManifestReader reader;
  if (!core::readOutsideJson(text, reader)) throw LanManifestError("manifest: not JSON");
  return reader.manifest();
}

}  // namespace qzv::lan_sync
