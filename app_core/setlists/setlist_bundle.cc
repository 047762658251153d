// Share payloads, the set-list file and the import of a received payload.
#include "setlists/setlist_bundle.h"

#include <cctype>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <memory>

#include "cloud/sheets/attachment_store.h"
#include "core/report.h"
#include "core/uuid.h"
#include "core/worker.h"
#include "core/zip_archive.h"
#include "database/change_log.h"
#include "database/date_time.h"
#include "database/table_names.h"
#include "database/value_sets.h"
#include "database/writes.h"
#include "import_export/chordpro_export.h"
#include "import_export/small_services.h"
#include "diagnostics/build_info.h"
#include "diagnostics/log.h"
#include "library/song_rows.h"
#include "setlists/setlist_dao.h"

namespace qzv::setlists {

// Turns songs and set lists into share payloads (JSON plus numbered sheet attachments), packs them
// into a zip, and brings such a payload back into the library. On the way in, the readers check
// the archive and yield a ReceivedShare, planShareImport turns its JSON into a checked ImportPlan
// without touching the database, and importSharePayload writes that plan in one transaction.
// Attachments are tied to songs by a storage index that appears both in the JSON and in the entry
// name. A small JSON record in app_meta separately tracks imports that are not yet confirmed.
SetlistTooLongException::SetlistTooLongException(std::size_t entries, std::size_t limit)
    : SetlistBundleFormatException("the set list has " + std::to_string(entries) + " entries, more than the " +
                                   std::to_string(limit) + " a set list may hold"),
      entries_(entries),
      limit_(limit) {}

using core::Json;
using database::Connection;
using database::DateTime;
using database::Setlist;
using database::SetlistSong;
using database::Song;
using database::SqlValue;
using database::Statement;
using database::Where;

namespace {

// One app_meta row under this key holds all unconfirmed imports, as a JSON object keyed by share
// id.
constexpr const char* kUnconfirmedKey = "share_imported_unconfirmed";
// 30 days, or 2,592,000 seconds. Older entries are dropped the next time an import is recorded,
// not when the record is read.
constexpr std::int64_t kUnconfirmedKeepSeconds = 30LL * 24 * 3600;

// Being noreturn lets callers use it as the last statement of a failing branch without a value to
// return. Everything thrown here is a SetlistBundleFormatException, which importSetlistBundle
// tells apart from other failures.
[[noreturn]] void formatFailure(const std::string& message) { throw SetlistBundleFormatException(message); }

// ---- typed reads of payload values: a value of another type fails the import

const Json* member(const Json& object, const char* key) {
  // A JSON null counts as a missing key, so every optional field read through here may be sent as
  // null or left out. The result points into the given object and is valid only as long as that
  // object is.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Missing and wrongly typed are kept apart: no value gives nullopt and lets the caller choose a
// default, while a number or list in its place ends the import.
std::optional<std::string> textOf(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) formatFailure(std::string("\"") + key + "\" is not a text");
  return v->get<std::string>();
}

// A whole number: fractions are rounded toward zero; not finite or beyond ±2^53 fails.
std::optional<std::int64_t> wholeOf(const Json& object, const char* key, std::int64_t lo = -(1LL << 53),
                                    std::int64_t hi = 1LL << 53) {
  // The bounds are tested on the value before it is cut, so a fraction just past a limit fails:
  // with a range of -24 to 24, 3.9 becomes 3 and -3.9 becomes -3, but 24.5 is refused rather than
  // cut to 24.
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) formatFailure(std::string("\"") + key + "\" is not a number");
  const double d = v->get<double>();
  // This has to come before the cast at the end, because converting a double that is not finite or
  // does not fit into an int64 is undefined behaviour.
  if (!std::isfinite(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
    formatFailure(std::string("\"") + key + "\" is out of range");
  // An integer is read directly, so it does not take the way through double; only fractions reach
  // the truncation.
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return static_cast<std::int64_t>(std::trunc(d));
}

// A fresh private folder under the system's temporary directory, removed with the guard.
struct TempFolder {
  // Set only once the folder exists. If the constructor throws, the destructor does not run and
  // there is nothing to remove.
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp writes the final name over the six X characters, so the pattern must be a modifiable
    // string and is itself the path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "share-rcv-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw core::Exception("cannot create a temporary folder");
    path = pattern;
  }
  // The error code overload keeps a failed removal from throwing out of a destructor, which would
  // end the program if it ran during another exception.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// ---- building

SheetFiles attachmentStoreSheetFiles(std::filesystem::path root, cloud::SheetPdfFlattener flatten) {
  // Binds the sheet callbacks to one attachment root. Each lambda holds its own copy of the root,
  // so the returned object does not depend on this call's arguments.
  SheetFiles files;
  // A pointer text that cannot be parsed gives nullopt, the same answer as a pointer without a
  // local file.
  files.localFile = [root](const std::string& pointerJson) -> std::optional<std::filesystem::path> {
    const auto pointer = cloud::SheetAttachment::parsePointer(pointerJson);
    return pointer ? cloud::resolveSheetFile(root, *pointer) : std::nullopt;
  };
  files.describe = [](const std::string& pointerJson) -> std::optional<std::vector<std::string>> {
    const auto pointer = cloud::SheetAttachment::parsePointer(pointerJson);
    if (!pointer) return std::nullopt;
    return std::vector<std::string>{pointer->mime, pointer->originalName, pointer->previewKind};
  };
  // The returned JSON text is what insertSong puts into the new song's attachment column, so the
  // format parsed by localFile and describe is the one produced here.
  files.store = [root, flatten = std::move(flatten)](const std::string& mime, const std::string& previewKind,
                                                     const std::string& songId, const std::filesystem::path& file) {
    return cloud::storeSharedAttachmentIn(root, mime, previewKind, songId, file, flatten).toJsonText();
  };
  // Called while an import's exception is being handled. A failure here is reported and swallowed
  // so that the original exception is the one that reaches the caller.
  files.remove = [root](const std::string& songId) {
    try {
      cloud::removeSongAttachmentFolder(root, songId);
    } catch (...) {
      core::ignoreFailure("setlist_bundle", "removing the sheet of a rolled-back import");
    }
  };
  return files;
}

// Entries are written in the order given, each with its full song object, so a song used twice in
// the list is written twice. All songs add their sheets to the same attachment list.
SharePayload buildSetlistPayload(const std::vector<SetlistSong>& entries, const Setlist& setlist,
                                 const std::vector<Song>& songs, const SheetFiles& sheets) {
  // Holds pointers into the songs argument, to avoid copying whole songs; a song given twice is
  // harmless because the later pointer replaces the earlier one.
  std::map<std::string, const Song*> byId;
  for (const auto& s : songs) byId[s.id] = &s;
  SharePayload out{"setlist", Json::object(), {}};
  Json list = Json::array();
  for (const auto& e : entries) {
    auto song = byId.find(e.songId);
    // An entry whose song was not supplied, such as a deleted one, is left out. The others keep
    // their stored positions, so entries at 0, 1 and 2 with the middle song gone are sent as 0 and
    // 2.
    if (song == byId.end()) continue;
    Json entry = Json::object();
    entry["position"] = e.position;
    // Optional values are written only when set, so the importer can tell "no override" from an
    // override of zero or an empty text.
    if (e.keyOverride) entry["keyOverride"] = *e.keyOverride;
    if (e.transposeSteps) entry["transposeSteps"] = *e.transposeSteps;
    if (e.notes) entry["notes"] = *e.notes;
    entry["song"] = buildSongPayload(*song->second, out.attachments, sheets);
    list.push_back(std::move(entry));
  }
  Json object = Json::object();
  object["title"] = setlist.title;
  if (setlist.description) object["description"] = *setlist.description;
  if (setlist.eventLocation) object["eventLocation"] = *setlist.eventLocation;
  if (setlist.eventDate) object["eventDate"] = setlist.eventDate->toLocal().toIso8601();
  object["entries"] = std::move(list);
  out.payload = Json{{"version", 2}, {"kind", "setlist"}, {"setlist", std::move(object)}};
  return out;
}

// A single song carries the same version field as a set list; the "kind" value is what makes
// planShareImport read "song" instead of "setlist".
SharePayload buildSongSharePayload(const Song& song, const SheetFiles& sheets) {
  SharePayload out{"song", Json::object(), {}};
  Json object = buildSongPayload(song, out.attachments, sheets);
  out.payload = Json{{"version", 2}, {"kind", "song"}, {"song", std::move(object)}};
  return out;
}

// ---- the file

namespace {

// Shared by the in-memory and the file writer, so both produce the same manifest. The format tag
// must stay equal to the one readBundleArchive compares with, or exported files can no longer be
// imported.
std::string manifestText(const std::string& appVersion, const std::string& createdAt) {
  return Json{{"format", "qzvl"}, {"version", 2}, {"created_at", createdAt}, {"app_version", appVersion}}.dump();
}

}  // namespace

// Builds the whole archive in memory and returns its bytes. The reader looks entries up by name,
// so their order in the zip carries no meaning.
std::string writeSetlistBundle(const std::string& appVersion, const SharePayload& payload, const std::string& createdAt) {
  const std::string manifest = manifestText(appVersion, createdAt);
  const std::string setlist = payload.payload.dump();
  try {
    core::ZipWriter zip;
    zip.add("manifest.json", manifest);
    zip.add("setlist.json", setlist);
    // The index in the entry name is the only link back to the song's attachment object: storage
    // index 3 becomes "attachments/3.bin", and the reader turns that name into 3 again.
    for (const auto& a : payload.attachments)
      zip.add("attachments/" + std::to_string(a.storageIndex) + ".bin", attachmentBytes(a));
    return zip.finish();
  } catch (const core::Exception& e) {
    throw core::Exception(std::string("writeSetlistBundle failed: ") + e.what());
  }
}

// Same content as writeSetlistBundle, but written to disk as it goes, and a sheet that lies in a
// file is added from that file instead of being loaded first.
void writeSetlistBundleFile(const std::filesystem::path& file, const std::string& appVersion,
                            const SharePayload& payload, const std::string& createdAt) {
  try {
    core::ZipWriter zip(file);
    zip.add("manifest.json", manifestText(appVersion, createdAt));
    zip.add("setlist.json", payload.payload.dump());
    for (const auto& a : payload.attachments) {
      const std::string name = "attachments/" + std::to_string(a.storageIndex) + ".bin";
      // An attachment has either a file or bytes; the file wins when it is set.
      if (a.file) {
        zip.addFile(name, *a.file);
      } else {
        zip.add(name, a.bytes);
      }
    }
    // Must run inside the try, before the permissions are changed: closing completes the archive,
    // and a failure at this point needs the same wrapping as the earlier ones.
    zip.close();
  } catch (const core::Exception& e) {
    throw core::Exception(std::string("writeSetlistBundle failed: ") + e.what());
  }
  // The archive is renamed into place with the temporary file's mode.
  std::error_code error;
  // Owner may read and write, everyone else may read. A failure lands in the error code and is
  // dropped, since the archive itself is already complete.
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               error);
}

std::string setlistBundleFileName(const std::string& title) { return import_export::fileNameFromTitle(title, "setlist"); }

namespace {

// The wording separates a file that is no zip at all from a zip that is damaged; both end as the
// same exception type.
[[noreturn]] void zipFailure(const core::ZipFormatError& e) {
  formatFailure(e.notAnArchive() ? "Not a .qzvl file (" + e.detail() + ")." : "Corrupt .qzvl (" + e.detail() + ").");
}

ReceivedShare readBundleArchive(const core::ZipReader& archive);

}  // namespace

// The four bytes are the signature of a zip's first local file header. An archive without entries
// starts with a different signature, so it is refused here as not being a bundle.
ReceivedShare readSetlistBundle(std::string_view bytes, const BundleLimits& limits) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    formatFailure("Not a .qzvl file (missing zip header).");
  // Every entry's inflated size is checked before anything is inflated.
  std::optional<core::ZipReader> opened;
  try {
    opened.emplace(bytes, limits);
  } catch (const core::ZipFormatError& e) {
    zipFailure(e);
  }
  return readBundleArchive(*opened);
}

// Does the same as readSetlistBundle for a file on disk. A file shorter than four bytes fails the
// read and gets the same message as one with a wrong header.
ReceivedShare readSetlistBundleFile(const std::filesystem::path& file, const BundleLimits& limits) {
  {
    // The stream lives in its own block so that it is closed before the archive reader opens the
    // file.
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, 4) || std::string_view(head, 4) != std::string_view("PK\x03\x04", 4))
      formatFailure("Not a .qzvl file (missing zip header).");
  }
  std::optional<core::ZipReader> opened;
  try {
    opened.emplace(core::ZipReader::FromFile{}, file, limits);
  } catch (const core::ZipFormatError& e) {
    zipFailure(e);
  }
  return readBundleArchive(*opened);
}

