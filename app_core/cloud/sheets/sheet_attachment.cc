// The sheet pointer: its tolerant read, its write-back and the resolving of its local file.
#include "cloud/sheets/sheet_attachment.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <vector>

#include <openssl/sha.h>

#include "cloud/backend/backend_errors.h"
#include "cloud/e2ee/box_formats.h"
#include "core/json/json_members.h"
#include "core/paths.h"

namespace qzv::cloud {

// Splits on both separators, so "/a\b//c/" gives a, b, c. Segments "." and ".." are kept as they
// are: refusing them is up to the caller, as `parsePointer` and `pointerSha256` do.
std::vector<std::string> relativePathSegments(std::string_view path) {
  std::vector<std::string> out;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next segment is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<RemoteBlobRef> RemoteBlobRef::parse(const core::Json& value) {
  static const core::JsonKeySet kKnown{"bucket", "object", "encSha256", "encBytes", "uploadedAt", "keyFingerprint"};
  if (!value.is_object()) return std::nullopt;
  core::TolerantJsonReader reader(value);
  RemoteBlobRef r;
  auto bucket = core::readJsonText(reader, "bucket");
  auto object = core::readJsonText(reader, "object");
  auto encSha = core::readJsonText(reader, "encSha256");
  auto encBytes = core::readJsonInt(reader, "encBytes");
  auto uploadedAt = core::readJsonText(reader, "uploadedAt");
  r.keyFingerprint = core::readJsonText(reader, "keyFingerprint");
  // The key fingerprint is missing from this test on purpose of the format: a remote part without
  // one is still valid, and `needsBlobReencryption` answers true for it.
  if (!bucket || !object || !encSha || !encBytes || !uploadedAt) return std::nullopt;
  r.bucket = *bucket;
  r.object = *object;
  r.encSha256 = *encSha;
  r.encBytes = *encBytes;
  r.uploadedAt = *uploadedAt;
  r.unknownKeys = core::collectUnknownJsonKeys(value, kKnown);
  // Comes after the fields and unknown keys are filled, because the values to keep are worked out
  // against what `toJson` would write for them.
  if (reader.recordedAnything()) r.unreadValues = reader.unreadValuesFor(r.toJson());
  return r;
}

core::Json RemoteBlobRef::toJson() const {
  core::Json out = core::Json::object();
  out["bucket"] = bucket;
  out["object"] = object;
  out["encSha256"] = encSha256;
  out["encBytes"] = encBytes;
  out["uploadedAt"] = uploadedAt;
  if (keyFingerprint) out["keyFingerprint"] = *keyFingerprint;
  // `parse` sets aside the members it could not read or does not know; merging both maps here is
  // what carries them through a read and write-back.
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

core::Json SheetPointer::toJson() const {
  core::Json out = core::Json::object();
  out["v"] = v;
  out["mime"] = mime;
  out["originalName"] = originalName;
  out["sha256"] = sha256;
  out["bytes"] = bytes;
  // Only the written form is normalized: a stored "a\b" goes out as "a/b", while the field keeps
  // the raw text, which `resolveSheetFile` needs to find a file under its older name.
  out["localRelativePath"] = normalizedRelativePath(localRelativePath);
  out["previewKind"] = previewKind;
  if (remote) out["remote"] = remote->toJson();
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

std::string SheetPointer::toJsonText() const { return core::encodeJsonText(toJson()); }

bool SheetPointer::isPdf() const {
  std::string kind = previewKind;
  // The parameter is unsigned char because `std::tolower` is undefined for negative values, which
  // a plain char may hold for non-ASCII bytes.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
  return kind == "pdf";
}

// Reads every member first and decides afterwards: one missing or mistyped required field refuses
// the whole pointer, whereas a missing "v" counts as 1 and a bad remote part costs only that part.
std::optional<SheetPointer> SheetAttachment::parsePointer(const std::optional<std::string>& attachmentJson) {
  static const core::JsonKeySet kKnown{"v", "mime", "originalName", "sha256", "bytes", "localRelativePath",
                                       "previewKind", "remote"};
  if (!attachmentJson) return std::nullopt;
  if (attachmentJson->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  const auto decoded = core::decodeJsonText(*attachmentJson);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  core::TolerantJsonReader reader(*decoded);
  SheetPointer p;
  p.v = core::readJsonInt(reader, "v").value_or(1);
  auto mime = core::readJsonText(reader, "mime");
  auto name = core::readJsonText(reader, "originalName");
  auto sha = core::readJsonText(reader, "sha256");
  auto bytes = core::readJsonInt(reader, "bytes");
  auto path = core::readJsonText(reader, "localRelativePath");
  auto kind = core::readJsonText(reader, "previewKind");
  if (!mime || !name || !sha || !bytes || !path || !kind) return std::nullopt;
  p.mime = *mime;
  p.originalName = *name;
  p.sha256 = *sha;
  p.bytes = *bytes;
  p.localRelativePath = *path;
  p.previewKind = *kind;
  if (const core::Json* remote = reader.raw("remote")) {
    p.remote = RemoteBlobRef::parse(*remote);
    // A remote part that does not parse leaves the pointer usable for its local file; the raw
    // value is kept so that writing the pointer back does not erase it.
    if (!p.remote) reader.keepUnreadValue("remote");
  }
  p.unknownKeys = core::collectUnknownJsonKeys(*decoded, kKnown);
  if (reader.recordedAnything()) p.unreadValues = reader.unreadValuesFor(p.toJson());
  // Checked per segment after splitting, so "a\..\b" is refused just as "a/../b" is, while a name
  // that merely contains dots, such as "a..b", passes.
  for (const auto& segment : relativePathSegments(p.localRelativePath))
    if (segment == "." || segment == "..") return std::nullopt;
  return p;
}

// Walks the text once and notes where the six required values lie, then applies the checks of
// `parsePointer` to those slices. The indexes used below follow the order of `kRequired`: 2 is
// sha256, 3 is bytes, 4 is localRelativePath. Reordering the array means changing them too.
std::optional<std::string> SheetAttachment::pointerSha256(const std::optional<std::string>& attachmentJson) {
  if (!attachmentJson || attachmentJson->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  const std::string_view text = *attachmentJson;
  // The members `parsePointer` requires, each the last of its key (as the JSON reader keeps it).
  static constexpr std::array<std::string_view, 6> kRequired{"mime", "originalName", "sha256", "bytes", "localRelativePath", "previewKind"};
  std::array<std::string_view, kRequired.size()> values;
  const bool walked = core::visitJsonObjectMembers(text, [&](const core::JsonMemberView& m) {
    for (std::size_t i = 0; i < kRequired.size(); ++i) {
      // A later member overwrites an earlier one of the same key, so the last wins. The slices
      // point into `attachmentJson` and still carry their quotes.
      if (m.key == kRequired[i]) values[i] = text.substr(m.valueBegin, m.end - m.valueBegin);
    }
  });
  if (!walked) {
    // A text the walk leaves to the JSON reader.
    const auto pointer = parsePointer(attachmentJson);
    return pointer ? std::optional<std::string>(pointer->sha256) : std::nullopt;
  }
  const auto isNumber = [](std::string_view v) { return !v.empty() && (v.front() == '-' || (v.front() >= '0' && v.front() <= '9')); };
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first character is enough to tell the type: a missing member is an empty slice, and
    // null, an object or an array starts with neither a quote nor a digit.
    if (values[i].empty() || (i == 3 ? !isNumber(values[i]) : values[i].front() != '"')) return std::nullopt;
  }
  const auto unquoted = [](std::string_view quoted) {
    // Without a backslash there are no escapes, so cutting off the two quotes gives the value;
    // only a text with escapes pays for a JSON parse.
    return quoted.find('\\') == std::string_view::npos ? std::string(quoted.substr(1, quoted.size() - 2))
                                                        : core::Json::parse(quoted).get<std::string>();
  };
  for (const auto& segment : relativePathSegments(unquoted(values[4])))
    if (segment == "." || segment == "..") return std::nullopt;
  return unquoted(values[2]);
}

std::optional<std::filesystem::path> SheetAttachment::localFile(const SheetPointer& pointer) {
  return resolveSheetFile(core::paths().applicationSupportDirectory(), pointer);
}

std::string normalizedRelativePath(std::string_view path) {
  std::string out;
  for (const auto& segment : relativePathSegments(path)) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

// Appends one segment at a time. A stored "/a/b" therefore lands under `root`, where appending it
// whole would replace `root`, as an absolute path does. Segments "." and ".." must have been
// refused before.
std::filesystem::path sheetLocalPath(const std::filesystem::path& root, const SheetPointer& pointer) {
  std::filesystem::path out = root;
  for (const auto& segment : relativePathSegments(pointer.localRelativePath)) out /= segment;
  return out;
}

// Looking up a file can also move it: one found only at the older place is renamed to the
// canonical place on the way. File-system errors go to `ec` and end in a usable path or none.
std::optional<std::filesystem::path> resolveSheetFile(const std::filesystem::path& root, const SheetPointer& pointer) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path primary = sheetLocalPath(root, pointer);
  if (fs::is_regular_file(primary, ec)) return primary;
  // A path already in canonical form has no second place to look: the older name would be the same
  // file that was just not found.
  if (normalizedRelativePath(pointer.localRelativePath) == pointer.localRelativePath) return std::nullopt;
  // An older writer's place: the stored path as one name (a backslash is part of a file name here),
  // considered only inside the root.
  std::string stored = pointer.localRelativePath;
  while (!stored.empty() && stored.front() == '/') stored.erase(stored.begin());
  // Leading slashes were stripped because `root / stored` would drop `root` for an absolute path;
  // a path of slashes alone leaves nothing to look for.
  if (stored.empty()) return std::nullopt;
  const fs::path legacy = (root / stored).lexically_normal();
  const fs::path base = root.lexically_normal();
  const auto rel = legacy.lexically_relative(base);
  // Compares normalized paths by text: with root "/data", a stored "x/../../y" becomes "/y", which
  // is "../y" relative to the root, and is refused.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(legacy, ec)) return std::nullopt;
  fs::create_directories(primary.parent_path(), ec);
  // A failed move is not a missing file: the older place is returned, so the sheet still opens,
  // and the next lookup tries the move again.
  if (ec) return legacy;
  fs::rename(legacy, primary, ec);
  if (ec) return legacy;
  return primary;
}

RemoteBlobRef RemoteBlobRef::withCiphertext(std::int64_t newEncBytes, std::string newEncSha256,
                                            std::optional<std::string> newKeyFingerprint) const {
  RemoteBlobRef out = *this;
  out.encBytes = newEncBytes;
  out.encSha256 = std::move(newEncSha256);
  // Replaces the old fingerprint even with none, so the fingerprint always describes the new
  // ciphertext and not the key of the earlier one.
  out.keyFingerprint = std::move(newKeyFingerprint);
  return out;
}

SheetPointer SheetPointer::copyWith(Changes changes) const {
  SheetPointer out = *this;
  // Clearing wins when `clearRemote` and `remote` are both given.
  if (changes.clearRemote) out.remote.reset();
  else if (changes.remote) out.remote = std::move(changes.remote);
  if (changes.v) out.v = *changes.v;
  if (changes.unreadValues) out.unreadValues = std::move(*changes.unreadValues);
  else if (changes.clearRemote) out.unreadValues = core::dropUnreadValues(unreadValues, {"remote"});
  return out;
}

std::string legacyKeyFingerprint(std::span<const std::uint8_t> key) {
  // `first(4)` requires at least four elements, so shorter keys are answered before it. A key
  // starting 0a 1b 2c 3d gives "0a1b2c3d".
  if (key.size() < 4) return "short";
  return e2ee::hexEncode(key.first(4));
}

DataKeyFingerprints DataKeyFingerprints::of(std::span<const std::uint8_t> key) {
  return {legacyKeyFingerprint(key), e2ee::keyFingerprint(key)};
}

KeyFingerprintComparison DataKeyFingerprints::matchFingerprint(std::string_view stored) const {
  while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.front()))) stored.remove_prefix(1);
  while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.back()))) stored.remove_suffix(1);
  // Tested before the general version form below; otherwise a "v2:" fingerprint of another key
  // would count as an unknown format instead of a mismatch.
  if (stored.starts_with("v2:")) return stored == versioned ? KeyFingerprintComparison::match : KeyFingerprintComparison::mismatch;
  // "v", one or more digits and a colon: a form of a newer build.
  std::size_t digits = 1;
  while (digits < stored.size() && std::isdigit(static_cast<unsigned char>(stored[digits]))) ++digits;
  // For "v3:ab" the scan stops at index 2, on the colon, so the format is unknown. "v:ab" has no
  // digit and falls through to the legacy comparison.
  if (stored.size() > 2 && stored[0] == 'v' && digits > 1 && digits < stored.size() && stored[digits] == ':')
    return KeyFingerprintComparison::unknownFormat;
  return stored == legacy ? KeyFingerprintComparison::match : KeyFingerprintComparison::mismatch;
}

