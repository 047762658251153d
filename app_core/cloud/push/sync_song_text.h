// The push of a song's text edited on two devices: the entry carries the text its edit started from
// ("__text_base"); the push compares base, local and server text and sends the edit, merges the
// server's meta directives into it, or keeps the server's text and the edit as a conflict copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::database {
class Connection;
struct SyncChangeLog;
}  // namespace qzv::database

namespace qzv::cloud {

class BackendClient;
class SyncedTables;
namespace e2ee {
class LibraryDataKey;
}

// The local song writes the text check leads to, which the song storage and the editor own; the
// composition root registers them.
class SongTextWrites {
 public:
  static constexpr std::string_view kSeamName = "cloud::SongTextWrites";
  virtual ~SongTextWrites() = default;
  struct Copy {
    std::string id;
    std::string title;
  };
  // Saves the text as a new song with this id (a song that has it already is the copy); none
  // when no copy could be kept.
  virtual core::Task<std::optional<Copy>> keepConflictCopy(std::string songId, std::string text, std::string copyId) = 0;
  // The song's stored text and title, or none when the row is gone.
  virtual core::Task<std::optional<std::pair<std::optional<std::string>, std::string>>> readSong(std::string songId) = 0;
  // The server's content columns into the local row: no outbox entry, no stamps.
  virtual core::Task<void> applyServerSongContent(std::string songId, core::Json serverRow) = 0;
  // The merged text as a user's save of the song (planned as every save is), when the song is the
  // account's or nobody's; true when it was written (a skip is logged).
  virtual core::Task<bool> writeIfOwnedBySignedIn(std::string songId, std::string text,
                                                  std::optional<std::string> account) = 0;
};

// (base or none, present): present only for a payload object with "__text_base".
std::pair<std::optional<std::string>, bool> readTextBase(std::string_view payload);
// The payload with "__text_base" set to `base`.
std::string setTextBase(std::string_view payload, const std::optional<std::string>& base);
bool isSongTextUpdateWithBase(const database::SyncChangeLog& entry);

enum class SongTextPushVerdict { push, conflictCopy, merge };
// Null texts count as empty.
std::pair<SongTextPushVerdict, std::optional<std::string>> decideSongTextPush(const std::optional<std::string>& base,
                                                                              const std::optional<std::string>& local,
                                                                              const std::optional<std::string>& server);

struct ServerSongText {
  bool readable = false;
  core::Json row;
};
using ServerSongTexts = std::map<std::string, ServerSongText>;
// The server rows of the songs whose entries carry a base, 100 ids a request, opened as their
// bridge seals them; none when the server could not be read.
core::Task<std::optional<ServerSongTexts>> readServerSongTexts(BackendClient& client, const SyncedTables& tables,
                                                               const std::vector<database::SyncChangeLog>& entries,
                                                               std::string account, e2ee::LibraryDataKey* key);

// Inside the caller's transaction: the song's other unsynced entries whose base differs from the
// server text take it as their base.
void rebasePendingTextBasesOn(database::Connection& db, const std::string& songId,
                              const std::optional<std::string>& serverText, std::int64_t outboxId);

// The id a conflict copy of this entry takes: the same for every run that copies the same edit.
std::string conflictCopyIdFor(const database::SyncChangeLog& entry);

// The content columns held back from a push when the server's text wins or is merged.
bool isSongContentField(std::string_view field);

}  // namespace qzv::cloud
