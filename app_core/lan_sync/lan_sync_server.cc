// The Wi-Fi sync server.
#include "lan_sync/lan_sync_server.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "core/clock.h"
#include "core/container.h"
#include "core/parallel_for.h"
#include "core/worker.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_manifest.h"
#include "lan_sync/lan_request_gate.h"
#include "lan_sync/lan_tls_identity.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

// Serves a library's files to peers on the local network over HTTPS, with a manifest that lists
// hashes and a route that hands out a file by its hash. A request passes an early head check
// first, then a dispatcher that picks the manifest, blob or notify route. Hashes gathered while
// building a manifest fill two maps, by path and by hash, and the blob route answers only from the
// second. A generation counter rises whenever an entry is added or dropped, which tells whether
// the last manifest text can be reused. Coroutines can resume after the server was stopped, so
// they check the stop flag after waiting.
constexpr const char* kServerChannel = "lan_sync";

// The JSON text is local to this call, so both branches have libsoup copy it. A null content type
// takes the second branch.
void respondJson(SoupServerMessage* message, guint status, const core::Json& body, const char* contentType = "application/json") {
  const std::string text = body.dump();
  soup_server_message_set_status(message, status, nullptr);
  if (contentType) {
    soup_server_message_set_response(message, contentType, SOUP_MEMORY_COPY, text.data(), text.size());
  } else {
    // Without a type of its own (the server's default), which `set_response` would take as no body.
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY, text.data(), text.size());
  }
}

// Answers a request whose body is not to be read on a connection taken from the HTTP server, then
// closes it (the connection guard's time limit ends a peer that takes nothing).
void answerAndClose(SoupServerMessage* message, guint status, const char* contentType, const std::string& text) {
  // A HEAD answer carries the Content-Length that the full answer would have, but no body bytes.
  const bool head = std::string_view(soup_server_message_get_method(message)) == "HEAD";
  // Stealing hands the stream's reference to this function. It is released in the close callback,
  // after the write has ended.
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  // The write is asynchronous and does not copy its buffer, so the bytes live on the heap until
  // the callback deletes them.
  struct Answer {
    GIOStream* stream;
    std::string bytes;
  };
  auto* answer = new Answer{stream, "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                                        "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(text.size()) +
                                        "\r\nConnection: close\r\n\r\n" + (head ? std::string() : text)};
  g_output_stream_write_all_async(
      g_io_stream_get_output_stream(stream), answer->bytes.data(), answer->bytes.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* out, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        // The result of the write is dropped on purpose of the flow: whether it succeeded or
        // failed, the stream is closed next.
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(out), result, nullptr, nullptr);
        g_io_stream_close_async(answer->stream, G_PRIORITY_DEFAULT, nullptr,
                                [](GObject* stream, GAsyncResult* result, gpointer) {
                                  g_io_stream_close_finish(G_IO_STREAM(stream), result, nullptr);
                                  g_object_unref(stream);
                                },
                                nullptr);
        // Deleting here is fine while the close is still running, because the close callback gets
        // the stream as its source object and does not touch the answer.
        delete answer;
      },
      answer);
}

// With no newline in the text, find gives npos and the whole text is returned.
std::string firstLine(const std::exception_ptr& error) {
  const std::string text = diagnostics::logErrorText(error);
  return text.substr(0, text.find('\n'));
}

using FileStat = std::optional<LanFileStamp>;

// The offered files' sizes and times: as the offers' walk found them, the others read off the main
// loop and a few at once (every manifest looks at each of a library's thousands of files).
core::Task<std::vector<FileStat>> statAll(std::shared_ptr<const std::vector<LanOfferedFile>> offers) {
  std::vector<FileStat> out(offers->size());
  // Holds the indexes of offers without a stamp. It is shared with the worker's closure, as the
  // offer list is, so both stay alive while the worker runs.
  auto unknown = std::make_shared<std::vector<std::size_t>>();
  for (std::size_t i = 0; i < offers->size(); ++i) {
    if ((*offers)[i].stamp) {
      out[i] = (*offers)[i].stamp;
    } else {
      unknown->push_back(i);
    }
  }
  if (unknown->empty()) co_return out;
  const std::vector<FileStat> read = co_await core::onWorker([offers, unknown] {
    constexpr std::size_t kBlock = 256;
    std::vector<FileStat> found(unknown->size());
    // The block count is rounded up: 600 unknown files give (600 + 255) / 256 = 3 blocks, the last
    // covering 512 to 599. Each block writes only its own slots of the result, so no lock is
    // needed.
    core::parallelFor((unknown->size() + kBlock - 1) / kBlock, [&](std::size_t block, int) {
      const std::size_t end = std::min(unknown->size(), (block + 1) * kBlock);
      for (std::size_t i = block * kBlock; i < end; ++i) found[i] = regularFileStamp((*offers)[(*unknown)[i]].path);
    }, 3);
    return found;
  });
  // Results come back in the order of the unknown list, so each is put back at its offer's own
  // index.
  for (std::size_t i = 0; i < unknown->size(); ++i) out[(*unknown)[i]] = read[i];
  co_return out;
}