std::string attachmentKeyMatch(const std::optional<RemoteBlobRef>& remote,
                               const std::optional<DataKeyFingerprints>& fingerprints) {
  // The remote part is looked at before the device key, so "no_device_key" means that a stored
  // fingerprint exists but there is nothing to compare it with.
  if (!remote || !remote->keyFingerprint) return "none";
  if (!fingerprints) return "no_device_key";
  switch (fingerprints->matchFingerprint(*remote->keyFingerprint)) {
    case KeyFingerprintComparison::unknownFormat: return "unknown_format";
    case KeyFingerprintComparison::mismatch: return "other_key";
    case KeyFingerprintComparison::match: break;
  }
  return "matches_current";
}

AttachmentBytesVerdict classifyDownloadedBlob(std::string_view objectEncSha, std::string_view objectPlainSha,
                                               std::string_view pointerEncSha, std::string_view recordedPlainSha) {
  // The plain digest decides first. For a pointer recording E1 and P1, an object with E2 and P1 is
  // pointerBehind, and one with P2 is not the recorded file whatever its encrypted digest. Digests
  // are compared as text, so both sides need the same letter case.
  if (objectPlainSha != recordedPlainSha) return AttachmentBytesVerdict::notTheRecordedFile;
  if (objectEncSha == pointerEncSha) return AttachmentBytesVerdict::intact;
  return AttachmentBytesVerdict::pointerBehind;
}

