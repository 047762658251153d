// Set lists and songs as they travel between libraries: the share payload (a set list with its
// entries and songs, or one song, as JSON, with the sheet files of sheet songs), the ".qzvl" file
// that carries a payload as a zip archive, and the import of a received payload into the library
// in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/zip_archive.h"
#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/value_sets.h"
#include "library/song_payload.h"

namespace qzv::setlists {

using library::attachmentBytes;
using library::PayloadAttachment;
using library::SheetFiles;
using library::sha256Hex;

struct SharePayload {
  std::string kind;  // "setlist" or "song"
  core::Json payload;
  std::vector<PayloadAttachment> attachments;
};

struct ReceivedAttachment {
  int index = 0;
  std::string bytes;
  // Or a file already on disk (a share's download) with the size and SHA-256 it was read with.
  std::optional<std::filesystem::path> file;
  std::uint64_t fileBytes = 0;
  std::string fileSha256;
};

// The name a received sheet file is stored under: "sheet" and its extension in lower case when
// that is one of the sheet kinds (pdf, png, jpg, jpeg, gif, webp, tif, tiff, bmp, svg), else
// "sheet.bin". Nothing of the sender's name but that extension is kept.
std::string receivedSheetFileName(std::string_view senderName);

struct ReceivedShare {
  std::string id;
  std::string senderName;
  std::string kind;
  core::Json payload;
  std::vector<ReceivedAttachment> attachments;
};

// A file that is not a readable set-list file, or a payload that cannot be imported. The text says
// which; nothing of the library changes.
class SetlistBundleFormatException : public core::Exception {
 public:
  explicit SetlistBundleFormatException(const std::string& message) : core::Exception(message) {}
};

// What a set-list file may hold before it is refused: entries, bytes of one entry once inflated,
// bytes of all entries, and the inflation ratio of an entry above 1 MiB.
using BundleLimits = core::ZipLimits;
// Entries one received set list may hold: a payload with more is refused before anything is
// written (a set list for a night holds a few dozen; this leaves room for a band's whole book).
inline constexpr std::size_t kMaxSetlistEntries = 50'000;
// A payload refused for holding more entries than `kMaxSetlistEntries`; it carries both numbers,
// so that the refusal can say them.
class SetlistTooLongException : public SetlistBundleFormatException {
 public:
  SetlistTooLongException(std::size_t entries, std::size_t limit);
  std::size_t entries() const { return entries_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t entries_;
  std::size_t limit_;
};

using library::buildSongPayload;
// The sheet files of the attachments store under `root` (the application-data folder): a song's
// sheet is read from where its pointer says, and a received sheet is stored (and, when the import
// fails, removed) there, a PDF with its annotations burnt in by `flatten` (cloud::SheetPdfFlattener:
// the new bytes, or none). Its functions may run on the database thread.
SheetFiles attachmentStoreSheetFiles(std::filesystem::path root,
                                     std::function<std::optional<std::string>(const std::string& pdf)> flatten);

// The set-list payload of the entries (in position order) whose songs are among `songs`.
SharePayload buildSetlistPayload(const std::vector<database::SetlistSong>& entries, const database::Setlist& setlist,
                                 const std::vector<database::Song>& songs, const SheetFiles& sheets);
SharePayload buildSongSharePayload(const database::Song& song, const SheetFiles& sheets);

// The zip archive: "manifest.json", "setlist.json" and "attachments/<n>.bin", Deflate, mode 0644;
// in memory, or into a file (sheets are then read from their files only while the archive is
// written, and nothing partial is left behind).
std::string writeSetlistBundle(const std::string& appVersion, const SharePayload& payload, const std::string& createdAt);
void writeSetlistBundleFile(const std::filesystem::path& file, const std::string& appVersion,
                            const SharePayload& payload, const std::string& createdAt);
// The file-name stem for a set list's title ("setlist" when nothing is left).
std::string setlistBundleFileName(const std::string& title);
// Reads a set-list file; throws SetlistBundleFormatException for anything that is not one,
// including an archive beyond `limits` and a "kind" that is not a text.
ReceivedShare readSetlistBundle(std::string_view bytes, const BundleLimits& limits = {});
// The same over a file, which is read member by member.
ReceivedShare readSetlistBundleFile(const std::filesystem::path& file, const BundleLimits& limits = {});

struct ShareImportResult {
  std::vector<std::string> songIds;
  std::optional<std::string> setlistId;
  std::optional<std::string> setlistTitle;
  bool operator==(const ShareImportResult&) const = default;
};

// What the import needs besides the payload.
struct ShareImportOptions {
  bool matchExisting = false;
  std::optional<std::string> owner;
  SheetFiles sheets;
  // A received share (not a file): its unconfirmed-import record is written in the import's
  // transaction.
  bool recordUnconfirmed = false;
};

// A received payload read and checked, before anything is written: the new songs' values (their
// ids are made at the import), and for a set list its fields and entries.
struct SongPlan {
  database::NewSong values;
  std::string matchTitle, matchArtist;
  std::optional<std::string> matchText;
  struct Sheet {
    const ReceivedAttachment* received = nullptr;  // one of the share's attachments
    std::string name;                              // `receivedSheetFileName` of the sender's name
    std::string mime, previewKind;
  };
  std::optional<Sheet> sheet;
};
struct EntryPlan {
  SongPlan song;
  std::int64_t position = 0;
  std::optional<std::string> keyOverride, notes;
  std::optional<std::int64_t> transposeSteps;
};
struct ImportPlan {
  std::string kind;
  std::optional<SongPlan> song;  // a song share
  std::string title;
  std::optional<std::string> description, eventLocation;
  std::optional<database::DateTime> eventDate;
  std::vector<EntryPlan> entries;
};
// Throws SetlistBundleFormatException for a value of the wrong type, a number that is not finite or
// out of range, an attachment that differs from its size and hash, more than `kMaxSetlistEntries`
// entries, or an unknown kind.
ImportPlan planShareImport(const ReceivedShare& share);

// Creates the songs, the set list and its entries of a received payload in one transaction; a
// payload value of the wrong type, a number that is not finite or out of range, or an attachment
// whose size or hash differs from what the payload says, fails the import and writes nothing.
core::Task<ShareImportResult> importSharePayload(database::LibraryDatabase& database, ReceivedShare share,
                                                 ShareImportOptions options = {});

// The payload the share sheet sends for a song or a set list; throws "song not found" or
// "setlist not found".
core::Task<SharePayload> buildSharePayload(database::LibraryDatabase& database, std::optional<std::string> songId,
                                           std::optional<std::string> setlistId, SheetFiles sheets = {});

// The export command's work: the payload of a set list that exists and is not deleted (none
// otherwise), its suggested file name ("<stem>.qzvl") and the number of entries; `writeTo` writes
// the file.
struct SetlistExport {
  std::string fileName;
  SharePayload payload;
  std::int64_t songs = 0;
  // Writes the file on a worker thread.
  core::Task<void> writeTo(std::filesystem::path file) const;
};
core::Task<std::optional<SetlistExport>> exportSetlistBundle(database::LibraryDatabase& database, std::string setlistId,
                                                             SheetFiles sheets = {});
// The import command's work on a file: read, then imported with matching of existing songs. Format
// failures of the file are logged as "import_not_qzvl" and rethrown; a payload that reads but cannot
// be imported is logged as "import_fail" and throws a plain failure, except a set list past the
// entry cap (SetlistTooLongException) and a failed write (the storage's own error), which pass as
// they are. Nothing is written.
core::Task<ShareImportResult> importSetlistBundle(database::LibraryDatabase& database, std::filesystem::path file,
                                                  std::optional<std::string> owner = std::nullopt,
                                                  SheetFiles sheets = {});

// How an incoming share names its sender: the name, with the e-mail in angle brackets when there is
// one that differs from the name.
std::string senderDisplayName(const std::string& senderName, const std::optional<std::string>& senderEmail);

// The unconfirmed-import record under app_meta "share_imported_unconfirmed".
struct UnconfirmedShareImport {
  std::string sender;
  std::optional<std::string> setlistTitle;
  std::int64_t songs = 0;
  bool operator==(const UnconfirmedShareImport&) const = default;
};
// On the database thread: adds the share's entry and drops entries older than 30 days.
void recordUnconfirmedShareImportOn(database::Connection& db, const std::string& shareId, const std::string& sender,
                                    std::int64_t songs, const std::optional<std::string>& setlistTitle,
                                    database::DateTime now);
core::Task<std::optional<UnconfirmedShareImport>> readUnconfirmedShareImport(database::LibraryDatabase& database,
                                                                            std::string shareId);
// Removes the share's entry (one job on the database thread, so that accepts running side by side
// never write over each other's entries); writes only when there was one.
core::Task<void> clearUnconfirmedShareImport(database::LibraryDatabase& database, std::string shareId);

}  // namespace qzv::setlists