namespace {

// Common end of both readers. It goes from the manifest to the payload to the attachments, so a
// foreign zip is turned away before any of its larger entries are inflated.
ReceivedShare readBundleArchive(const core::ZipReader& archive) {
  const auto count = static_cast<std::int64_t>(archive.entries().size());
  // Inflates at most the declared size and refuses an entry whose data says otherwise.
  auto inflate = [&](std::int64_t i) {
    try {
      return archive.read(static_cast<std::size_t>(i));
    } catch (const core::ZipFormatError& e) {
      zipFailure(e);
    }
    return std::string();
  };
  auto find = [&](const char* name) -> std::int64_t {
    const auto at = archive.find(name);
    return at ? static_cast<std::int64_t>(*at) : -1;
  };
  auto parse = [&](const std::string& text) {
    // Nesting is measured on the raw text first, so a deeply nested document is refused before the
    // parser builds it.
    if (!core::jsonNestingAllowed(text)) formatFailure("Corrupt .qzvl (nested too deeply).");
    try {
      return Json::parse(text);
    } catch (const Json::exception& e) {
      formatFailure(std::string("Corrupt .qzvl (") + e.what() + ").");
    }
  };

  const std::int64_t manifestIndex = find("manifest.json");
  if (manifestIndex < 0) formatFailure("Not a .qzvl file (missing manifest.json).");
  const Json manifest = parse(inflate(manifestIndex));
  // The tag alone decides; no other manifest field is read.
  if (!manifest.is_object() || !manifest.contains("format") || manifest["format"] != "qzvl")
    formatFailure("Not a .qzvl bundle (wrong format tag).");
  const std::int64_t payloadIndex = find("setlist.json");
  if (payloadIndex < 0) formatFailure("Corrupt .qzvl (missing setlist.json).");
  Json payload = parse(inflate(payloadIndex));
  if (!payload.is_object()) formatFailure("Corrupt .qzvl (bad setlist.json).");

  // A file names no sender and has no share id, so a fixed id and an empty name stand in. The kind
  // starts as "setlist" and is replaced below when the payload states one.
  ReceivedShare share{"qzvl-import", "", "setlist", std::move(payload), {}};
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = archive.entries()[static_cast<std::size_t>(i)].name;
    // Folders and entries outside "attachments/" are skipped without an error, so extra entries do
    // not stop an import.
    if (name.empty() || name.back() == '/' || name.rfind("attachments/", 0) != 0) continue;
    // 12 is the length of "attachments/". Every ".bin" in the remainder is removed, so
    // "attachments/7.bin" and "attachments/7" both give 7.
    std::string rest = name.substr(12);
    for (auto at = rest.find(".bin"); at != std::string::npos; at = rest.find(".bin")) rest.erase(at, 4);
    // At most nine digits, so the largest value is 999,999,999 and std::stoi cannot overflow an
    // int. Names that are not plain numbers are skipped.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    share.attachments.push_back({std::stoi(rest), inflate(i)});
  }
  // Only the type is checked here; whether the kind is a known one is decided by planShareImport.
  if (const Json* kind = member(share.payload, "kind")) {
    if (!kind->is_string()) formatFailure("Corrupt .qzvl (\"kind\" is not a text).");
    share.kind = kind->get<std::string>();
  }
  return share;
}

}  // namespace