bool needsBlobReencryption(const std::optional<RemoteBlobRef>& remote, const DataKeyFingerprints& fingerprints) {
  if (!remote) return false;
  if (!remote->keyFingerprint) return true;
  // Both stored forms of the current key match, so a blob recorded with the legacy fingerprint is
  // not sealed again just for its older notation.
  return fingerprints.matchFingerprint(*remote->keyFingerprint) == KeyFingerprintComparison::mismatch;
}

std::string sheetBlobObjectPath(std::string_view userId, std::string_view songId) {
  return std::string(userId) + "/" + std::string(songId) + "/original.bin";
}

// Rethrows to get at the exception's type, so `error` must hold an exception:
// `std::rethrow_exception` is undefined for a null pointer.
bool isStorageNotFound(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackendHttpException& e) {
    if (e.status() == 404 || e.error() == "not_found") return true;
    std::string_view message = e.message();
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front()))) message.remove_prefix(1);
    // Some errors carry the server's answer as JSON in the message; a message that does not open
    // an object is turned down without decoding.
    if (!message.starts_with("{")) return false;
    const auto decoded = core::decodeJsonText(message);
    if (!decoded || !decoded->is_object()) return false;
    const auto asText = [&](const char* key) -> std::string {
      const auto it = decoded->find(key);
      if (it == decoded->end()) return {};
      // Numbers are dumped to text, so 404 and "404" both compare equal to "404".
      return it->is_string() ? it->get<std::string>() : it->dump();
    };
    return asText("statusCode") == "404" || asText("error") == "not_found";
  } catch (...) {
    return false;
  }
}

