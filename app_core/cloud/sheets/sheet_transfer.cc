// The transfer of sheet files through cloud storage: upload, download with its verdicts, the
// healing and clearing of pointers, the record of failed downloads, the sweeps over every sheet
// song and the worker of pulled songs.
#include <filesystem>
#include <utility>

#include "cloud/sheets/attachment_store.h"
#include "cloud/backend/utc_now.h"
#include "cloud/backend/auth_client.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/sheets/pulled_sheet_queue.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/backend/storage_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/required_parts.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/seams.h"
#include "core/worker.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/time_text.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace fs = std::filesystem;

namespace {

void printTransferFailure(std::string_view step, const std::string& songId, const std::exception_ptr& error) {
  diagnostics::debugPrint("SheetAttachment " + std::string(step) + " " + songId + ": " + core::errorText(error));
}

// The local file of a pointer and the digest of its bytes; none when there is no file.
std::optional<std::string> localFileDigest(const fs::path& root, const SheetPointer& pointer) {
  // Resolving may move a file that was stored under a backslash name, so this touches the disk
  // beyond reading. Both callers' work of this kind runs on a worker.
  const auto file = resolveSheetFile(root, pointer);
  if (!file) return std::nullopt;
  return sha256Hex(readAttachmentFile(*file));
}

// The content and its hash are made in one worker step and returned together, so that hashing a
// large sheet does not hold up the calling thread.
struct OpenedObject {
  e2ee::Bytes plain;
  std::string plainSha;
};

// One row of the sheet songs query.
struct SheetSongRow {
  std::string id;
  bool trashed = false;
  std::optional<std::string> attachmentJson;
};

// The local sheet songs: "SELECT id, deleted_at, attachment_json FROM songs WHERE" the sheet kind,
// live only unless trashed ones are asked for, the owner's only when one is given, and with a
// pointer.
std::string sheetSongsQuery(bool includeTrashed, bool ownerOnly) {
  // The owner clause adds the single placeholder of the statement, so the caller has to pass
  // exactly one argument with ownerOnly and none without it.
  std::string sql = "SELECT id, deleted_at, attachment_json FROM songs WHERE song_content_kind = 'sheet'";
  if (!includeTrashed) sql += " AND deleted_at IS NULL";
  if (ownerOnly) sql += " AND owner_id = ?";
  sql += " AND attachment_json IS NOT NULL";
  return sql;
}

core::Task<std::vector<SheetSongRow>> readSheetSongs(database::LibraryDatabase& database, bool includeTrashed,
                                                     std::optional<std::string> owner) {
  co_return co_await database.run([includeTrashed, owner](database::Connection& db) {
    std::vector<database::SqlValue> args;
    if (owner) args.emplace_back(*owner);
    std::vector<SheetSongRow> rows;
    // The same owner value decides both the clause and the argument above, which keeps the number
    // of placeholders and arguments equal.
    for (const auto& row : db.query(sheetSongsQuery(includeTrashed, owner.has_value()), args)) {
      const auto* id = row.find("id");
      // A row without an id could not be written back to, so it is left out of the sweep.
      if (!id || id->isNull()) continue;
      SheetSongRow r;
      r.id = id->text();
      const auto* deleted = row.find("deleted_at");
      r.trashed = deleted && !deleted->isNull();
      if (const auto* json = row.find("attachment_json"); json && !json->isNull()) r.attachmentJson = json->text();
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

}  // namespace

// The checks build on each other: the bootstrap must be registered before it is fetched and
// initialized before a client is required of it. A session with an empty user id counts as signed
// out, because that id becomes part of every object path.
bool cloudAttachmentsAvailable(core::Container& container) {
  if (!container.has<BackendBootstrap>()) return false;
  auto& bootstrap = container.get<BackendBootstrap>();
  if (!bootstrap.initialized()) return false;
  const auto session = bootstrap.requireClient()->auth().currentSession();
  return session && !session->user.id.empty();
}

std::shared_ptr<SheetAttachment> SheetAttachment::create(core::Container& container) {
  Links links;
  links.database = &container.get<database::LibraryDatabase>();
  // The client is looked up at every call and not stored, since the backend may be initialized
  // after this object is made. Until then the answer is null, which the callers handle.
  links.client = [&container]() -> std::shared_ptr<BackendClient> {
    auto& bootstrap = container.get<BackendBootstrap>();
    return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
  };
  links.dataFolder = core::paths().applicationSupportDirectory();
  links.writePointer = [&container](std::string songId, std::string json) {
    return container.get<core::Seams>().get<SheetPointerWrites>().writeAttachmentJson(std::move(songId), std::move(json));
  };
  return std::make_shared<SheetAttachment>(std::move(links));
}

// The queue starts its drain through the callback, which runs fetchPulledSheets on this object.
// The object owns the queue, so the bare this in the callback refers to the queue's own owner.
SheetAttachment::SheetAttachment(Links links)
    : links_(std::move(links)), queue_(std::make_unique<PulledSheetQueue>([this] { return fetchPulledSheets(); })) {
  core::requireParts("sheet transfers", {{"database", links_.database != nullptr},
                                         {"backend client", static_cast<bool>(links_.client)},
                                         {"key source", static_cast<bool>(links_.dataKey)},
                                         {"pointer write", static_cast<bool>(links_.writePointer)}});
}

// Defined here, where the queue's header is included, because a unique_ptr needs the complete type
// to delete what it holds.
SheetAttachment::~SheetAttachment() = default;

// None stands for three cases alike: no client yet, no session, and a session without a user id.
std::optional<std::string> SheetAttachment::signedInUser() const {
  const auto client = links_.client();
  if (!client) return std::nullopt;
  const auto session = client->auth().currentSession();
  if (!session || session->user.id.empty()) return std::nullopt;
  return session->user.id;
}

void SheetAttachment::enqueuePulledSong(const std::string& songId) {
  // The id is queued together with the user it was pulled for, so that the drain can notice a
  // change of account. Without a user the song is dropped.
  if (const auto user = signedInUser()) queue_->enqueue({songId}, *user);
}

// The pointer is taken by reference, so the caller must await the task in the same expression. A
// temporary from copyWith then lives until the write is done.
core::Task<void> SheetAttachment::writePointer(std::string songId, const SheetPointer& pointer) {
  co_await links_.writePointer(std::move(songId), pointer.toJsonText());
}

// The cheap checks come first, and network work starts only with a key, a client and a user. A
// present file is sealed, sent and then recorded in the pointer; a missing one leads to a probe of
// the cloud copy instead. Failures from sealing onwards become an outcome, but those of the file
// checks before it reach the caller.
core::Task<AttachmentUploadOutcome> SheetAttachment::upload(std::optional<std::string> attachmentJson,
                                                            std::optional<std::string> contentKind,
                                                            std::string songId) {
  using O = AttachmentUploadOutcome;
  // A missing kind compares unequal as well and is skipped.
  if (contentKind != "sheet") co_return O::skipped;
  const auto pointer = parsePointer(attachmentJson);
  if (!pointer) co_return O::skipped;
  const auto key = links_.dataKey();
  if (!key) co_return O::noCryptoKey;
  const auto client = links_.client();
  const auto user = signedInUser();
  if (!client || !user) co_return O::failed;

  const fs::path root = links_.dataFolder;
  const auto file = co_await core::onWorker([root, p = *pointer] { return resolveSheetFile(root, p); });
  if (!file) co_return co_await probeRemoteBlob(songId, *pointer);
  const auto size = co_await core::onWorker([f = *file] { return static_cast<std::int64_t>(fs::file_size(f)); });
  // A file of exactly the limit still goes through. The size is checked before the file is read
  // and sealed, both of which hold all of it in memory.
  if (size > kSheetUploadLimitBytes) co_return O::tooLarge;

  const auto fingerprints = DataKeyFingerprints::of(key->key().bytes());
  const std::string objectPath = sheetBlobObjectPath(*user, songId);
  const bool reencrypt = needsBlobReencryption(pointer->remote, fingerprints);
  // Up to date needs the bucket, the object path and the key to fit. For user u1 and song s1 the
  // path is u1/s1/original.bin, so a reference to u2/s1/original.bin left by another account leads
  // to a new upload. Without any reference the test fails at its first part and the upload goes
  // ahead.
  if (pointer->remote && pointer->remote->bucket == kSheetAttachmentBucket && pointer->remote->object == objectPath &&
      !reencrypt)
    co_return O::alreadyUpToDate;
  if (reencrypt)
    diagnostics::logBasic("attachment", "re-encrypting blob under current key",
                          {{"pointer", attachmentKeyMatch(pointer->remote, fingerprints)}, {"now", fingerprints.versioned}});

  // An exception is kept here and handled after the block because C++ does not allow co_await
  // inside a catch handler. The other coroutines of this file use the same pattern.
  std::exception_ptr failure;
  try {
    // Shared ownership, since the upload and the digest task both read the sealed bytes and either
    // may finish last.
    const auto box = co_await core::onWorker([f = *file, k = key->key()] {
      return std::make_shared<const std::string>(encryptWithDataKey(k.bytes(), readAttachmentFile(f)));
    });
    // The digest of the sealed bytes is taken on a worker while they are sent.
    core::Completer<std::string> digest;
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine frame, whereas captures would vanish with the temporary lambda. A failure is
    // passed on through the completer, as the await of the digest below would otherwise never end.
    core::spawn(
        [](std::shared_ptr<const std::string> bytes, core::Completer<std::string> done) -> core::Task<void> {
          std::exception_ptr failure;
          try {
            done.complete(co_await core::onWorker([bytes] { return sha256Hex(*bytes); }));
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure && !done.isCompleted()) done.completeError(failure);
        }(box, digest),
        "sheet digest", "attachment");
    const auto encBytes = static_cast<std::int64_t>(box->size());
    co_await client->storage(kSheetAttachmentBucket).upload(objectPath, box, "application/octet-stream", true, "3600");
    RemoteBlobRef remote;
    remote.bucket = kSheetAttachmentBucket;
    remote.object = objectPath;
    // Awaited only after the upload has succeeded; when the upload throws, the digest is simply
    // not used.
    remote.encSha256 = co_await digest.future();
    // The size is that of the sealed object, 28 bytes more than the file: 12 bytes give 40.
    remote.encBytes = encBytes;
    remote.uploadedAt = utcNowText();
    remote.keyFingerprint = fingerprints.versioned;
    // The pointer is written last, so it never names an object that storage has not accepted. If
    // this write fails the object is already stored but the outcome is failed, and the old pointer
    // stays as it was.
    co_await writePointer(songId, pointer->copyWith({.remote = std::move(remote), .v = 2}));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return O::uploaded;
  printTransferFailure("upload", songId, failure);
  co_return O::failed;
}

// Tells two cases apart for a song without a local file. noLocalFile means that the cloud copy may
// still be fetched; noBlobAnywhere means that no reference is left to fetch it by.
core::Task<AttachmentUploadOutcome> SheetAttachment::probeRemoteBlob(std::string songId, SheetPointer pointer) {
  using O = AttachmentUploadOutcome;
  if (!pointer.remote) co_return O::noBlobAnywhere;
  std::exception_ptr failure;
  try {
    const auto client = links_.client();
    // A missing client takes the same path as a failed probe: it proves nothing about the object,
    // so the reference is kept.
    if (!client) throw std::runtime_error("the backend client is not ready");
    co_await client->storage(pointer.remote->bucket).exists(pointer.remote->object);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return O::noLocalFile;
  // Only an answer that the object does not exist clears the reference: a refused or failed probe
  // (a 400, an outage) keeps it, since the object may well be there.
  if (!isStorageNotFound(failure)) {
    diagnostics::logBasic("attachment", "blob existence probe failed", {{"kind", diagnostics::classifyErrorKind(failure)}});
    co_return O::noLocalFile;
  }
  co_await clearDeadRemote(std::move(songId), std::move(pointer));
  co_return O::noBlobAnywhere;
}

// Fetches the object, opens it and compares it with the pointer before anything is written, so a
// refused object leaves the local file as it is. Outcomes after the fetch also keep the table of
// failed downloads up to date: success removes the song's row, failure adds to it.
core::Task<AttachmentDownloadOutcome> SheetAttachment::download(std::optional<std::string> attachmentJson,
                                                                std::optional<std::string> contentKind,
                                                                std::string songId) {
  using O = AttachmentDownloadOutcome;
  if (contentKind != "sheet") co_return O::skipped;
  const auto pointer = parsePointer(attachmentJson);
  if (!pointer || !pointer->remote) co_return O::skipped;
  const auto key = links_.dataKey();
  if (!key) co_return O::noCryptoKey;

  const fs::path root = links_.dataFolder;
  const auto localSha = co_await core::onWorker([root, p = *pointer] { return localFileDigest(root, p); });
  // The recorded hash is of the opened file, so an intact local copy is recognised without any
  // network access. An old failure record is removed too, since the sheet is there after all.
  if (localSha && *localSha == pointer->sha256) {
    co_await clearDownloadFailure(songId);
    co_return O::skipped;
  }

  // This refers into the pointer held in the coroutine's own frame, so it stays valid across the
  // awaits below.
  const RemoteBlobRef& remote = *pointer->remote;
  const auto fingerprints = DataKeyFingerprints::of(key->key().bytes());
  std::optional<std::string> objectSha;
  std::exception_ptr failure;
  try {
    const auto client = links_.client();
    if (!client) throw std::runtime_error("the backend client is not ready");
    std::string object = co_await client->storage(remote.bucket).download(remote.object);
    const auto objectBytes = static_cast<std::int64_t>(object.size());
    auto hashed = co_await core::onWorker([o = std::move(object)]() mutable {
      std::string sha = sha256Hex(o);
      return std::make_pair(std::move(o), std::move(sha));
    });
    // Stored outside the block before the object is opened. If opening fails, the log can still
    // say whether these were the recorded bytes.
    objectSha = hashed.second;
    auto opened = co_await core::onWorker([o = std::move(hashed.first), k = key->key()]() mutable {
      OpenedObject out;
      out.plain = openAttachmentBlob(k.bytes(), std::move(o));
      out.plainSha = sha256Hex(out.plain);
      return out;
    });
    const auto verdict = classifyDownloadedBlob(*objectSha, opened.plainSha, remote.encSha256, pointer->sha256);
    // The object opened under the device key, but its content is not the file this song records.
    // Writing it would put another song's sheet in place, so only the failure is recorded.
    if (verdict == AttachmentBytesVerdict::notTheRecordedFile) {
      diagnostics::logWarning("attachment", "sheet reference names another file", nullptr,
                              {{"song", songId},
                               {"pointer_enc_sha", remote.encSha256},
                               {"object_enc_sha", *objectSha},
                               {"recorded_plain_sha", pointer->sha256},
                               {"object_plain_sha", opened.plainSha}});
      co_await recordDownloadFailure(songId, "The cloud copy of this sheet does not match this song");
      co_return O::stalePointer;
    }
    // A pointerBehind verdict is written as well: the content matches the record and only the
    // sealed bytes differ, as they do after a new upload because each sealing takes a fresh nonce.
    co_await core::onWorker([root, p = *pointer, plain = std::move(opened.plain)] {
      writeFileAtomically(root, p, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    });
    co_await clearDownloadFailure(songId);
    if (verdict == AttachmentBytesVerdict::pointerBehind)
      co_await healStaleRemote(songId, *pointer, remote, objectBytes, *objectSha, fingerprints.versioned);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return O::downloaded;

  enum class Kind { notFound, storage, wrongKey, other };
  Kind kind = Kind::other;
  // This text is what gets recorded unless a handler below finds a plainer one. An HTTP error
  // gives the server's message, and an invalid argument gives its own, such as the one for an
  // object too short to open.
  std::string message = core::errorText(failure);
  try {
    // Thrown again just to sort the failure by type; the awaits that follow have to stay outside
    // the handlers.
    std::rethrow_exception(failure);
  } catch (const BackendHttpException& e) {
    kind = isStorageNotFound(failure) ? Kind::notFound : Kind::storage;
    message = e.message();
  } catch (const e2ee::AuthenticationFailed&) {
    kind = Kind::wrongKey;
  } catch (const std::invalid_argument& e) {
    message = e.what();
  } catch (...) {
  }
  // A missing object needs no record here, because clearDeadRemote writes its own. Storage and
  // other errors leave the switch and share the record and the log line at the end.
  switch (kind) {
    case Kind::notFound: co_await clearDeadRemote(songId, *pointer); co_return O::notFoundOnServer;
    case Kind::wrongKey:
      co_await recordDownloadFailure(songId, "Encrypted with a different key (wrong-key MAC failure)");
      // Altered bytes raise the same exception as a wrong key, and the last field helps to tell
      // them apart. If the object's hash matches the pointer, the bytes are the recorded ones and
      // the key is the likely cause; if not, the object itself has changed.
      diagnostics::logWarning("attachment", "blob is under a foreign key", nullptr,
                              {{"song", songId},
                               {"pointer", attachmentKeyMatch(remote, fingerprints)},
                               {"device_key", fingerprints.versioned},
                               {"enc_sha_matched", objectSha.has_value() && *objectSha == remote.encSha256}});
      co_return O::wrongKey;
    case Kind::storage:
    case Kind::other: break;
  }
  co_await recordDownloadFailure(songId, message);
  printTransferFailure("download", songId, failure);
  co_return O::failed;
}

namespace {

// The song's (song_content_kind, attachment_json), or none when there is no such row.
core::Task<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> readSheetColumns(
    database::LibraryDatabase& database, std::string songId) {
  // The outer optional says whether the row exists, the inner ones whether a column is null. A
  // song without a pointer is thus not confused with a deleted row.
  co_return co_await database.run(
      [songId](database::Connection& db) -> std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> {
        const auto rows = db.query("SELECT song_content_kind, attachment_json FROM songs WHERE id = ?", {songId});
        if (rows.empty()) return std::nullopt;
        const auto text = [&](const char* key) -> std::optional<std::string> {
          const auto* v = rows.front().find(key);
          return v && !v->isNull() ? std::optional(v->text()) : std::nullopt;
        };
        return std::make_pair(text("song_content_kind"), text("attachment_json"));
      });
}

}  // namespace

// Nothing thrown in here reaches the caller: a sheet that cannot be sent ends as a log entry and
// the outcome failed, and the push it follows is not disturbed.
core::Task<AttachmentUploadOutcome> SheetAttachment::uploadSheetAfterPush(std::string songId) {
  std::exception_ptr failure;
  try {
    if (!signedInUser()) co_return AttachmentUploadOutcome::skipped;
    const auto row = co_await readSheetColumns(*links_.database, songId);
    if (!row) co_return AttachmentUploadOutcome::skipped;
    // The row holds the kind first and the pointer second, while upload takes them the other way
    // round.
    co_return co_await upload(row->second, row->first, songId);
  } catch (...) {
    failure = std::current_exception();
  }
  diagnostics::logToChannel("attachment", "sheet upload after push failed", failure,
                            {{"song", songId}, {"kind", diagnostics::classifyErrorKind(failure)}});
  co_return AttachmentUploadOutcome::failed;
}

// Reads the row anew so that the download uses the pointer as it is now, not as it was when the
// song was queued. A database error is not caught and ends the drain in fetchPulledSheets.
core::Task<AttachmentDownloadOutcome> SheetAttachment::readPointerRow(std::string songId) {
  const auto row = co_await readSheetColumns(*links_.database, songId);
  if (!row) co_return AttachmentDownloadOutcome::skipped;
  co_return co_await download(row->second, row->first, std::move(songId));
}

core::Task<void> SheetAttachment::clearDeadRemote(std::string songId, SheetPointer pointer) {
  const auto key = links_.dataKey();
  // The key serves the log entry alone, so a missing one does not stop the clearing; the match
  // then reads "no_device_key".
  const auto fingerprints =
      key ? std::optional(DataKeyFingerprints::of(key->key().bytes())) : std::optional<DataKeyFingerprints>();
  diagnostics::logWarning("attachment", "sheet reference resolves to nothing", nullptr,
                          {{"song", songId}, {"pointer", attachmentKeyMatch(pointer.remote, fingerprints)}});
  std::exception_ptr failure;
  try {
    // Only the cloud reference goes. The hash, the name and the local path stay, so a device that
    // still has the file can upload it again, and later downloads skip the song for want of a
    // reference.
    co_await writePointer(songId, pointer.copyWith({.clearRemote = true}));
  } catch (...) {
    failure = std::current_exception();
  }
  // If the pointer could not be written the reference is still in place, so no failure is recorded
  // and the next download meets the missing object again.
  if (failure) {
    printTransferFailure("clearDeadRemote", songId, failure);
    co_return;
  }
  co_await recordDownloadFailure(songId, "The sheet file is no longer stored in the cloud");
}

core::Task<void> SheetAttachment::healStaleRemote(std::string songId, SheetPointer pointer, RemoteBlobRef remote,
                                                  std::int64_t objectBytes, std::string objectSha,
                                                  std::string fingerprint) {
  diagnostics::logWarning("attachment", "sheet pointer was behind the bucket", nullptr,
                          {{"song", songId}, {"pointer_enc_sha", remote.encSha256}, {"object_enc_sha", objectSha}});
  std::exception_ptr failure;
  try {
    // Size, hash and fingerprint change together to describe the object just opened, while path
    // and upload time stay. The fingerprint can be that of the device key because this key has
    // opened the object.
    co_await writePointer(songId, pointer.copyWith({.remote = remote.withCiphertext(objectBytes, objectSha, fingerprint)}));
  } catch (...) {
    failure = std::current_exception();
  }
  // Only printed: the file is already written at this point, so the download still counts as done.
  if (failure) printTransferFailure("healStaleRemote", songId, failure);
}

core::Task<void> SheetAttachment::recordDownloadFailure(std::string songId, std::string message) {
  std::exception_ptr failure;
  try {
    // Taken before the database work is handed over, so the time is that of the failure and not of
    // a write that may have had to wait.
    const auto now = database::DateTime::now();
    co_await links_.database->run([songId, message, now](database::Connection& db) {
      // One row per song counts the failures in a row: the first inserts 1, a third leaves 3 with
      // the latest message and time. A success deletes the row, so the next failure starts at 1
      // again.
      db.execute(
          "INSERT INTO attachment_download_state (song_id, attempts, last_error, last_attempt_at) VALUES (?, 1, ?, ?) "
          "ON CONFLICT (song_id) DO UPDATE SET attempts = attempts + 1, last_error = excluded.last_error, "
          "last_attempt_at = excluded.last_attempt_at",
          {songId, message, database::SqlValue(now.unixSeconds())});
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) diagnostics::debugPrint("SheetAttachment recordDownloadFailure: " + core::errorText(failure));
}

// Errors are dropped here, because a leftover record must not turn a sheet that has arrived into a
// failure.
core::Task<void> SheetAttachment::clearDownloadFailure(std::string songId) {
  try {
    co_await links_.database->run([songId](database::Connection& db) {
      db.execute("DELETE FROM attachment_download_state WHERE song_id = ?", {songId});
    });
  } catch (...) {
  }
}

core::Task<SheetDownloadCounts> SheetAttachment::downloadAll(bool includeTrashed) {
  SheetDownloadCounts counts;
  if (!signedInUser()) co_return counts;
  // No owner is given, so the sweep covers the sheets of every owner in the local library. The
  // kind is passed as a constant below, as the query has already selected by it.
  for (const auto& row : co_await readSheetSongs(*links_.database, includeTrashed, std::nullopt)) {
    switch (co_await download(row.attachmentJson, std::string("sheet"), row.id)) {
      case AttachmentDownloadOutcome::downloaded:
        ++counts.downloaded;
        // Notes that this sweep itself put the file of a trashed song on disk; uploadAll uses the
        // note to remove it again. A file that was already there is skipped and not noted, so it
        // is not removed.
        if (row.trashed) mirroredTrashed_.insert(row.id);
        break;
      case AttachmentDownloadOutcome::skipped: ++counts.skipped; break;
      // Everything else counts as failed: no key, a foreign key, a missing object, a stale pointer
      // and plain errors.
      default: ++counts.failed; break;
    }
  }
  co_return counts;
}

core::Task<SheetUploadCounts> SheetAttachment::uploadAll(bool includeTrashed) {
  SheetUploadCounts counts;
  const auto user = signedInUser();
  if (!user) co_return counts;
  // Restricted to the signed-in user's songs, since the object path starts with that user's id;
  // songs of others would be stored under the wrong account.
  for (const auto& row : co_await readSheetSongs(*links_.database, includeTrashed, user)) {
    const auto outcome = co_await upload(row.attachmentJson, std::string("sheet"), row.id);
    switch (outcome) {
      case AttachmentUploadOutcome::uploaded: ++counts.uploaded; break;
      case AttachmentUploadOutcome::alreadyUpToDate: ++counts.already; break;
      case AttachmentUploadOutcome::skipped: ++counts.skipped; break;
      case AttachmentUploadOutcome::noLocalFile: ++counts.noLocalFile; break;
      case AttachmentUploadOutcome::noBlobAnywhere: ++counts.noBlobAnywhere; break;
      // A missing key and a file over the limit are counted here along with real failures.
      default: ++counts.failed; break;
    }
    const bool up = outcome == AttachmentUploadOutcome::uploaded || outcome == AttachmentUploadOutcome::alreadyUpToDate;
    // The erase must stay last: it is reached only once the cloud copy is confirmed, and it is
    // true only for a song that downloadAll noted. After a failed upload the note remains and a
    // later sweep can still remove the file.
    if (row.trashed && up && mirroredTrashed_.erase(row.id)) co_await discardTrashedPlaintext(row.id, row.attachmentJson);
  }
  co_return counts;
}

core::Task<void> SheetAttachment::discardTrashedPlaintext(std::string songId, std::optional<std::string> attachmentJson) {
  std::exception_ptr failure;
  try {
    // The JSON was read before the upload and may lack the new reference. That does not matter, as
    // only the local path is used and an upload leaves it unchanged.
    if (const auto pointer = parsePointer(attachmentJson)) {
      co_await core::onWorker([root = links_.dataFolder, p = *pointer] {
        if (const auto file = resolveSheetFile(root, p)) fs::remove(*file);
      });
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) printTransferFailure("discardTrashedPlaintext", songId, failure);
}

// The drain of the queue, which takes songs one after the other. Ids that arrive during a download
// are picked up by the same loop.
core::Task<void> SheetAttachment::fetchPulledSheets() {
  int downloaded = 0, failed = 0, skipped = 0;
  std::exception_ptr failure;
  try {
    while (!queue_->empty()) {
      // Checked anew for each song, because the account can change while a download is awaited.
      // The remaining ids belong to the earlier user and are dropped.
      if (signedInUser() != queue_->owner()) {
        queue_->clear();
        break;
      }
      const auto songId = queue_->takeFirst();
      if (!songId) break;
      // Between the pull and this turn the song may have been trashed or deleted. Neither needs
      // its sheet, so both count as skipped.
      const bool live = co_await links_.database->run([id = *songId](database::Connection& db) {
        const auto rows = db.query("SELECT deleted_at FROM songs WHERE id = ?", {id});
        if (rows.empty()) return false;
        const auto* deleted = rows.front().find("deleted_at");
        return !deleted || deleted->isNull();
      });
      if (!live) {
        ++skipped;
        continue;
      }
      switch (co_await readPointerRow(*songId)) {
        case AttachmentDownloadOutcome::skipped: ++skipped; break;
        case AttachmentDownloadOutcome::downloaded: ++downloaded; break;
        default: ++failed; break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An exception here came from outside a single download's own handling, for instance from the
    // database, so the remaining ids are given up and not tried against the same fault.
    queue_->clear();
    diagnostics::logBasic("attachment", "pulled sheet downloads stopped", {{"kind", diagnostics::classifyErrorKind(failure)}});
  }
  if (downloaded > 0 || failed > 0)
    diagnostics::logToChannel("attachment", "sheets of pulled songs fetched", nullptr,
                              {{"downloaded", downloaded}, {"failed", failed}, {"skipped", skipped}});
}

}  // namespace qzv::cloud