// ---- import

namespace {

// A song object read into the values of a new song; its id is made when it is written.
SongPlan planSong(const Json& song, const std::map<int, const ReceivedAttachment*>& blobs) {
  // Reads every field before anything is written, so one bad value stops the import as a whole.
  // The ranges passed to wholeOf are the accepted limits for each field.
  SongPlan plan;
  auto& v = plan.values;
  v.title = textOf(song, "title").value_or("Untitled");
  v.artist = textOf(song, "artist").value_or("");
  // The match values keep a missing title as empty, while the stored title becomes "Untitled". A
  // song sent without a title is therefore not matched to a library song that is really called
  // "Untitled".
  plan.matchTitle = textOf(song, "title").value_or("");
  plan.matchArtist = textOf(song, "artist").value_or("");
  plan.matchText = textOf(song, "chordproText");
  if (auto s = textOf(song, "album")) v.album = *s;
  if (auto s = textOf(song, "key")) v.songKey = *s;
  if (auto n = wholeOf(song, "tempo", 0, 100'000)) v.tempo = *n;
  // Capo and transposeSteps fall back to 0, whereas tempo, playtime and rating are left unset when
  // missing.
  v.capo = wholeOf(song, "capo", -24, 24).value_or(0);
  if (auto n = wholeOf(song, "playtime", 0, 1LL << 40)) v.playtime = *n;
  if (auto n = wholeOf(song, "rating", -100, 100)) v.rating = *n;
  if (auto s = textOf(song, "notes")) v.notes = *s;
  if (auto s = textOf(song, "displaySettings")) v.displaySettings = *s;
  if (auto s = textOf(song, "playbackSettings")) v.playbackSettings = *s;
  v.transposeSteps = wholeOf(song, "transposeSteps", -1000, 1000).value_or(0);
  const std::string kind = textOf(song, "contentKind").value_or("chordpro");
  v.songContentKind = kind;
  if (plan.matchText) v.chordproText = *plan.matchText;
  const Json* attachment = member(song, "attachment");
  // A sheet is looked for only when the content kind says so and the attachment is an object;
  // otherwise the song is planned without one.
  if (kind == "sheet" && attachment && attachment->is_object()) {
    const auto index = wholeOf(*attachment, "storageIndex", 0, std::numeric_limits<int>::max());
    SongPlan::Sheet sheet;
    sheet.name = receivedSheetFileName(textOf(*attachment, "originalName").value_or(""));
    sheet.mime = textOf(*attachment, "mime").value_or("application/octet-stream");
    sheet.previewKind = textOf(*attachment, "previewKind").value_or("pdf");
    const auto size = wholeOf(*attachment, "bytes", 0, 1LL << 40);
    const auto hash = textOf(*attachment, "sha256");
    // Without an index, or with one that no received attachment has, the song is still imported
    // but gets no sheet. Only an attachment that is present and does not match is an error.
    auto blob = index ? blobs.find(static_cast<int>(*index)) : blobs.end();
    if (blob != blobs.end()) {
      // The blob must be the file the payload describes.
      const ReceivedAttachment& received = *blob->second;
      // Size and hash must both be given and both agree. For a received file the size and hash
      // recorded with it are compared, so it is not read again; for bytes the hash is computed
      // here.
      const bool matches =
          received.file ? size && hash && static_cast<std::uint64_t>(*size) == received.fileBytes && *hash == received.fileSha256
                        : size && hash && *size == static_cast<std::int64_t>(received.bytes.size()) &&
                              *hash == sha256Hex(received.bytes);
      if (!matches) formatFailure("attachment " + std::to_string(*index) + " does not match its size and hash");
      // A plain pointer into the received share, which must therefore outlive the plan.
      // importSharePayload holds both until the transaction is over.
      sheet.received = &received;
      plan.sheet = std::move(sheet);
    }
  }
  return plan;
}

// A missing object reads as an empty one, so its fields take their defaults: a song share without
// "song" gives a song called "Untitled".
Json objectAt(const Json& parent, const char* key) {
  const Json* v = member(parent, key);
  if (!v) return Json::object();
  if (!v->is_object()) formatFailure(std::string("\"") + key + "\" is not an object");
  return *v;
}

}  // namespace

// Pure check and translation: it uses no database and either returns a complete plan or throws.
// Exactly one shape is filled, the single song or the set list fields.
ImportPlan planShareImport(const ReceivedShare& share) {
  std::map<int, const ReceivedAttachment*> blobs;
  // When two attachments carry the same index, the later one wins.
  for (const auto& a : share.attachments) blobs[a.index] = &a;
  ImportPlan plan;
  plan.kind = share.kind;
  const Json& payload = share.payload;
  if (share.kind == "song") {
    plan.song = planSong(objectAt(payload, "song"), blobs);
    return plan;
  }
  if (share.kind != "setlist") formatFailure("unknown share kind: " + share.kind);
  const Json setlist = objectAt(payload, "setlist");
  const Json* entries = member(setlist, "entries");
  if (entries && !entries->is_array()) formatFailure("\"entries\" is not a list");
  plan.title = textOf(setlist, "title").value_or("Untitled");
  plan.description = textOf(setlist, "description");
  plan.eventLocation = textOf(setlist, "eventLocation");
  plan.eventDate = import_export::parseOptionalDate(member(setlist, "eventDate"));
  // A set list without entries is valid and is imported as an empty one.
  if (!entries) return plan;
  // Checked before any entry is planned, so an oversized list costs no hashing. This exception
  // carries both numbers for the caller.
  if (entries->size() > kMaxSetlistEntries) throw SetlistTooLongException(entries->size(), kMaxSetlistEntries);
  plan.entries.reserve(entries->size());
  std::int64_t j = 0;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) formatFailure("an entry is not an object");
    const Json* song = member(entry, "song");
    if (!song || !song->is_object()) formatFailure("an entry's \"song\" is not an object");
    EntryPlan e;
    e.song = planSong(*song, blobs);
    // An entry without a position takes its zero-based place in the list, so the third one gets 2.
    // Given positions are kept as they are, even when they repeat or leave gaps.
    e.position = wholeOf(entry, "position", -(1LL << 31), 1LL << 31).value_or(j);
    e.keyOverride = textOf(entry, "keyOverride");
    e.notes = textOf(entry, "notes");
    e.transposeSteps = wholeOf(entry, "transposeSteps", -1000, 1000);
    plan.entries.push_back(std::move(e));
    ++j;
  }
  return plan;
}