// The wipe reaches only this parameter: a caller must move its string in, or its own copy of the
// plain bytes stays in memory.
std::string encryptWithDataKey(std::span<const std::uint8_t> key, std::string plain) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
  e2ee::AesGcmBox box = e2ee::aesGcmEncrypt(e2ee::ByteView(bytes, plain.size()), key);
  // Wiped before the release, because freeing memory does not erase it.
  e2ee::wipeBytes(plain);
  // Swapping with a temporary gives the buffer back, where `clear` may keep the capacity. `bytes`
  // dangles from here on.
  std::string().swap(plain);
  std::string out;
  out.reserve(box.nonce.size() + box.ciphertext.size() + box.tag.size());
  const auto append = [&out](const e2ee::Bytes& part) {
    out.append(reinterpret_cast<const char*>(part.data()), part.size());
  };
  // The order nonce, ciphertext, tag is the stored format: `openAttachmentBlob` cuts by position,
  // so a change here makes existing objects unreadable.
  append(box.nonce);
  append(box.ciphertext);
  // Already copied into `out`, so the large buffer is let go at once.
  e2ee::Bytes().swap(box.ciphertext);
  append(box.tag);
  return out;
}

std::vector<std::uint8_t> openAttachmentBlob(std::span<const std::uint8_t> key, std::string object) {
  // Must come before the slicing: the ciphertext's end is counted back from the object's end, and
  // in a too short object it would fall before its start.
  if (object.size() < e2ee::kMinimumBoxLength)
    throw std::invalid_argument("Ciphertext too short to be a valid AES-GCM box");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(object.data());
  e2ee::AesGcmBox box;
  box.nonce.assign(bytes, bytes + e2ee::kNonceLength);
  box.ciphertext.assign(bytes + e2ee::kNonceLength, bytes + object.size() - e2ee::kTagLength);
  box.tag.assign(bytes + object.size() - e2ee::kTagLength, bytes + object.size());
  // The box holds copies of all three parts, so the object can go before decryption needs room for
  // the plain bytes.
  std::string().swap(object);
  return e2ee::openSealedFrame(box, key);
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Passing a buffer matters: given null, OpenSSL writes to a static array shared between threads.
  SHA256(bytes.data(), bytes.size(), digest);
  return e2ee::hexEncode(e2ee::ByteView(digest, sizeof digest));
}

