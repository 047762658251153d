// The Wi-Fi sync client's run: manifests, the wanted files, streamed downloads and placement.
#include "lan_sync/lan_sync_client.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "cloud/backend/utc_now.h"
#include "cloud/sheets/attachment_store.h"
#include "core/completer.h"
#include "core/errors.h"
#include "core/gio_async.h"
#include "core/worker.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "lan_sync/lan_file_actions.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_sync_server.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClientChannel = "lan_sync";

// Without a line break, find gives npos and substr returns the whole text.
std::string firstLineOf(const std::exception_ptr& error) {
  const std::string text = diagnostics::logErrorText(error);
  return text.substr(0, text.find('\n'));
}

// The error is rethrown to learn its type, so the pointer must not be null; this holds for the
// helpers below as well. A GLib error domain is compared by its name, and an exception of another
// type simply gives false.
bool isTlsError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::GioError& e) {
    return e.domain() == g_quark_to_string(G_TLS_ERROR);
  } catch (...) {
  }
  return false;
}

bool isConnectionRefused(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::GioError& e) {
    if (e.domain() == g_quark_to_string(G_IO_ERROR) && e.code() == G_IO_ERROR_CONNECTION_REFUSED) return true;
    // An error with another domain or code still counts when its message contains "refused" in any
    // letter case.
    std::string text = e.message();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("refused") != std::string::npos;
  } catch (...) {
  }
  return false;
}

// The operating-system error code of a file-system error, also inside a storage problem.
std::optional<int> errnoOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error& e) {
    return e.code().value();
  } catch (const std::system_error& e) {
    return e.code().value();
  } catch (...) {
  }
  return std::nullopt;
}

// Decides whether a failed download counts as a storage or a transport failure. Besides the three
// named types, a system_error counts if its code belongs to the generic or system category; the
// rest is taken as a problem of the connection.
bool isStorageError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error&) {
    return true;
  } catch (const LanSyncStorageException&) {
    return true;
  } catch (const LanFileNotWritable&) {
    return true;
  } catch (const std::system_error& e) {
    return e.code().category() == std::generic_category() || e.code().category() == std::system_category();
  } catch (...) {
  }
  return false;
}

