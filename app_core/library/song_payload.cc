// The song payload of set-list files and shares.
#include "library/song_payload.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "core/errors.h"

namespace qzv::library {

using core::Json;

namespace {

// Turns a song row into a JSON object, leaving unset optional fields out, and for a sheet song
// measures and hashes its file. buildSongPayload puts that description into the object and appends
// a matching attachment that holds the path; attachmentBytes loads the content later, on request.
// Both hash functions end in hexOf, so their digests can be compared as text. Read failures throw
// through unreadable, which names the file without its directories.
std::string hexOf(const unsigned char* digest, unsigned int length) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += hex[digest[i] >> 4], out += hex[digest[i] & 15];
  return out;
}

[[noreturn]] void unreadable(const std::filesystem::path& file) {
  throw core::Exception("cannot read the sheet file " + file.filename().string());
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hexOf(digest, length);
}

std::string sha256HexOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) unreadable(file);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::string buffer(1 << 16, '\0');
  // A short last read sets the fail state yet still delivers bytes, so gcount decides what is
  // hashed. A file of 70000 bytes gives 65536, then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also stops the loop; bad() singles out an I/O error, which would otherwise
  // yield the digest of a partial file.
  if (in.bad()) unreadable(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hexOf(digest, length);
}

std::string attachmentBytes(const PayloadAttachment& attachment) {
  if (!attachment.file) return attachment.bytes;
  std::ifstream in(*attachment.file, std::ios::binary);
  if (!in) unreadable(*attachment.file);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) unreadable(*attachment.file);
  return bytes;
}

Json buildSongPayload(const database::Song& song, std::vector<PayloadAttachment>& attachments,
                      const SheetFiles& sheets) {
  Json out = Json::object();
  out["title"] = song.title;
  out["artist"] = song.artist;
  if (song.album) out["album"] = *song.album;
  if (song.songKey) out["key"] = *song.songKey;
  if (song.tempo) out["tempo"] = *song.tempo;
  if (song.capo) out["capo"] = *song.capo;
  if (song.playtime) out["playtime"] = *song.playtime;
  if (song.rating) out["rating"] = *song.rating;
  if (song.notes) out["notes"] = *song.notes;
  if (song.displaySettings) out["displaySettings"] = *song.displaySettings;
  if (song.playbackSettings) out["playbackSettings"] = *song.playbackSettings;
  out["transposeSteps"] = song.transposeSteps;
  out["contentKind"] = song.songContentKind.empty() ? "chordpro" : song.songContentKind;
  if (song.chordproText) out["chordproText"] = *song.chordproText;
  if (song.songContentKind == "sheet" && song.attachmentJson && sheets.localFile && sheets.describe) {
    const auto described = sheets.describe(*song.attachmentJson);
    // A path is looked up only for a described pointer, so a set `file` guarantees that
    // `described` can be dereferenced below. Its entries 0 to 2 are read without a length check.
    const auto file = described ? sheets.localFile(*song.attachmentJson) : std::nullopt;
    std::error_code error;
    if (file && std::filesystem::is_regular_file(*file, error)) {
      PayloadAttachment a;
      // Taken before the append, so it equals the attachment's position: with two already in the
      // vector it is 2.
      a.storageIndex = static_cast<int>(attachments.size());
      a.file = *file;
      a.size = std::filesystem::file_size(*file, error);
      if (error) unreadable(*file);
      a.sha256 = sha256HexOfFile(*file);
      a.mime = (*described)[0];
      out["attachment"] = Json{{"mime", a.mime},
                               {"originalName", (*described)[1]},
                               {"sha256", a.sha256},
                               {"bytes", a.size},
                               {"previewKind", (*described)[2]},
                               {"storageIndex", a.storageIndex}};
      // Moved last, since the JSON above still reads its fields; an earlier throw leaves the
      // vector untouched.
      attachments.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace qzv::library