std::string sha256Hex(std::string_view bytes) {
  return sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string_view attachmentUploadOutcomeName(AttachmentUploadOutcome outcome) {
  using O = AttachmentUploadOutcome;
  switch (outcome) {
    case O::uploaded: return "uploaded";
    case O::alreadyUpToDate: return "alreadyUpToDate";
    case O::skipped: return "skipped";
    case O::noLocalFile: return "noLocalFile";
    case O::noBlobAnywhere: return "noBlobAnywhere";
    case O::noCryptoKey: return "noCryptoKey";
    case O::tooLarge: return "tooLarge";
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    // With no default label, compilers can warn when a new outcome lacks a name.
    case O::failed: break;
  }
  return "failed";
}

std::string_view attachmentDownloadOutcomeName(AttachmentDownloadOutcome outcome) {
  using O = AttachmentDownloadOutcome;
  // "skipped", "noCryptoKey" and "failed" are also upload names, so a logged name alone does not
  // tell the direction of the transfer.
  switch (outcome) {
    case O::skipped: return "skipped";
    case O::downloaded: return "downloaded";
    case O::notFoundOnServer: return "notFoundOnServer";
    case O::stalePointer: return "stalePointer";
    case O::wrongKey: return "wrongKey";
    case O::noCryptoKey: return "noCryptoKey";
    case O::failed: break;
  }
  return "failed";
}

}  // namespace qzv::cloud