namespace {

// The plan's rows, written inside the import's transaction.
struct PlanWriter {
  // The connection of the running transaction. Everything written through it is undone if a later
  // step throws.
  Connection& db;
  const ShareImportOptions& options;
  DateTime now;
  // Refers to a list kept outside the transaction, because the ids are needed after a rollback to
  // remove files that the database cannot undo.
  std::vector<std::string>& storedSheets;

  // The live songs that an entry may match, by title, artist and text, read in one pass over the
  // songs (the first by rowid wins) and grown by the songs the import writes, so that matching
  // stays linear in the entries.
  std::unordered_map<std::string, std::string> matches;
  // Tells insertSong whether matching is in use. When it is not, no keys are collected and each
  // entry gets its own new song, even if two are alike.
  bool matchesRead = false;

  // Zero bytes separate the parts, so "ab" with "c" and "a" with "bc" give different keys. The "="
  // marks a text that is present: a song with an empty text ends in "=", one without a text does
  // not, and the two do not match.
  static std::string matchKey(std::string_view title, std::string_view artist, const std::optional<std::string_view>& text) {
    std::string key;
    key.reserve(title.size() + artist.size() + (text ? text->size() : 0) + 3);
    key.append(title).push_back('\0');
    key.append(artist).push_back('\0');
    if (text) key.append("=").append(*text);
    return key;
  }
  static std::string matchKey(const SongPlan& song) {
    return matchKey(song.matchTitle, song.matchArtist,
                    song.matchText ? std::optional<std::string_view>(*song.matchText) : std::nullopt);
  }