// Whether two manifests' offers name the same files with the same sizes and times.
bool sameOffers(const std::vector<LanOfferedFile>& a, const std::vector<FileStat>& aStamps, const std::vector<LanOfferedFile>& b,
                const std::vector<FileStat>& bStamps) {
  // The comparison goes by position, so the same files in another order count as a change. A file
  // without a stamp in both lists compares equal. The size check comes first because the loop
  // indexes both lists with one counter.
  if (a.size() != b.size() || aStamps != bStamps) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].path.native() != b[i].path.native() || a[i].songId != b[i].songId ||
        a[i].durationMs != b[i].durationMs || a[i].mimeType != b[i].mimeType)
      return false;
  }
  return true;
}

// The suffix test is case-sensitive, so "a.m4a" gives audio/aac while "a.M4A" gives the general
// binary type.
const char* blobContentType(const fs::path& path) {
  const std::string text = path.string();
  return text.ends_with(".m4a") || text.ends_with(".aac") ? "audio/aac" : "application/octet-stream";
}

}  // namespace

// Hashes the file in blocks, so memory use does not grow with file size. It throws when the file
// cannot be opened or a read fails, and callers must expect that. An empty file yields the digest
// of no data.
std::string sha256HexOfFileStream(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read the file", file, std::make_error_code(std::errc::io_error));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  constexpr std::size_t kBlock = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBlock]);
  while (in) {
    in.read(buffer.get(), static_cast<std::streamsize>(kBlock));
    // The last read usually falls short and sets the stream's fail state, yet its bytes still
    // count. A 600 KiB file is hashed as 256, 256 and 88 KiB before the loop ends.
    const auto n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  // Reaching the end also stops the loop, so only the bad state tells a real read error from a
  // normal finish.
  if (in.bad()) throw fs::filesystem_error("cannot read the file", file, std::make_error_code(std::errc::io_error));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return cloud::e2ee::hexEncode(ByteView(digest, length));
}

// A missing or empty name, or "localhost" in any letter case, gives the default. Other names keep
// their own case, since the lowered copy serves only the comparison.
std::string lanServiceName(const std::optional<std::string>& name) {
  if (!name || name->empty()) return kDefaultLanServiceName;
  std::string lower = *name;
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII names can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" ? kDefaultLanServiceName : *name;
}

void logDebugIfAdvanced(std::string_view channel, std::string_view message, const diagnostics::LogData& data) {
  // The level is tested before redaction, so a disabled channel does not pay for redacting the
  // data.
  if (!diagnostics::isLogLevelEnabled(diagnostics::logAreaForChannel(channel), diagnostics::LogLineLevel::advanced)) return;
  diagnostics::emitDebugEvent("DEBUG", channel, message, diagnostics::redactLogText(data));
}

// The server must be owned by a shared_ptr, because start, stop and the coroutines call
// shared_from_this to keep it alive while they wait.
std::shared_ptr<LanSyncServer> LanSyncServer::create(Options options) {
  return std::shared_ptr<LanSyncServer>(new LanSyncServer(std::move(options)));
}

// The clock fallback appears twice because the replay guard is built before the constructor body
// fills in options_.clock. The guard reads options_, so that member has to be initialized first.
LanSyncServer::LanSyncServer(Options options)
    : options_(std::move(options)), replayGuard_(options_.clock ? options_.clock : core::Container::global().getShared<core::Clock>()) {
  if (!options_.clock) options_.clock = core::Container::global().getShared<core::Clock>();
}

// The libsoup handlers hold a raw pointer to this object, so the HTTP server has to be
// disconnected before the object goes away.
LanSyncServer::~LanSyncServer() { closeHttpServer(); }

// May be called more than once: the null check makes the destructor's call do nothing after stop
// has already closed the server.
void LanSyncServer::closeHttpServer() {
  if (!httpServer_) return;
  // The sockets first: a connection whose TLS handshake is under way would hold the disconnect
  // until its peer spoke again.
  if (guard_) guard_->shutDownAll();
  soup_server_disconnect(httpServer_);
  guard_.reset();
  g_object_unref(std::exchange(httpServer_, nullptr));
}

// Listens first and announces second, because the announcement needs the real port. A failure to
// listen is thrown to the caller, while a failed announcement is only logged and the server still
// runs. Once stopped, an instance does not start again.
core::Task<void> LanSyncServer::start() {
  if (running_ || stopped_) co_return;
  const TlsCertificatePtr certificate = lanServerTlsContext(options_.auth->tlsIdentity());
  SoupServer* server = soup_server_new("tls-certificate", certificate.get(), nullptr);
  // The early handler runs when the headers have arrived and before the body is read. The normal
  // handler runs after the body, for requests the early one left without a status.
  soup_server_add_early_handler(server, nullptr, &LanSyncServer::handleHead, this, nullptr);
  soup_server_add_handler(server, nullptr, &LanSyncServer::handle, this, nullptr);
  GError* error = nullptr;
  GInetAddress* inet = g_inet_address_new_from_string(options_.bindAddress.c_str());
  if (!inet) {
    g_object_unref(server);
    throw std::invalid_argument("not an address to listen on: " + options_.bindAddress);
  }
  // Port 0 lets the system pick a free port, which is read back from the server's URIs below.
  GSocketAddress* address = g_inet_socket_address_new(inet, 0);
  g_object_unref(inet);
  const gboolean listening = soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error);
  g_object_unref(address);
  if (!listening) {
    const std::string text = error ? error->message : "cannot listen";
    if (error) g_error_free(error);
    g_object_unref(server);
    throw std::runtime_error("Wi-Fi sync server: " + text);
  }
  // The member takes ownership only once listening has succeeded. The failure paths above release
  // the local pointer, so closeHttpServer never sees a half-started server.
  httpServer_ = server;
  guard_ = std::make_unique<LanConnectionGuard>(server, options_.limits);
  GSList* uris = soup_server_get_uris(server);
  port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // Keeps the server alive across the wait for the announcement, even if the caller drops its last
  // reference meanwhile.
  auto self = shared_from_this();
  try {
    if (!options_.registrar) throw std::runtime_error("no multicast-DNS registrar");
    auto registration = co_await options_.registrar->announce(options_.serviceName, kLanServiceType, port_,
                                                              options_.auth->txtRecord(options_.deviceId));
    // Stop may have run during the announcement, when there was no registration for it to
    // withdraw. The late one is withdrawn here, or the service would stay advertised without a
    // server behind it.
    if (stopped_) {
      if (registration) registration->withdraw();
      co_return;
    }
    registration_ = std::move(registration);
  } catch (...) {
    diagnostics::logBasic(kServerChannel, "broadcast failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  // Checked again because the catch path also arrives here, and stop may have run before the
  // announcement failed.
  if (stopped_) co_return;
  running_ = true;
  lanSyncRegistries().servers.add(self);
  diagnostics::logBasic(kServerChannel, "server started + broadcasting", {{"port", port_}});
}

// The stop flag is set before anything is torn down, so that a manifest or hashing coroutine
// resuming later sees it and leaves the cleared caches alone. The announcement is withdrawn before
// the sockets close.
core::Task<void> LanSyncServer::stop() {
  auto self = shared_from_this();
  stopped_ = true;
  running_ = false;
  lanSyncRegistries().servers.remove(this);
  if (registration_) {
    registration_->withdraw();
    registration_.reset();
  }
  closeHttpServer();
  blobsByHash_.clear();
  infoByPath_.clear();
  ++cacheGeneration_;
  served_.reset();
  diagnostics::logBasic(kServerChannel, "server stopped");
  co_return;
}

// Prunes expired contacts as a side effect, then returns the rest with the most recent first.
std::vector<std::string> LanSyncServer::recentPeerAddresses() {
  const auto now = options_.clock->now();
  std::erase_if(contacts_, [&](const auto& c) { return now - c.second > kLanContactWindow; });
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> list(contacts_.begin(), contacts_.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (const auto& [address, time] : list) out.push_back(address);
  return out;
}

int LanSyncServer::refusalCount(LanSyncAuthVerdict verdict) const {
  const auto it = refusalCounts_.find(verdict);
  return it == refusalCounts_.end() ? 0 : it->second;
}

void LanSyncServer::handleHead(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto* server = static_cast<LanSyncServer*>(self);
  // An exception must not travel through libsoup's C frames, so it ends here as a 500 status. The
  // same holds for the normal handler.
  try {
    server->admit(message, path ? path : "/");
  } catch (...) {
    soup_server_message_set_status(message, 500, nullptr);
  }
}

// Decides from the head alone. A status of 0 lets the request go on to its body and then to
// dispatch; other values are answered here.
void LanSyncServer::admit(SoupServerMessage* message, const std::string& path) {
  const std::string method = soup_server_message_get_method(message);
  logDebugIfAdvanced(kServerChannel, "http request", {{"method", method}});
  const LanRequestHead head = lanRequestHeadOf(method, path, soup_server_message_get_request_headers(message));
  const LanAdmission admission = admitLanRequest(*options_.auth, replayGuard_, head);
  // Counted by verdict, not by status, so a request turned away with an ok verdict, such as one
  // for an unknown route, does not add to the refusals.
  if (admission.verdict != LanSyncAuthVerdict::ok) countRefusal(admission.verdict);
  if (admission.status == 0) return;
  std::string text;
  const char* type = "application/json";
  if (admission.status == 401) {
    text = core::Json{{"error", "unauthorized"}, {"reason", std::string(verdictName(admission.verdict))}}.dump();
  } else if (admission.status == 404) {
    text = "Route not found";
    type = "text/plain";
  } else {
    text = core::Json{{"error", "too-large"}}.dump();
  }
  // When the body is not to be read, the connection cannot carry another request, so it is taken
  // over, answered and closed.
  if (!admission.readBody) {
    answerAndClose(message, admission.status, type, text);
    return;
  }
  // A small body is read (and dropped) before the answer, which keeps the connection.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  soup_server_message_set_status(message, admission.status, nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, text.data(), text.size());
}

void LanSyncServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto* server = static_cast<LanSyncServer*>(self);
  try {
    server->dispatch(message, path ? path : "/");
  } catch (...) {
    soup_server_message_set_status(message, 500, nullptr);
  }
}

// Only requests that their head admitted come here (a refused one has its status already).
void LanSyncServer::dispatch(SoupServerMessage* message, const std::string& path) {
  std::string hash;
  // The route check also fills in the hash, which is used only for a blob request.
  switch (lanRouteOf(soup_server_message_get_method(message), path, &hash)) {
    case LanRoute::manifest:
      // The manifest is built by a coroutine that outlives this callback. Pausing keeps libsoup
      // from sending an unfinished answer, and the extra reference keeps the message alive;
      // serveManifest undoes both.
      soup_server_message_pause(message);
      g_object_ref(message);
      core::spawn(serveManifest(message), "lan_sync manifest", kServerChannel);
      return;
    case LanRoute::blob:
      serveBlob(message, hash);
      return;
    case LanRoute::notify:
      serveNotify(message);
      return;
    case LanRoute::none:
      soup_server_message_set_status(message, 404, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "Route not found", 15);
      return;
  }
}

// The first refusal for each verdict is logged at the basic level and later ones at the advanced
// level, so repeated refusals do not fill the basic log. The third one finds a previous count of 2
// and logs 3.
void LanSyncServer::countRefusal(LanSyncAuthVerdict verdict) {
  const int previous = refusalCount(verdict);
  refusalCounts_[verdict] = previous + 1;
  const diagnostics::LogData data{{"reason", std::string(verdictName(verdict))}, {"count", previous + 1}};
  if (previous == 0) {
    diagnostics::logBasic(kServerChannel, "request refused", data);
  } else {
    diagnostics::logAdvanced(kServerChannel, "request refused", data);
  }
}

void LanSyncServer::rememberContact(SoupServerMessage* message) {
  const char* host = soup_server_message_get_remote_host(message);
  if (!host || !*host) return;
  contacts_[host] = options_.clock->now();
  // Each call adds at most one address, so dropping the single oldest entry is enough to get back
  // to the limit. A known address only has its time renewed.
  if (contacts_.size() > kMaxLanContacts) {
    const auto oldest = std::min_element(contacts_.begin(), contacts_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    contacts_.erase(oldest);
  }
}

// A hit needs both size and time to match the entry. The pointer leads into the map, so it must
// not be held across a wait, during which the entry may be replaced or erased.
const LanFileInfo* LanSyncServer::cachedInfo(const fs::path& path, std::int64_t size, std::int64_t modified) const {
  const auto it = infoByPath_.find(path.native());
  return it != infoByPath_.end() && it->second.size == size && it->second.modified == modified ? &it->second : nullptr;
}

// Returns the hash details of a file, from the cache if its stamp is unchanged and otherwise by
// hashing on a worker. It gives nothing if there is no regular file or the server stopped during
// the hashing; a read error is thrown.
core::Task<std::optional<LanFileInfo>> LanSyncServer::fileInfo(fs::path path) {
  const auto stat = regularFileStamp(path);
  if (!stat) co_return std::nullopt;
  if (const LanFileInfo* cached = cachedInfo(path, stat->size, stat->modified)) co_return *cached;
  auto self = shared_from_this();
  std::string hash = co_await core::onWorker([path] { return sha256HexOfFileStream(path); });
  if (stopped_) co_return std::nullopt;
  // The stamp was taken before hashing. If a write during the hashing alters size or time, the
  // next lookup misses and the file is hashed again.
  LanFileInfo info{path, stat->modified, stat->size, std::move(hash)};
  // Drops the path's former hash first. If a file went from hash "aa" to "bb", a request for "aa"
  // must no longer lead to the new content.
  if (const auto old = infoByPath_.find(path.native()); old != infoByPath_.end()) blobsByHash_.erase(old->second.hash);
  infoByPath_[path.native()] = info;
  blobsByHash_[info.hash] = info;
  // Makes a kept manifest text stale, as its generation no longer matches.
  ++cacheGeneration_;
  co_return info;
}

core::Task<void> LanSyncServer::serveManifest(SoupServerMessage* message) {
  auto self = shared_from_this();
  // Resumes the message and releases the reference taken in dispatch on each way out, including
  // early returns and exceptions. Without it the peer would wait on a paused message.
  struct Release {
    SoupServerMessage* m;
    ~Release() {
      soup_server_message_unpause(m);
      g_object_unref(m);
    }
  } release{message};
  try {
    rememberContact(message);
    const auto offerList = std::make_shared<const std::vector<LanOfferedFile>>(co_await options_.offerList());
    std::vector<FileStat> stats = co_await statAll(offerList);
    if (stopped_) co_return;
    const std::vector<LanOfferedFile>& offers = *offerList;
    // The kept text is reused only if the cache generation is the same and the offers and their
    // stamps match, so the answer needs neither hashing nor serialization.
    if (served_ && served_->cacheGeneration == cacheGeneration_ && sameOffers(*served_->offers, served_->stamps, offers, stats)) {
      respondManifest(message, static_cast<std::int64_t>(offers.size()), served_->text, served_->entries, served_->audio, served_->sheet);
      co_return;
    }
    // Noted before the loop, since hashing in it suspends and another request may change the cache
    // in the meantime.
    const std::uint64_t generation = cacheGeneration_;
    bool complete = true;
    LanManifest manifest;
    manifest.userId = options_.userId;
    manifest.blobs.reserve(offers.size());
    int audio = 0, sheet = 0;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const LanOfferedFile& offer = offers[i];
      try {
        // Files whose size and time are unchanged are answered from the cache without a wait.
        const auto& stat = stats[i];
        // A file without a stamp is left out but does not mark the manifest incomplete. Its empty
        // stamp is part of the comparison, so the kept text stops matching once the file appears.
        if (!stat) continue;
        const LanFileInfo* cached = cachedInfo(offer.path, stat->size, stat->modified);
        std::optional<LanFileInfo> fresh;
        if (!cached) {
          // A newly hashed file keeps this text from being stored. With unchanged files, the first
          // request hashes, the second builds from the cache and stores the text, and the third
          // reuses it.
          complete = false;
          fresh = co_await fileInfo(offer.path);
          if (!fresh) continue;
        }
        // The cached pointer is used only when no wait happened since the lookup; after a wait,
        // the copy held in fresh is used.
        const LanFileInfo& info = cached ? *cached : *fresh;
        manifest.blobs.push_back({offer.songId, offer.kind, info.hash, offer.path.filename().string(), info.size,
                                  offer.mimeType, offer.durationMs});
        ++(offer.kind == BlobKind::audio ? audio : sheet);
      } catch (...) {
        // One failing file does not fail the manifest. It is skipped, and since the text is not
        // kept, the next request tries it again.
        complete = false;
        logDebugIfAdvanced(kServerChannel, "skip source",
                           {{"kind", diagnostics::classifyErrorKind(std::current_exception())}, {"err", firstLine(std::current_exception())}});
      }
    }
    if (stopped_) co_return;
    std::string text = manifest.toJsonText();
    const auto entries = static_cast<std::int64_t>(manifest.blobs.size());
    respondManifest(message, static_cast<std::int64_t>(offers.size()), text, entries, audio, sheet);
    // Kept only when every file came from the cache and the cache did not change meanwhile.
    if (complete && generation == cacheGeneration_) {
      // Moving the text and stamps is fine here, because the response above already took its own
      // copy of the text.
      served_ = ServedManifest{offerList, std::move(stats), generation, std::move(text), entries, audio, sheet};
    } else {
      served_.reset();
    }
  } catch (...) {
    soup_server_message_set_status(message, 500, nullptr);
  }
}

// Used for both fresh and kept text. The body is copied because the kept text may be replaced
// before libsoup has sent it. Sources counts the files offered and entries those listed, so
// skipped files show as the difference.
void LanSyncServer::respondManifest(SoupServerMessage* message, std::int64_t sources, const std::string& text, std::int64_t entries,
                                    int audio, int sheet) {
  diagnostics::logAdvanced(kServerChannel, "manifest served", {{"sources", sources}, {"entries", entries}, {"audio", audio}, {"sheet", sheet}});
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

// Removes both entries, so the hash is no longer served and the next manifest has to hash the file
// anew if it is still offered.
void LanSyncServer::forget(const std::string& hash, const fs::path& path) {
  blobsByHash_.erase(hash);
  infoByPath_.erase(path.native());
  ++cacheGeneration_;
}

// Serves only hashes that fileInfo has recorded, so a hash that is well-formed but unrecorded gets
// a 404. The path comes from the cache entry and not from the request.
void LanSyncServer::serveBlob(SoupServerMessage* message, const std::string& hash) {
  rememberContact(message);
  const auto it = blobsByHash_.find(hash);
  if (it == blobsByHash_.end()) {
    respondJson(message, 404, core::Json{{"error", "unknown-hash"}}, nullptr);
    return;
  }
  // A copy, because forget erases the map entry while its path is still in use.
  const LanFileInfo info = it->second;
  const auto stat = regularFileStamp(info.path);
  if (!stat) {
    forget(hash, info.path);
    respondJson(message, 404, core::Json{{"error", "file-vanished"}}, nullptr);
    return;
  }
  // The hash belongs to the content seen at the recorded size and time. If either differs, the
  // bytes may no longer match the hash, so the entry is dropped and the peer gets a 409.
  if (stat->size != info.size || stat->modified != info.modified) {
    forget(hash, info.path);
    respondJson(message, 409, core::Json{{"error", "file-changed"}}, nullptr);
    return;
  }
  // The file is mapped, not read: its pages are sent as the connection takes them.
  GError* error = nullptr;
  // An empty file is not mapped; it is answered with status 200, no body and a length of 0.
  GMappedFile* mapped = info.size > 0 ? g_mapped_file_new(info.path.c_str(), FALSE, &error) : nullptr;
  if (info.size > 0 && !mapped) {
    if (error) g_error_free(error);
    forget(hash, info.path);
    respondJson(message, 404, core::Json{{"error", "file-vanished"}}, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_set_content_type(headers, blobContentType(info.path), nullptr);
  soup_server_message_set_status(message, 200, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (mapped) {
    // The bytes object holds its own reference to the mapping, and the response body holds one to
    // the bytes. Both local references can therefore be released before the data is sent.
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    if (std::cmp_equal(g_bytes_get_size(bytes), info.size)) {
      soup_message_body_append_bytes(body, bytes);
    }
    g_bytes_unref(bytes);
  }
  soup_message_headers_set_content_length(headers, info.size);
}

void LanSyncServer::serveNotify(SoupServerMessage* message) {
  rememberContact(message);
  diagnostics::logBasic(kServerChannel, "peer notified change");
  // The callback is optional and runs before the answer is set. If it throws, the peer gets the
  // 500 from handle.
  if (options_.onPeerChanged) options_.onPeerChanged();
  respondJson(message, 200, core::Json{{"ok", true}});
}

}  // namespace qzv::lan_sync