// The body comes from the peer, so its shape is checked first: a value that is not an object, a
// missing reason and one that is not a string, such as {"reason": 5}, all give "unknown".
std::string refusalReasonOf(const std::string& body) {
  const core::Json value = core::parseOutsideJson(body);
  if (!value.is_object()) return "unknown";
  const auto it = value.find("reason");
  return it != value.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

// Hashes a stream piece by piece, so a large file need not be in memory. Reading the digest
// finalizes the context, so hex() is called once, after the last update.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return cloud::e2ee::hexEncode(ByteView(digest, length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// The error_code overload does not throw on a failed removal. Destructors below call this,
// possibly while another exception is in flight, where a second one would end the program.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// The prefix keeps a bare name apart from a device tag with the same text. Strikes against a peer
// are counted under this key.
std::string lanPeerKey(const LanPeer& peer) { return peer.deviceTag ? *peer.deviceTag : "name:" + peer.name; }

std::string lanEndpointOrigin(const LanEndpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return "https://" + (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

bool isIpv4OrHostName(std::string_view host) {
  std::string h(host);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h.starts_with("::ffff:")) {
    GInetAddress* v4 = g_inet_address_new_from_string(h.c_str() + 7);
    if (v4) {
      const bool isV4 = g_inet_address_get_family(v4) == G_SOCKET_FAMILY_IPV4;
      g_object_unref(v4);
      if (isV4) h = h.substr(7);
    }
  }
  h = h.substr(0, h.find('%'));
  GInetAddress* address = g_inet_address_new_from_string(h.c_str());
  if (!address) return true;
  const bool v4 = g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4;
  g_object_unref(address);
  return v4;
}

// Names the reason why this file cannot be written here, or gives nullopt if the failure should
// merely count as a strike. A reason has consequences: runSync marks the blob in the index, and it
// is not requested again while the peer offers the same hash.
std::optional<std::string> unwritableReason(const std::exception_ptr& error, BlobKind kind) {
  try {
    std::rethrow_exception(error);
  } catch (const LanFileNotWritable& e) {
    return e.reason();
  } catch (...) {
  }
  // The number is looked at for storage errors alone, because the same code from another source
  // would say nothing about the file.
  const auto code = isStorageError(error) ? errnoOf(error) : std::nullopt;
  if (!code) return std::nullopt;
  switch (*code) {
    case ENAMETOOLONG:
      return "name";
    case EISDIR:
    case ENOTDIR:
      return "occupied";
    case EACCES:
    case EPERM:
      // Permission and read-only errors are pinned on a sheet, which has its own place. For audio
      // they give no reason, so the file is not marked and is tried again until its strikes run
      // out.
      if (kind == BlobKind::sheet) return "permission";
      return std::nullopt;
    case EROFS:
      if (kind == BlobKind::sheet) return "readOnly";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The hash is left out on purpose of the key's use: a song has one slot per kind. A changed file
// therefore inherits the strikes of the earlier one, and two peers offering different takes of a
// song compete for the same slot.
std::string lanBlobKey(const LanManifestBlob& blob) { return std::string(blobKindName(blob.kind)) + "|" + blob.songId; }

// An answer fills either body or sha256, not both. A request meant for a file still ends up in
// body if its status is not 200, and sha256 then stays empty.
struct LanSyncClient::Fetched {
  guint status = 0;
  std::string body;       // when not streamed into a file
  std::string sha256;     // when streamed
  std::int64_t bytes = 0; // when streamed
};

LanSyncClient::LanSyncClient(LanSyncClientLinks links) : links_(std::move(links)) {}

// Sends one signed request and reads the answer to its end, into memory or into a file. An HTTP
// error status is returned for the caller to judge; connection errors, too long a body and write
// errors are thrown. The endpoint is a reference, but it is used before the first suspension, and
// a temporary in the caller's co_await expression lives that long.
core::Task<LanSyncClient::Fetched> LanSyncClient::request(const char* method, const LanEndpoint& endpoint, std::string path,
                                                          std::chrono::seconds timeout, std::optional<fs::path> into,
                                                          std::int64_t limit) {
  SoupMessage* message = links_.http->newMessage(method, lanEndpointOrigin(endpoint) + path);
  std::unique_ptr<SoupMessage, decltype(&g_object_unref)> owner(message, g_object_unref);
  // The headers are computed from the same method and path that are sent, so a change to either
  // has to reach both places. Replacing instead of appending leaves one value per name.
  for (const auto& [name, value] : lanAuthHeaders(*links_.auth, method, path)) {
    soup_message_headers_replace(soup_message_get_request_headers(message), name.c_str(), value.c_str());
  }
  // libsoup keeps the timeout on the session, not on the message, so it is set here before
  // sending.
  g_object_set(links_.http->session(), "timeout", static_cast<guint>(timeout.count()), nullptr);
  SoupSession* session = links_.http->session();
  // The coroutine is suspended until GIO reports completion. The finish function turns a GError
  // into an exception, so the lines after this one run on success alone.
  GInputStream* stream = co_await core::gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { soup_session_send_async(session, message, G_PRIORITY_DEFAULT, c, cb, data); },
      [](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GInputStream* s = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        core::throwIfError(error);
        return s;
      });
  std::unique_ptr<GInputStream, decltype(&g_object_unref)> streamOwner(stream, g_object_unref);
  Fetched out;
  out.status = soup_message_get_status(message);
  // The text of an error answer must not end up in the file or the hash, so the file is opened for
  // status 200 only.
  const bool toFile = into && out.status == 200;
  int fd = -1;
  if (toFile) {
    // A part left by an interrupted download is discarded; a transfer starts from the first byte.
    removeQuietly(*into);
    fd = ::open(into->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The error number travels in the exception because unwritableReason reads it later:
    // ENAMETOOLONG, for example, becomes the reason "name".
    if (fd < 0) throw fs::filesystem_error("cannot write the download", *into, std::error_code(errno, std::generic_category()));
  }
  // Cleans up on every way out, exceptions included: it closes the descriptor and deletes the
  // unfinished file unless keep is set. It refers to fd instead of copying it, so storing -1 there
  // later takes the closing away from it.
  struct Closer {
    int& fd;
    const std::optional<fs::path>& path;
    bool keep = false;
    ~Closer() {
      if (fd >= 0) ::close(fd);
      if (!keep && path) removeQuietly(*path);
    }
  } closer{fd, into};
  if (!toFile) closer.keep = true;
  Sha256 sha;
  // A body longer than the caller's limit is not read further: a manifest or a file larger than
  // announced ends the request.
  while (true) {
    GBytes* chunk = co_await core::gioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          g_input_stream_read_bytes_async(stream, 256 * 1024, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
          core::throwIfError(error);
          return b;
        });
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // An empty chunk is how GIO reports the end of the stream; a read error has already been
    // thrown at this point.
    if (size == 0) {
      g_bytes_unref(chunk);
      break;
    }
    out.bytes += static_cast<std::int64_t>(size);
    // Checked before writing, so no byte beyond the limit reaches the disk. For a blob announced
    // with 16 bytes, the 16th passes and a 17th ends the request. A body that is too short passes
    // here and fails at the hash comparison in downloadBlob.
    if (out.bytes > limit) {
      g_bytes_unref(chunk);
      throw std::length_error("the peer sent more bytes than it announced");
    }
    if (toFile) {
      sha.update(data, size);
      std::size_t done = 0;
      // write may take less than it was given, so the loop goes on from the first byte not yet
      // written; an interrupted call is simply repeated.
      while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          // errno is saved before the chunk is released, since that call could change it.
          const std::error_code ec(errno, std::generic_category());
          g_bytes_unref(chunk);
          throw fs::filesystem_error("cannot write the download", *into, ec);
        }
        done += static_cast<std::size_t>(n);
      }
    } else {
      out.body.append(data, size);
    }
    g_bytes_unref(chunk);
  }
  if (toFile) {
    // Flushed off the main loop: a large file's flush takes long.
    const int flushError = co_await core::onWorker([fd] { return ::fsync(fd) == 0 ? 0 : errno; });
    // keep is still false here, so a failed flush also deletes the file: data not known to be on
    // disk is not handed on.
    if (flushError != 0) throw fs::filesystem_error("cannot write the download", *into, std::error_code(flushError, std::generic_category()));
    ::close(fd);
    // The descriptor is closed already, and its number may soon belong to another file, so the
    // guard must not close it again. From here on the finished part belongs to the caller.
    fd = -1;
    closer.keep = true;
    out.sha256 = sha.hex();
  }
  co_return out;
}

// A call during a run returns at once and leaves that run's state alone. Between the check and
// setting the running phase nothing suspends, so two calls on the main loop cannot both pass. An
// exception is turned into the result's error, and the phase still reaches done.
core::Task<void> LanSyncClient::syncNow(bool automatic) {
  if (state().phase == SyncPhase::running) co_return;
  set({SyncPhase::running, std::nullopt, std::nullopt});
  LanSyncResult result;
  try {
    result = co_await runSync([this](const LanTransferProgress& p) { set({SyncPhase::running, p, std::nullopt}); });
  } catch (...) {
    diagnostics::logWarning(kClientChannel, "sync failed", std::current_exception());
    result.error = "manifest-fetch: " + diagnostics::classifyErrorKind(std::current_exception());
  }
  set({SyncPhase::done, std::nullopt, result});
  // The store is reloaded before the hook, so the hook finds it up to date with what the run
  // placed.
  links_.store->reload();
  if (links_.afterRun) links_.afterRun(result, automatic);
}

// Ends early with an error if there is no peer or none answered. Otherwise it downloads the
// planned files, and a single file's failure is counted in the result without stopping the others.
core::Task<LanSyncResult> LanSyncClient::runSync(std::function<void(const LanTransferProgress&)> progress) {
  const std::vector<LanPeer> peers = links_.peers();
  if (peers.empty()) {
    const std::string reason = links_.noPeerReason ? links_.noPeerReason() : "no-peer";
    diagnostics::logBasic(kClientChannel, "sync aborted: no peer", {{"error", reason}});
    LanSyncResult r;
    r.error = reason;
    co_return r;
  }
  diagnostics::logBasic(kClientChannel, "sync started", {{"peers", static_cast<std::int64_t>(peers.size())}});
  const PeerBlobPlan plan = co_await gatherPeerBlobs(peers);
  if (plan.peersAnswered == 0) {
    LanSyncResult r;
    r.peer = plan.firstPeer ? plan.firstPeer : std::optional<LanPeer>(peers.front());
    // The first failure recorded stands for the whole run, and the result names a peer even though
    // none delivered a manifest.
    r.error = plan.firstFailure.value_or("manifest-fetch: no-route");
    co_return r;
  }
  LanTransferProgress report{0, static_cast<int>(plan.wanted.size()), 0, 0, std::nullopt};
  // Totals use the announced sizes, so progress has its full range before the first byte: files of
  // 300010 and 16 bytes make 300026.
  for (const auto& [key, wanted] : plan.wanted) report.bytesTotal += wanted.blob.size;
  progress(report);
  LanSyncResult result;
  result.peer = plan.firstPeer;
  // The store's manifest is saved at most once a second while files arrive, and at the end.
  auto saved = std::chrono::steady_clock::now();
  // The time is noted before the attempt, so a failing save is also repeated at most once a
  // second. A failure is counted as a storage failure but does not end the run; the next call
  // tries again.
  const auto saveEntries = [&](bool always) {
    if (!always && std::chrono::steady_clock::now() - saved < std::chrono::seconds(1)) return;
    saved = std::chrono::steady_clock::now();
    try {
      links_.store->saveStagedEntries();
    } catch (...) {
      ++result.storageFailures;
      diagnostics::logWarning(kClientChannel, "synced-audio manifest not saved", std::current_exception());
    }
  };
  // A few downloads are in flight at once, so that one file's round trip and flush overlap the
  // next one's transfer; their outcomes are taken in the plan's order. Two downloads never write
  // the same file at once: a file whose target is in flight waits until that one is done.
  struct InFlight {
    std::size_t index;
    std::string target;
    core::Completer<bool> done;
  };
  std::deque<InFlight> inFlight;
  std::size_t next = 0;
  // Two limits apply: a small file may start while fewer than kLanSmallDownloadsInFlight are
  // running, a large one while fewer than kLanDownloadsInFlight are. A file that cannot start yet
  // ends the filling instead of being passed over, which keeps the downloads in the plan's order.
  const auto startMore = [&] {
    while (next < plan.wanted.size() && inFlight.size() < kLanSmallDownloadsInFlight) {
      const WantedBlob& wanted = plan.wanted[next].second;
      if (wanted.blob.size > kLanSmallDownloadBytes && inFlight.size() >= kLanDownloadsInFlight) return;
      std::string target = targetKey(wanted.blob);
      if (std::any_of(inFlight.begin(), inFlight.end(), [&](const InFlight& f) { return f.target == target; })) return;
      InFlight started{next++, std::move(target), {}};
      // The download receives copies of peer and blob, and deliver its own handle on the
      // completer. A result that arrives early waits there until the loop below gets to it.
      downloads_.spawn(deliver(downloadBlob(wanted.peer, wanted.blob), started.done), "lan_sync download", kClientChannel);
      inFlight.push_back(std::move(started));
    }
  };
  startMore();
  while (!inFlight.empty()) {
    // The entry leaves the queue before its result is awaited, but startMore is not called until
    // that result is in. A target missing from the queue is thus finished whenever a new download
    // is chosen.
    InFlight current = std::move(inFlight.front());
    inFlight.pop_front();
    const auto& [key, wanted] = plan.wanted[current.index];
    report.currentItem = wanted.blob.filename;
    progress(report);
    try {
      if (co_await current.done.future()) {
        ++result.copied;
        ++report.filesDone;
        report.bytesDone += wanted.blob.size;
        // One success clears the strikes, so the limit applies to failures in a row.
        blobStrikes_.erase(key);
      } else {
        // False means that the peer answered but the file was not placed: an error status, a wrong
        // hash, a sheet pointer that does not match, or a local copy that differs. This counts as
        // a failure but adds no strike.
        ++result.failures;
        diagnostics::logAdvanced(kClientChannel, "download rejected", {{"kind", std::string(blobKindName(wanted.blob.kind))}});
      }
    } catch (...) {
      const auto error = std::current_exception();
      ++result.failures;
      const bool storage = isStorageError(error);
      if (const auto reason = unwritableReason(error, wanted.blob.kind)) {
        const LanUnwritableFile file{wanted.blob.songId, wanted.blob.kind, wanted.blob.hash, wanted.blob.filename, *reason};
        diagnostics::logBasic(kClientChannel, "file not writable",
                              {{"kind", std::string(blobKindName(file.kind))}, {"file", file.filename}, {"reason", file.reason}});
        // An index that cannot be saved is logged and the loop goes on; the file is still listed
        // in this run's result.
        try {
          links_.index->markUnwritable(file);
        } catch (...) {
          diagnostics::logWarning(kClientChannel, "divergence index not saved", std::current_exception());
        }
        result.unwritable.push_back(file);
      }
      // The count lives in the client and lasts beyond this run. Once it reaches kLanStrikeLimit,
      // gatherPeerBlobs defers the blob instead of planning it.
      const int strikes = ++blobStrikes_[key];
      const char* failure = storage ? "storage" : "transport";
      diagnostics::logAdvanced(kClientChannel, "download failed",
                               {{"kind", diagnostics::classifyErrorKind(error)}, {"failure", failure}, {"strikes", strikes}});
      if (strikes >= kLanStrikeLimit) {
        diagnostics::LogData data{{"kind", std::string(blobKindName(wanted.blob.kind))}, {"failure", failure}, {"strikes", strikes}};
        if (storage) {
          const auto code = errnoOf(error);
          data.push_back({"errno", code ? diagnostics::LogValue(*code) : diagnostics::LogValue()});
        }
        diagnostics::logToChannel(kClientChannel, "blob deferred after repeated failures", nullptr, data);
      }
      ++(storage ? result.storageFailures : result.transportFailures);
    }
    saveEntries(false);
    progress(report);
    // A file that waited for its target's earlier download starts now.
    startMore();
  }
  // Forced, because entries staged within the last second may have been held back by the time
  // limit.
  saveEntries(true);
  // Counts the files already present. Deferred and unwritable ones are not part of it.
  result.skipped = static_cast<int>(plan.present.size());
  result.bytesCopied = report.bytesDone;
  result.bytesWanted = report.bytesTotal;
  diagnostics::logBasic(kClientChannel, "sync done",
                        {{"peers", plan.peersAnswered}, {"copied", result.copied}, {"skipped", result.skipped},
                         {"skip_audio", plan.audioSkipped}, {"skip_sheet", plan.sheetsSkipped}, {"failures", result.failures},
                         {"deferred", static_cast<std::int64_t>(plan.deferred.size())}});
  co_return result;
}

// Passes the outcome of a download, exceptions included, to its completer. The spawned task itself
// therefore ends normally, and the error surfaces in runSync, where the file is known and can be
// counted.
core::Task<void> LanSyncClient::deliver(core::Task<bool> download, core::Completer<bool> done) {
  try {
    const bool placed = co_await std::move(download);
    done.complete(placed);
  } catch (...) {
    done.completeError(std::current_exception());
  }
}

// Names the place a download will write to. Two songs with the same audio hash and extension share
// one file in the store and so get the same key, which keeps startMore from running both at once.
// Without a pointer a sheet is keyed by its song.
std::string LanSyncClient::targetKey(const LanManifestBlob& blob) const {
  if (blob.kind == BlobKind::audio) return "audio:" + blob.hash + safeExtension(blob.filename);
  const auto pointer = sheetPointerForSong(blob.songId);
  return "sheet:" + (pointer ? pointer->localRelativePath : blob.songId);
}

// Asks the peers one after another and sorts their blobs into wanted, present, deferred and
// unwritable. The first peer to announce a key settles it for this run, so the order of the peers
// decides which one a file is fetched from.
core::Task<PeerBlobPlan> LanSyncClient::gatherPeerBlobs(std::vector<LanPeer> peers) {
  PeerBlobPlan plan;
  const auto localManifest = links_.store->loadManifest();
  std::set<std::string> wantedKeys;
  // This device's own files by blob key, and the hashes of those looked at.
  std::multimap<std::string, fs::path> own;
  if (links_.ownFiles) {
    for (const LanOfferedFile& offer : co_await links_.ownFiles()) {
      own.emplace(std::string(blobKindName(offer.kind)) + "|" + offer.songId, offer.path);
    }
  }
  // Remembers hashes by path for this run, so a file compared several times is read once. An
  // unreadable file is remembered too, as nullopt.
  std::map<std::string, std::optional<std::string>> ownHashes;
  // Hashes just the files recorded for the same song and kind, and stops at the first match. A
  // nullopt hash equals no announced hash, so an unreadable file does not count as held.
  const auto holdsOwn = [&](const LanManifestBlob& blob) -> core::Task<bool> {
    const auto [first, last] = own.equal_range(lanBlobKey(blob));
    for (auto it = first; it != last; ++it) {
      auto found = ownHashes.find(it->second.native());
      if (found == ownHashes.end()) {
        found = ownHashes.emplace(it->second.native(), links_.hashOf ? co_await links_.hashOf(it->second) : hashFileSha256(it->second)).first;
      }
      if (found->second == blob.hash) co_return true;
    }
    co_return false;
  };
  for (const auto& peer : peers) {
    const ManifestFetchOutcome outcome = co_await fetchManifest(peer);
    const std::string peerKey = lanPeerKey(peer);
    if (!outcome.manifest) {
      if (!plan.firstFailure) plan.firstFailure = outcome.failure;
      // Strikes are for peers that could not be reached or read. One that answered with a refusal,
      // an HTTP error, another account or another version is at its address and stays listed.
      if (outcome.failure && outcome.failure->starts_with("manifest-fetch")) {
        const int strikes = ++peerStrikes_[peerKey];
        // A refused connection drops the peer at once, other failures at the limit. The count is
        // erased first, so a peer that comes back starts from zero.
        if (outcome.refused || strikes >= kLanStrikeLimit) {
          peerStrikes_.erase(peerKey);
          if (links_.dropPeer) links_.dropPeer(peer, strikes, outcome.refused);
        }
      }
      continue;
    }
    peerStrikes_.erase(peerKey);
    for (const auto& blob : outcome.manifest->blobs) {
      const std::string key = lanBlobKey(blob);
      if (wantedKeys.count(key) || plan.present.count(key) || plan.deferred.count(key) || plan.unwritable.count(key)) continue;
      // The order saves work: deferred and unwritable blobs are sorted out by a lookup, and the
      // hashing of own files comes last, for blobs that the synced copies do not cover.
      if (const auto it = blobStrikes_.find(key); it != blobStrikes_.end() && it->second >= kLanStrikeLimit) {
        plan.deferred.insert(key);
      } else if (links_.index->unwritable(blob.songId, blob.kind, blob.hash)) {
        // Not offered again until the peer's copy changes.
        plan.unwritable.insert(key);
      } else if (haveLocally(blob, localManifest) || co_await holdsOwn(blob)) {
        plan.present.insert(key);
        ++(blob.kind == BlobKind::audio ? plan.audioSkipped : plan.sheetsSkipped);
      } else {
        wantedKeys.insert(key);
        plan.wanted.push_back({key, WantedBlob{blob, peer}});
      }
    }
    ++plan.peersAnswered;
    if (!plan.firstPeer) plan.firstPeer = peer;
  }
  co_return plan;
}

// Tries the peer's endpoints in turn until one delivers a readable manifest. A connection error or
// an unreadable body leads on to the next endpoint, while an HTTP error status ends the search,
// since the peer has answered.
core::Task<ManifestFetchOutcome> LanSyncClient::fetchManifest(LanPeer peer) {
  std::vector<LanEndpoint> candidates =
      links_.candidateEndpoints ? links_.candidateEndpoints(peer) : std::vector<LanEndpoint>{{peer.host, peer.port}};
  // The peer's own address is put in front unless it is there already. The first index therefore
  // stands for that address, which the check for a refused connection relies on.
  if (candidates.empty() || !(candidates.front() == LanEndpoint{peer.host, peer.port})) {
    candidates.insert(candidates.begin(), LanEndpoint{peer.host, peer.port});
  }
  ManifestFetchOutcome outcome;
  std::exception_ptr lastError;
  bool pinFailed = false;
  std::vector<LanEndpoint> tried;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LanEndpoint& candidate = candidates[i];
    // The address put in front may occur again further down, so one already tried is passed over.
    if (std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
    tried.push_back(candidate);
    std::optional<Fetched> fetched;
    std::exception_ptr error;
    try {
      fetched = co_await request("GET", candidate, "/manifest", kManifestTimeout, std::nullopt, static_cast<std::int64_t>(kMaxManifestBytes));
    } catch (...) {
      error = std::current_exception();
    }
    // The peer rejected this device's credentials, so its other addresses are not asked. The
    // reason goes to the log, and the failure does not count as a strike.
    if (fetched && fetched->status == 401) {
      diagnostics::logBasic(kClientChannel, "manifest refused by peer", {{"reason", refusalReasonOf(fetched->body)}});
      outcome.failure = "peer-unverified";
      co_return outcome;
    }
    if (fetched && fetched->status == 200) {
      try {
        outcome.manifest = LanManifest::fromText(fetched->body);
        break;
      } catch (...) {
        error = std::current_exception();
      }
    } else if (fetched) {
      diagnostics::logBasic(kClientChannel, "manifest http error", {{"status", static_cast<int>(fetched->status)}});
      outcome.failure = "manifest-http-" + std::to_string(fetched->status);
      co_return outcome;
    }
    // error is set by now: either the request threw or the manifest did not parse, and the other
    // cases have left the loop or the function.
    if (isTlsError(error)) {
      // Another device may answer at this address: the device's other endpoints are tried
      // before the peer counts as unverified.
      diagnostics::logBasic(kClientChannel, "peer failed the TLS pin", {{"kind", diagnostics::classifyErrorKind(error)}});
      pinFailed = true;
      continue;
    }
    // A refusal counts for the peer's own address, and there for IPv4 or a host name. From an IPv6
    // address it is treated like other connection errors, so the peer gets its strikes before it
    // is dropped.
    if (i == 0 && isConnectionRefused(error) && isIpv4OrHostName(peer.host)) outcome.refused = true;
    diagnostics::logAdvanced(kClientChannel, "manifest candidate failed", {{"host", candidate.host}, {"kind", diagnostics::classifyErrorKind(error)}});
    lastError = error;
  }
  if (!outcome.manifest) {
    // A failed pin outweighs the other errors. If the first address refuses and the second fails
    // the pin, the result is "peer-unverified" with refused cleared, so the peer is neither struck
    // nor dropped.
    if (pinFailed) {
      outcome.failure = "peer-unverified";
      outcome.refused = false;
      co_return outcome;
    }
    diagnostics::LogData data{{"kind", lastError ? diagnostics::classifyErrorKind(lastError) : std::string("unknown")},
                              {"candidates", static_cast<std::int64_t>(tried.size())},
                              {"err", lastError ? firstLineOf(lastError) : std::string()}};
    if (outcome.refused) data.push_back({"refused", true});
    diagnostics::logBasic(kClientChannel, "manifest fetch failed", data);
    outcome.failure = lastError ? "manifest-fetch: " + firstLineOf(lastError) : "manifest-fetch: no-route";
    co_return outcome;
  }
  // The account is compared before the version. In both cases the manifest is left out of the
  // outcome, so none of its blobs can enter the plan.
  if (outcome.manifest->userId != links_.userId) {
    diagnostics::logBasic(kClientChannel, "sync aborted: account mismatch");
    co_return ManifestFetchOutcome{"account-mismatch", std::nullopt, false};
  }
  if (outcome.manifest->version != kLanManifestVersion) {
    diagnostics::logBasic(kClientChannel, "sync aborted: protocol mismatch", {{"manifest", outcome.manifest->version}, {"client", kLanManifestVersion}});
    co_return ManifestFetchOutcome{"protocol-version-" + std::to_string(outcome.manifest->version), std::nullopt, false};
  }
  co_return outcome;
}

std::optional<cloud::SheetPointer> LanSyncClient::sheetPointerForSong(const std::string& songId) const {
  return links_.sheetPointerForSong ? links_.sheetPointerForSong(songId) : std::nullopt;
}

// A declined sheet counts as held so that it is not fetched again. Otherwise the song's pointer
// must expect this hash and must resolve to a file; a matching pointer alone is not enough.
bool LanSyncClient::hasSheetLocally(const std::string& songId, const std::string& hash) {
  if (links_.index->isDeclined(songId, BlobKind::sheet, hash)) return true;
  const auto pointer = sheetPointerForSong(songId);
  return pointer && pointer->sha256 == hash && cloud::resolveSheetFile(links_.appData, *pointer).has_value();
}

bool LanSyncClient::haveLocally(const LanManifestBlob& blob, const std::map<std::string, LanSyncedEntry>& localManifest) {
  if (blob.kind == BlobKind::sheet) return hasSheetLocally(blob.songId, blob.hash);
  // A copy the user declined is not fetched again.
  if (links_.index->isDeclined(blob.songId, BlobKind::audio, blob.hash)) return true;
  const auto it = localManifest.find(blob.songId);
  // The entry alone does not suffice: if its file is gone, localPathOf gives nothing and the audio
  // is fetched again.
  return it != localManifest.end() && it->second.hash == blob.hash && links_.store->localPathOf(blob.songId).has_value();
}

// Returns true once the file is in place and false if it was turned down, and throws on connection
// or storage errors, which is what earns a strike. Peer and blob are taken by value because the
// task runs on after the call that started it has returned.
core::Task<bool> LanSyncClient::downloadBlob(LanPeer peer, LanManifestBlob blob) {
  fs::path target;
  std::optional<cloud::SheetPointer> pointer;
  if (blob.kind == BlobKind::sheet) {
    pointer = sheetPointerForSong(blob.songId);
    // The song's pointer decides which sheet belongs to it. A peer whose copy has another hash is
    // not even asked for the file.
    if (!pointer || pointer->sha256 != blob.hash) {
      diagnostics::logAdvanced(kClientChannel, "sheet meta mismatch — skip", {{"song", blob.songId}});
      co_return false;
    }
    // The relative path is checked before it is joined to the data folder, so an unsuitable one
    // creates no folders. The reason "place" makes runSync mark the blob as unwritable.
    if (!isWritableSheetPath(pointer->localRelativePath)) throw LanFileNotWritable("place");
    target = cloud::sheetLocalPath(links_.appData, *pointer);
    fs::create_directories(target.parent_path());
  } else {
    try {
      links_.store->ensureRoot();
    } catch (...) {
      std::error_code ec;
      diagnostics::logWarning(kClientChannel, "audio write failed", std::current_exception(),
                              {{"errno", diagnostics::LogValue()}, {"root_exists", fs::exists(links_.store->root(), ec)}, {"bytes", blob.size}});
      throw;
    }
    target = links_.store->pathFor(blob.hash, blob.filename);
  }
  // The part lies beside its target, so the later rename stays within one file system and swaps
  // the file in whole. Downloads with the same target would share this part, which is why
  // startMore keeps them apart.
  const fs::path part = fs::path(target.string() + ".part");
  const std::string path = "/blob/" + blob.hash;
  const Fetched fetched = co_await request("GET", {peer.host, peer.port}, path, kBlobTimeout, part, blob.size);
  // There is no part to remove here, because request opens the file for status 200 alone.
  if (fetched.status != 200) co_return false;
  // Compared before the target is touched, so a damaged or shortened transfer cannot replace a
  // good file.
  if (fetched.sha256 != blob.hash) {
    removeQuietly(part);
    diagnostics::logAdvanced(kClientChannel, "hash mismatch on download");
    co_return false;
  }
  // Removes the part when it was quarantined, declined or could not be moved. After a successful
  // rename the path no longer exists and the removal does nothing. recordDivergence must be
  // finished with the part when it returns.
  struct PartGuard {
    fs::path path;
    ~PartGuard() { removeQuietly(path); }
  } guard{part};
  co_return blob.kind == BlobKind::sheet ? placeSheet(blob, part, target, peer.name) : placeAudio(blob, part, target, peer.name);
}

// A missing file and an unreadable one both give nullopt, so a caller cannot tell the two apart.
std::optional<std::string> hashFileSha256(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  try {
    return sha256HexOfFileStream(path);
  } catch (...) {
    return std::nullopt;
  }
}

// A local sheet with another content stays where it is. The peer's copy is recorded as a
// divergence unless the user declined that hash before; both cases return false.
bool LanSyncClient::placeSheet(const LanManifestBlob& blob, const fs::path& part, const fs::path& target, const std::string& peerName) {
  if (const auto localHash = hashFileSha256(target); localHash && *localHash != blob.hash) {
    if (!links_.index->isDeclined(blob.songId, BlobKind::sheet, blob.hash)) {
      links_.index->recordDivergence(
          {blob.songId, BlobKind::sheet, *localHash, target.string(), blob.hash, peerName, blob.size, "", blob.filename, ""}, part);
      diagnostics::logBasic(kClientChannel, "sheet divergence quarantined");
    }
    return false;
  }
  fs::rename(part, target);
  return true;
}

// Compares with the song's entry, not with the target file: the target's name comes from the hash,
// so another take has another path and would not be noticed there. If the entry's file is gone,
// there is nothing to protect and the new take is placed.
bool LanSyncClient::placeAudio(const LanManifestBlob& blob, const fs::path& part, const fs::path& target, const std::string& peerName) {
  if (const auto entry = links_.store->entryOf(blob.songId); entry && entry->hash != blob.hash) {
    if (links_.index->isDeclined(blob.songId, BlobKind::audio, blob.hash)) return false;
    if (const auto local = links_.store->localPathOf(blob.songId)) {
      links_.index->recordDivergence({blob.songId, BlobKind::audio, entry->hash, local->string(), blob.hash, peerName, blob.size, "",
                                      blob.filename, ""},
                                     part);
      diagnostics::logBasic(kClientChannel, "audio divergence quarantined");
      return false;
    }
  }
  try {
    fs::rename(part, target);
  } catch (...) {
    std::error_code ec;
    const auto code = errnoOf(std::current_exception());
    diagnostics::logWarning(kClientChannel, "audio write failed", std::current_exception(),
                            {{"errno", code ? diagnostics::LogValue(*code) : diagnostics::LogValue()},
                             {"root_exists", fs::exists(links_.store->root(), ec)}, {"bytes", blob.size}});
    throw;
  }
  // The entry is staged after the rename, so a failed move leaves no entry for a file that is not
  // there. It is written to disk by the next saveStagedEntries.
  links_.store->stageEntry({blob.songId, blob.hash, target.filename().string(), blob.filename, blob.size, cloud::utcNowText()});
  return true;
}

// Tells the peers in turn. One that fails or times out is logged and the next is still told, and
// the status of an answer is not looked at.
core::Task<void> LanSyncClient::notifyLanPeers() {
  const std::vector<LanPeer> peers = links_.peers ? links_.peers() : std::vector<LanPeer>{};
  if (peers.empty()) co_return;
  for (const auto& peer : peers) {
    try {
      co_await request("POST", {peer.host, peer.port}, "/notify", kNotifyTimeout, std::nullopt, 64 * 1024);
    } catch (...) {
      diagnostics::logAdvanced(kClientChannel, "notify failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  // The count is that of the peers addressed, failed notices included.
  diagnostics::logBasic(kClientChannel, "notified peers", {{"count", static_cast<std::int64_t>(peers.size())}});
}

}  // namespace qzv::lan_sync