  // Must run before findMatchingSong, which otherwise sees an empty map and finds nothing.
  void readMatches(const std::vector<EntryPlan>& entries) {
    matchesRead = true;
    std::unordered_set<std::string> wanted;  // title and artist of the entries
    for (const EntryPlan& e : entries) wanted.insert(matchKey(e.song.matchTitle, e.song.matchArtist, std::nullopt));
    Statement rows = db.prepare(
        "SELECT id, title, artist, chordpro_text FROM songs WHERE deleted_at IS NULL AND title IS NOT NULL "
        "AND artist IS NOT NULL ORDER BY rowid");
    while (rows.step()) {
      const std::string_view title = rows.columnTextView(1), artist = rows.columnTextView(2);
      // The first filter ignores the text, so full keys with long song texts are built only for
      // songs whose title and artist some entry asks for.
      if (!wanted.contains(matchKey(title, artist, std::nullopt))) continue;
      const std::optional<std::string_view> text =
          rows.columnIsNull(3) ? std::nullopt : std::optional<std::string_view>(rows.columnTextView(3));
      matches.emplace(matchKey(title, artist, text), rows.columnText(0));
    }
  }

  // The comparison is exact: a difference in case, a space or one character of the text makes it
  // another song.
  std::optional<std::string> findMatchingSong(const SongPlan& song) {
    auto it = matches.find(matchKey(song));
    if (it == matches.end()) return std::nullopt;
    return it->second;
  }

  // The id is made first because the sheet is stored under it before the row exists. The row then
  // gets the attachment text that the store returns.
  std::string insertSong(const SongPlan& song) {
    database::NewSong v = song.values;
    const std::string id = core::newUuid();
    v.id = id;
    if (options.owner) v.ownerId = *options.owner;
    v.createdAt = now;
    v.updatedAt = now;
    // Without a store callback the song is written without its sheet.
    if (song.sheet && options.sheets.store) {
      // The folder is removed at the end of this block, so the store must be done with the file
      // when it returns.
      TempFolder folder;
      const auto file = folder.path / song.sheet->name;
      if (song.sheet->received->file) {
        // A downloaded file goes in by the file system, never through memory.
        std::error_code ec;
        // A hard link costs no copying but works only within one file system; on failure the file
        // is copied, and a failed copy throws and ends the import.
        std::filesystem::create_hard_link(*song.sheet->received->file, file, ec);
        if (ec) std::filesystem::copy_file(*song.sheet->received->file, file);
      } else {
        std::ofstream out(file, std::ios::binary);
        const std::string& bytes = song.sheet->received->bytes;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw core::Exception("cannot write the received sheet");
      }
      v.attachmentJson = options.sheets.store(song.sheet->mime, song.sheet->previewKind, id, file);
      // From here on a failure anywhere in the import must also remove this song's sheet, so the
      // id is noted before the row is inserted.
      storedSheets.push_back(id);
    }
    library::SongsDao::insertSongRowOn(db, database::newSongValues(v), now);
    // A later entry of the same song matches this one, as it would match a song already there.
    if (matchesRead)
      matches.emplace(matchKey(song.values.title, song.matchArtist,
                               song.matchText ? std::optional<std::string_view>(*song.matchText) : std::nullopt),
                      id);
    return id;
  }
};

}  // namespace

// The share and options are taken by value so that they live in the coroutine's frame until it
// ends, which is why the transaction's lambda may refer to options. The database is a reference
// and must outlive the task.
core::Task<ShareImportResult> importSharePayload(database::LibraryDatabase& database, ReceivedShare share,
                                                 ShareImportOptions options) {
  // One timestamp for the whole import, so all new rows and the unconfirmed record carry the same
  // time.
  const DateTime now = DateTime::now();
  auto received = std::make_shared<ReceivedShare>(std::move(share));
  // Every value is read and checked before the library is touched.
  auto plan = std::make_shared<ImportPlan>(planShareImport(*received));
  auto stored = std::make_shared<std::vector<std::string>>();
  try {
    co_return co_await database.transaction([received, plan, &options, now, stored](Connection& db) {
      PlanWriter writer{db, options, now, *stored};
      ShareImportResult result;
      if (plan->song) {
        result.songIds.push_back(writer.insertSong(*plan->song));
      } else {
        const database::SetlistsCompanion list = database::newSetlistValues({.id = core::newUuid(),
                                                                             .title = plan->title,
                                                                             .description = plan->description,
                                                                             .eventDate = plan->eventDate,
                                                                             .eventLocation = plan->eventLocation,
                                                                             .ownerId = options.owner,
                                                                             .createdAt = now,
                                                                             .updatedAt = now});
        // Songs are settled before the set list is written, because each entry row needs the id of
        // its song. songIds[j] belongs to plan entry j, whether that song was matched or newly
        // inserted.
        std::vector<std::string> songIds;
        songIds.reserve(plan->entries.size());
        if (options.matchExisting) writer.readMatches(plan->entries);
        for (const auto& e : plan->entries) {
          std::optional<std::string> id;
          if (options.matchExisting) id = writer.findMatchingSong(e.song);
          songIds.push_back(id ? *id : writer.insertSong(e.song));
        }
        insertSetlistRowOn(db, list);
        for (std::size_t j = 0; j < plan->entries.size(); ++j) {
          const EntryPlan& e = plan->entries[j];
          insertSetlistSongRowOn(db, database::newSetlistEntryValues({.id = core::newUuid(),
                                                                     .setlistId = *list.id.value(),
                                                                     .songId = songIds[j],
                                                                     .position = e.position,
                                                                     .keyOverride = e.keyOverride,
                                                                     .transposeSteps = e.transposeSteps,
                                                                     .notes = e.notes,
                                                                     .ownerId = options.owner,
                                                                     .createdAt = now,
                                                                     .updatedAt = now}));
        }
        result.songIds = std::move(songIds);
        result.setlistId = *list.id.value();
        result.setlistTitle = plan->title;
      }
      // Written in the same transaction as the rows, so the record exists only if the import does.
      // The count is one per entry, including matched and repeated songs.
      if (options.recordUnconfirmed)
        recordUnconfirmedShareImportOn(db, received->id, received->senderName,
                                       static_cast<std::int64_t>(result.songIds.size()), result.setlistTitle, now);
      return result;
    });
  } catch (...) {
    // A rolled-back import leaves no sheet file behind.
    if (options.sheets.remove)
      for (const auto& id : *stored) options.sheets.remove(id);
    throw;
  }
}

// A song id takes precedence over a set list id. With neither, an empty id is looked up, which
// ends in "setlist not found" if no such list exists.
core::Task<SharePayload> buildSharePayload(database::LibraryDatabase& database, std::optional<std::string> songId,
                                           std::optional<std::string> setlistId, SheetFiles sheets) {
  if (songId) {
    auto song = co_await library::SongsDao(database).findById(*songId);
    if (!song) throw core::Exception("song not found");
    co_return buildSongSharePayload(*song, sheets);
  }
  struct Read {
    std::optional<Setlist> setlist;
    std::vector<SetlistSong> entries;
    std::vector<Song> songs;
  };
  const std::string id = setlistId.value_or("");
  // The list, its entries and the songs are read in one database call, and the payload is built
  // only afterwards.
  Read read = co_await database.run([id](Connection& db) {
    Read r;
    r.setlist = getSetlistOn(db, id);
    if (!r.setlist) return r;
    r.entries = setlistSongRowsOn(db, id);
    // A deleted song returns no row and is simply not added; buildSetlistPayload then drops its
    // entry.
    for (const auto& e : r.entries) {
      auto rows = database::select<Song>(
          db, Where::equals(database::tables::songs::kId, e.songId) && Where{"deleted_at IS NULL", {}});
      if (!rows.empty()) r.songs.push_back(std::move(rows.front()));
    }
    return r;
  });
  if (!read.setlist) throw core::Exception("setlist not found");
  co_return buildSetlistPayload(read.entries, *read.setlist, read.songs, sheets);
}

// An unknown set list gives nullopt here, not an exception. The title is read separately from the
// payload, so a list deleted between the two reads surfaces as the exception from
// buildSharePayload.
core::Task<std::optional<SetlistExport>> exportSetlistBundle(database::LibraryDatabase& database, std::string setlistId,
                                                             SheetFiles sheets) {
  auto title = co_await database.run([setlistId](Connection& db) -> std::optional<std::string> {
    auto list = getSetlistOn(db, setlistId);
    return list ? std::optional<std::string>(list->title) : std::nullopt;
  });
  if (!title) co_return std::nullopt;
  SetlistExport out;
  out.payload = co_await buildSharePayload(database, std::nullopt, setlistId, std::move(sheets));
  // Counts the entries that were written, so entries dropped for a missing song are not included.
  out.songs = static_cast<std::int64_t>(out.payload.payload["setlist"]["entries"].size());
  out.fileName = setlistBundleFileName(*title) + ".qzvl";
  co_return out;
}

core::Task<void> SetlistExport::writeTo(std::filesystem::path file) const {
  // Compressing the sheets takes a while: on a worker, with the time and version read here.
  auto shared = std::make_shared<const SharePayload>(payload);
  std::string version = diagnostics::packageInfo().version;
  std::string createdAt = DateTime::now().toUtc().toIso8601();
  co_await core::onWorker([file, shared, version, createdAt] {
    writeSetlistBundleFile(file, version, *shared, createdAt);
  });
}

// Imports a file with matching switched on, so songs already in the library are reused rather than
// added again. Reading errors keep their type; errors after that point are logged and partly
// translated.
core::Task<ShareImportResult> importSetlistBundle(database::LibraryDatabase& database, std::filesystem::path file,
                                                  std::optional<std::string> owner, SheetFiles sheets) {
  ReceivedShare share;
  try {
    share = readSetlistBundleFile(file);
  } catch (const SetlistBundleFormatException&) {
    diagnostics::logAdvanced("setlist_bundle", "import_not_qzvl");
    throw;
  }
  ShareImportOptions options;
  options.matchExisting = true;
  options.owner = std::move(owner);
  options.sheets = std::move(sheets);
  // The exception is kept and handled after the catch block, where its text can be used for both
  // the log and the new message.
  std::exception_ptr failure;
  try {
    co_return co_await importSharePayload(database, std::move(share), std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = core::errorText(failure);
  diagnostics::logAdvanced("setlist_bundle", "import_fail", {{"err", text}});
  // A file that reads but cannot be imported is an import failure, not a format one; the entry cap
  // keeps its numbers, and every other failure (a failed write) stays what it is.
  try {
    // The handlers depend on their order: SetlistTooLongException derives from
    // SetlistBundleFormatException, so placed second it would be caught by the base and lose its
    // numbers.
    std::rethrow_exception(failure);
  } catch (const SetlistTooLongException&) {
    throw;
  } catch (const SetlistBundleFormatException&) {
    throw core::Exception("importSetlistBundle failed: " + text);
  }
}

// The address is trimmed first, so one made only of spaces counts as missing. It is also left out
// when it equals the name, to avoid showing the same text twice.
std::string senderDisplayName(const std::string& senderName, const std::optional<std::string>& senderEmail) {
  std::string email = senderEmail.value_or("");
  const auto first = email.find_first_not_of(" \t\r\n");
  email = first == std::string::npos ? std::string() : email.substr(first, email.find_last_not_of(" \t\r\n") - first + 1);
  if (email.empty() || email == senderName) return senderName;
  return senderName + " <" + email + ">";
}

// Only a known extension survives from the sender's name, so nothing else of it can reach a path:
// "Score.PDF" becomes "sheet.pdf", while "notes.txt" and a name without a dot become "sheet.bin".
std::string receivedSheetFileName(std::string_view senderName) {
  static constexpr std::string_view kSheetExtensions[] = {"pdf", "png", "jpg", "jpeg", "gif", "webp",
                                                          "tif", "tiff", "bmp", "svg"};
  const auto dot = senderName.find_last_of('.');
  // A slash or backslash after the last dot means the dot belongs to a folder, as in "v1.2/tune",
  // and the file itself has no extension.
  if (dot == std::string_view::npos || senderName.find_first_of("/\\", dot) != std::string_view::npos) return "sheet.bin";
  std::string extension(senderName.substr(dot + 1));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes outside ASCII.
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto known : kSheetExtensions)
    if (extension == known) return "sheet." + extension;
  return "sheet.bin";
}

// ---- the unconfirmed-import record

namespace {

// Anything other than a JSON object reads as an empty record, so a damaged value does not block
// recording or reading; the next write replaces it.
Json readRecordOn(Connection& db) {
  auto value = db.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(kUnconfirmedKey)});
  if (!value || !value->isText() || value->text().empty()) return Json::object();
  Json record = core::parseOutsideJson(value->text());
  return record.is_object() ? record : Json::object();
}

}  // namespace

// Reads the whole record, changes it and writes it back, so it must run on the connection of the
// transaction that does the import. Recording the same share id again replaces its earlier entry.
void recordUnconfirmedShareImportOn(Connection& db, const std::string& shareId, const std::string& sender,
                                    std::int64_t songs, const std::optional<std::string>& setlistTitle, DateTime now) {
  Json record = readRecordOn(db);
  Json entry{{"at", now.toUtc().toIso8601()}, {"songs", songs}, {"sender", sender}};
  if (setlistTitle) entry["setlist"] = *setlistTitle;
  record[shareId] = std::move(entry);
  Json kept = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    // Entries without a readable time cannot age out, so they are dropped right away.
    if (!it->is_object() || !it->contains("at") || !(*it)["at"].is_string()) continue;
    auto at = import_export::parseIsoDateTime((*it)["at"].get<std::string>());
    // An entry exactly 30 days old is still kept, and so is one dated in the future, because its
    // age is negative.
    if (!at || now.unixSeconds() - at->unixSeconds() > kUnconfirmedKeepSeconds) continue;
    kept[it.key()] = *it;
  }
  db.query("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           {SqlValue(kUnconfirmedKey), SqlValue(kept.empty() ? std::string() : kept.dump())});
}

// Returns nullopt when the share id has no entry. Single fields are read leniently: a missing or
// wrongly typed set list or count keeps its default, and a sender that is not a text is given as
// its JSON form.
core::Task<std::optional<UnconfirmedShareImport>> readUnconfirmedShareImport(database::LibraryDatabase& database,
                                                                            std::string shareId) {
  co_return co_await database.run([shareId](Connection& db) -> std::optional<UnconfirmedShareImport> {
    const Json record = readRecordOn(db);
    auto it = record.find(shareId);
    if (it == record.end() || !it->is_object()) return std::nullopt;
    UnconfirmedShareImport out;
    if (auto s = it->find("sender"); s != it->end()) out.sender = s->is_string() ? s->get<std::string>() : s->dump();
    if (auto s = it->find("setlist"); s != it->end() && s->is_string()) out.setlistTitle = s->get<std::string>();
    if (auto s = it->find("songs"); s != it->end() && s->is_number()) out.songs = s->get<std::int64_t>();
    return out;
  });
}

// Read and write happen in one database call. An id that is not in the record causes no write, so
// clearing twice is harmless.
core::Task<void> clearUnconfirmedShareImport(database::LibraryDatabase& database, std::string shareId) {
  co_await database.run([shareId](Connection& db) {
    Json record = readRecordOn(db);
    if (record.erase(shareId) == 0) return;
    db.query("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {SqlValue(kUnconfirmedKey), SqlValue(record.empty() ? std::string() : record.dump())});
  });
}

}  // namespace qzv::setlists
