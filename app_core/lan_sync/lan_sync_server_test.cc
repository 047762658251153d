// Tests of the Wi-Fi sync server on loopback, driven by an independent python client that signs
// its own tokens, and of the manifest's strict reader.
#include "lan_sync/lan_sync_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/container.h"
#include "core/fake_clock.h"
#include "lan_sync/lan_labels.h"
#include "lan_sync/lan_manifest.h"

namespace qzv::lan_sync {
namespace {

namespace fs = std::filesystem;

// What every client script begins with (runPython puts it first): the key and port from its arguments, the request tokens,
// a TLS context that trusts any certificate, and a raw HTTP/1.1 exchange on a socket.
constexpr const char* kPythonPrelude = R"PY(
import base64, hashlib, hmac, http.client, json, os, socket, ssl, sys, time
key = bytes.fromhex(sys.argv[1]); port = int(sys.argv[2])
def b64(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
def token(method, path, seconds=None):
    s = str(int(time.time()) if seconds is None else seconds)
    nonce = b64(os.urandom(16))
    msg = ("qzv-lan:req\n" + "\n".join([method.upper(), path, s, nonce])).encode()
    return "v1.%s.%s.%s" % (s, nonce, b64(hmac.new(key, msg, hashlib.sha256).digest()))
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
def connect(source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
def send_head(s, method, path, headers={}):
    text = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
    for k, v in headers.items(): text += "%s: %s\r\n" % (k, v)
    s.sendall((text + "\r\n").encode())
def read_status(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk: raise EOFError()
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, v = line.split(b":", 1)
        if k.strip().lower() == b"content-length": length = int(v)
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk: raise EOFError()
        rest += chunk
    return int(head.split(b" ")[1])
)PY";

// Requests given as lines "METHOD PATH AUTH" where AUTH is "sign", "none", "malformed", "badmac",
// "stale" or "again" (the previous header once more); prints one JSON line per answer.
constexpr const char* kPythonClient = R"PY(
last = None
for line in sys.stdin.read().splitlines():
    method, path, auth = line.split(" ")
    headers = {}
    if auth == "sign": last = token(method, path)
    elif auth == "malformed": last = "v1.x"
    elif auth == "badmac": last = token(method, "/other")
    elif auth == "stale": last = token(method, path, int(time.time()) - 400)
    elif auth == "none": last = None
    if last is not None: headers["x-qzv-lan-auth"] = last
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
    c.request(method, path, body=b"{}" if method == "POST" else None, headers=headers)
    r = c.getresponse(); body = r.read()
    print(json.dumps({"status": r.status, "type": r.getheader("content-type"), "length": r.getheader("content-length"),
                      "body": body.decode("latin-1"), "sha": hashlib.sha256(body).hexdigest()}))
    c.close()
)PY";

// One answer of kPythonClient as runClient reads it back. `type` and `length` are empty when the
// response had no such header. `body` was decoded as Latin-1, so a byte above 0x7F arrives here as
// two UTF-8 bytes; `sha` is taken over the raw bytes and is the field to compare for large or
// binary bodies.
struct Answer {
  int status;
  std::string type;
  std::string length;
  std::string body;
  std::string sha;
};

// Runs a python script with the arguments and the input, iterating the main loop (the server's)
// until it ends or 120 s pass; `tick` runs on every iteration. Answers its output.
std::string runPython(const char* script, const std::vector<std::string>& args, const std::string& input,
                      const std::function<void()>& tick = {}) {
  // The prelude reads the key from sys.argv[1] and the port from sys.argv[2], so `args` must begin
  // with these two; a script's own arguments follow from sys.argv[3]. `program` is a named string
  // because argv keeps only a pointer into it until the process is spawned.
  const std::string program = std::string(kPythonPrelude) + script;
  std::vector<const char*> argv{"python3", "-c", program.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  // g_subprocess_newv finds the end of the arguments by this null entry.
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
  // When python3 can't be started the test is marked failed and the output is empty. The callers
  // then stop at their own check of the answer count or of the parsed object.
  if (!process) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  struct State {
    bool done = false;
    char* out = nullptr;
  } state;
  g_subprocess_communicate_utf8_async(
      process, input.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        // The finish call hands over the output as a newly allocated string, or leaves `out` null
        // on failure; it is copied and freed at the end of runPython.
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &s->out, nullptr, nullptr);
        s->done = true;
      },
      &state);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The server answers from the main loop of this same thread, so the wait has to iterate that
  // loop. A plain blocking wait for the client would leave its first request unanswered.
  while (!state.done && std::chrono::steady_clock::now() < deadline) {
    // TRUE sleeps until a source is ready, so `tick` runs once for each wake of the loop and not
    // at an even pace; a tick that wants a fixed interval keeps its own time.
    g_main_context_iteration(nullptr, TRUE);
    if (tick) tick();
  }
  if (!state.done) {
    ADD_FAILURE() << "the client did not end";
    g_subprocess_force_exit(process);
  }
  g_object_unref(process);
  std::string out = state.out ? state.out : "";
  g_free(state.out);
  return out;
}

// Runs kPythonClient over the request lines and turns each printed line into an Answer, in request
// order. Lines that are not JSON objects are dropped, so a client that broke off gives fewer
// answers; callers assert the count before they index.
std::vector<Answer> runClient(const std::string& keyHex, int port, const std::string& requests) {
  const std::string out = runPython(kPythonClient, {keyHex, std::to_string(port)}, requests);
  std::vector<Answer> answers;
  std::size_t start = 0;
  while (start < out.size()) {
    // For a last line without a newline `end` is npos: substr then takes the rest of the text and
    // `start` jumps to the end, which finishes the loop.
    const std::size_t end = out.find('\n', start);
    const core::Json line = core::parseOutsideJson(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
    if (!line.is_object()) continue;
    // The client prints a missing header as JSON null, which becomes an empty string here; the
    // status, body and sha are present in every line it prints.
    answers.push_back({line["status"].get<int>(), line["type"].is_string() ? line["type"].get<std::string>() : "",
                       line["length"].is_string() ? line["length"].get<std::string>() : "", line["body"].get<std::string>(),
                       line["sha"].get<std::string>()});
  }
  return answers;
}

// Stands in for the multicast-DNS daemon: it records what would be announced, can refuse, and
// counts withdrawals. A registration points back to its registrar without owning it, so the
// registrar must outlive the registrations it gave out.
struct ScriptedRegistrar : MdnsRegistrar {
  struct Registration : MdnsRegistration {
    ScriptedRegistrar* owner;
    explicit Registration(ScriptedRegistrar* o) : owner(o) {}
    void withdraw() override { ++owner->withdrawn; }
  };
  core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string name, std::string type, int port, TxtRecord txt) override {
    // Recorded before the refusal below, so a test can still read the name of an announcement that
    // failed. The fourth entry is the value of the third TXT pair, and is empty unless the record
    // has exactly three pairs.
    announced.push_back({name, type, std::to_string(port), txt.size() == 3 ? txt[2].second : ""});
    if (fail) throw std::runtime_error("daemon not running");
    co_return std::make_unique<Registration>(this);
  }
  std::vector<std::vector<std::string>> announced;
  bool fail = false;
  int withdrawn = 0;
};

// A scratch directory that exists as long as the object; the destructor removes it with all that
// was written into it.
struct Files {
  // The process id keeps test processes that run side by side apart, and the random number keeps
  // apart several directories of one process.
  fs::path root = fs::temp_directory_path() / ("lan-server-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  Files() { fs::create_directories(root); }
  ~Files() { fs::remove_all(root); }
  fs::path write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned. Writing a name again replaces its content.
    std::ofstream(root / name, std::ios::binary) << text;
    return root / name;
  }
};

// One client run sends 16 requests, whose answers are checked by index; then the files change on
// disk and a second run of four requests shows what the server makes of it. The order of the
// request lines matters, since "again" repeats the header of the line before it.
TEST(LanSyncServerTest, AnswersAnIndependentClientRouteByRoute) {
  Files files;
  // Three files with different contents and so different hashes: nine bytes of audio, one with an
  // upper-case extension, and 70,000 bytes that make a larger body.
  const fs::path m4a = files.write("take.m4a", "m4a bytes"), upper = files.write("LOUD.M4A", "loud"),
                 sheet = files.write("score.pdf", std::string(70000, 'p'));
  // The server and the client must sign with the same key: here it goes into the LanAuth, and
  // further down its hex form goes to the script.
  const SecretKey key = deriveLanKey(SecretKey(Bytes(32, 3)), "user-1");
  // The client signs with the machine's time, so the check has to run on the clock of the
  // container; a clock set by hand would not match the seconds in the tokens.
  auto auth = std::make_shared<const LanAuth>(key, core::Container::global().getShared<core::Clock>());
  auto registrar = std::make_shared<ScriptedRegistrar>();
  int notified = 0;
  // The last offer names a file that was never written. The manifest must leave it out, which is
  // why three blobs are expected from four offers. The provider below captures this list by
  // reference, so it must live as long as the server.
  std::vector<LanOfferedFile> offers{{"s1", BlobKind::audio, m4a, 1234, "audio/mp4"},
                                     {"s2", BlobKind::audio, upper, std::nullopt, std::nullopt},
                                     {"s3", BlobKind::sheet, sheet, std::nullopt, "application/pdf"},
                                     {"s4", BlobKind::audio, files.root / "gone.mp3", std::nullopt, std::nullopt}};
  // "LOCALHOST" counts as no usable name in any letter case, so the announcement checked below
  // carries the default one.
  auto server = LanSyncServer::create({"user-1", "device-1", auth, lanServiceName("LOCALHOST"),
                                       [&]() -> core::Task<std::vector<LanOfferedFile>> { co_return offers; },
                                       [&] { ++notified; }, registrar, nullptr, "127.0.0.1"});
  core::runUntilComplete(server->start());
  ASSERT_TRUE(server->running());
  ASSERT_TRUE(server->announced());
  ASSERT_EQ(registrar->announced.size(), 1u);
  // The announced port must be the one the server bound, not a configured one, as peers learn it
  // from here.
  EXPECT_EQ(registrar->announced[0], (std::vector<std::string>{"Tamberlo Korvel", "_tamberlokorvel._tcp", std::to_string(server->port()), "3"}));

  const std::string keyHex = cloud::e2ee::hexEncode(key.bytes());
  const std::string m4aHash = sha256HexOfFileStream(m4a), upperHash = sha256HexOfFileStream(upper),
                    sheetHash = sha256HexOfFileStream(sheet);
  // Answers 0 to 4 are refusals, 5 is the signed manifest, 6 the same header sent again, 7 a HEAD
  // of the manifest, 8 to 12 the blobs, 13 the notice, and 14 and 15 an unknown path with and
  // without a token. "badmac" is a token signed for "/other" and "stale" one signed 400 s in the
  // past, so each fails for one reason alone.
  const auto answers = runClient(keyHex, server->port(),
                                 "GET /manifest none\nGET /manifest none\nGET /manifest malformed\nGET /manifest badmac\n"
                                 "GET /manifest stale\nGET /manifest sign\nGET /manifest again\nHEAD /manifest sign\n"
                                 "GET /blob/" + m4aHash + " sign\nGET /blob/" + upperHash + " sign\nHEAD /blob/" + sheetHash +
                                 " sign\nGET /blob/" + sheetHash + " sign\nGET /blob/" + std::string(64, 'e') +
                                 " sign\nPOST /notify sign\nGET /elsewhere sign\nGET /elsewhere none\n");
  ASSERT_EQ(answers.size(), 16u);
  // In the order of the first five requests; the reason text is part of what a peer receives, so
  // renaming one changes the protocol.
  const char* reasons[] = {"missing", "missing", "malformed", "badMac", "stale"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(answers[i].status, 401) << i;
    EXPECT_EQ(answers[i].type, "application/json");
    EXPECT_EQ(core::parseOutsideJson(answers[i].body), (core::Json{{"error", "unauthorized"}, {"reason", reasons[i]}})) << i;
  }
  // Requests 0, 1 and 15 came without a header, which makes three. The malformed, badly signed and
  // stale ones are counted under their own verdicts.
  EXPECT_EQ(server->refusalCount(LanSyncAuthVerdict::missing), 3);  // the last request too
  ASSERT_EQ(answers[5].status, 200);
  EXPECT_EQ(answers[5].type, "application/json");
  const LanManifest manifest = LanManifest::fromText(answers[5].body);
  EXPECT_EQ(manifest.version, 3);
  EXPECT_EQ(manifest.userId, "user-1");
  ASSERT_EQ(manifest.blobs.size(), 3u);
  // The size 9 is the length of "m4a bytes". The file name comes without its directory, while the
  // MIME type and the duration are repeated from the offer.
  EXPECT_EQ(manifest.blobs[0], (LanManifestBlob{"s1", BlobKind::audio, m4aHash, "take.m4a", 9, "audio/mp4", 1234}));
  EXPECT_EQ(manifest.blobs[2].kind, BlobKind::sheet);
  EXPECT_EQ(manifest.blobs[2].size, 70000);
  // The header was valid the first time; only its earlier use makes the server refuse it.
  EXPECT_EQ(core::parseOutsideJson(answers[6].body)["reason"], "replayed");
  EXPECT_EQ(answers[7].status, 200);
  EXPECT_EQ(answers[7].body, "");
  EXPECT_EQ(answers[8].status, 200);
  // The blob route does not repeat the offer's MIME type: the manifest says "audio/mp4" for this
  // file and the route answers "audio/aac".
  EXPECT_EQ(answers[8].type, "audio/aac");
  EXPECT_EQ(answers[8].body, "m4a bytes");
  // The file with the upper-case extension ".M4A" gets the general binary type, unlike "take.m4a".
  EXPECT_EQ(answers[9].type, "application/octet-stream");
  EXPECT_EQ(answers[10].status, 200);
  // A HEAD states the length that a GET would send, with an empty body.
  EXPECT_EQ(answers[10].length, "70000");
  EXPECT_EQ(answers[10].body, "");
  EXPECT_EQ(answers[11].sha, sheetHash);
  // Sixty-four times "e" has the form of a hash but belongs to no offered file, so the answer is
  // 404 and not a refusal of the request.
  EXPECT_EQ(answers[12].status, 404);
  EXPECT_EQ(core::parseOutsideJson(answers[12].body), (core::Json{{"error", "unknown-hash"}}));
  EXPECT_EQ(answers[13].status, 200);
  EXPECT_EQ(core::parseOutsideJson(answers[13].body), (core::Json{{"ok", true}}));
  EXPECT_EQ(answers[14].status, 404);
  EXPECT_EQ(answers[14].body, "Route not found");
  // The same unknown path gave 404 with a token: the token is checked before the route, so a peer
  // without the key does not learn which routes exist.
  EXPECT_EQ(answers[15].status, 401);
  // Runs what is still pending in the main loop without waiting for more, so that the count of
  // notices below is final.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(notified, 1);
  // Many requests from one address leave a single contact, because contacts are kept by address.
  EXPECT_EQ(server->recentPeerAddresses(), std::vector<std::string>{"127.0.0.1"});

  // A file edited after the manifest is not served under its old hash; a deleted one has vanished.
  files.write("take.m4a", "edited m4a");
  fs::remove(upper);
  // The edited file is asked for twice on purpose: the first request finds the change and answers
  // 409, and by the second one the server has dropped the old hash and no longer knows it.
  const auto later = runClient(keyHex, server->port(),
                               "GET /blob/" + m4aHash + " sign\nGET /blob/" + m4aHash + " sign\nGET /blob/" + upperHash +
                                   " sign\nGET /manifest sign\n");
  ASSERT_EQ(later.size(), 4u);
  // "edited m4a" has 10 bytes against the former 9, so the change shows in the size even if both
  // writes fell on the same modification time.
  EXPECT_EQ(later[0].status, 409);
  EXPECT_EQ(core::parseOutsideJson(later[0].body), (core::Json{{"error", "file-changed"}}));
  EXPECT_EQ(core::parseOutsideJson(later[1].body), (core::Json{{"error", "unknown-hash"}}));
  EXPECT_EQ(core::parseOutsideJson(later[2].body), (core::Json{{"error", "file-vanished"}}));
  // The new manifest carries the new hash of the edited file, still as its first entry; the cached
  // hash of the old content must not return.
  EXPECT_EQ(LanManifest::fromText(later[3].body).blobs[0].hash, sha256HexOfFileStream(m4a));

  core::runUntilComplete(server->stop());
  EXPECT_FALSE(server->running());
  // Stopping withdraws the announcement exactly once and takes the server out of the process-wide
  // registry, which the next check reads.
  EXPECT_EQ(registrar->withdrawn, 1);
  EXPECT_TRUE(lanSyncRegistries().servers.empty());
}

// A registrar that throws must not keep the server from starting: start() completes, the server
// runs, and only announced() stays false.
TEST(LanSyncServerTest, ServesUnannouncedWhenTheDaemonRefusesAndForgetsOldContacts) {
  auto clock = std::make_shared<core::FakeClock>();
  auto auth = std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, 4)), "u"), clock);
  auto registrar = std::make_shared<ScriptedRegistrar>();
  registrar->fail = true;
  auto server = LanSyncServer::create({"u", "d", auth, lanServiceName(std::string("Stage laptop")),
                                       []() -> core::Task<std::vector<LanOfferedFile>> { co_return std::vector<LanOfferedFile>{}; }, nullptr, registrar,
                                       clock, "127.0.0.1"});
  core::runUntilComplete(server->start());
  EXPECT_TRUE(server->running());
  EXPECT_FALSE(server->announced());
  // The announcement was tried with the display name given, before the registrar refused it.
  EXPECT_EQ(registrar->announced[0][0], "Stage laptop");
  EXPECT_EQ(lanServiceName(std::nullopt), "Tamberlo Korvel");
  EXPECT_EQ(lanServiceName(std::string("")), "Tamberlo Korvel");
  core::runUntilComplete(server->stop());
}

// The sockets of this process: the server's listening one and its connections.
int openSockets() {
  // Counts the process's descriptors whose link in /proc/self/fd reads "socket:...", or gives -1
  // when that directory can't be opened. The number covers the whole process, so it means
  // something only against a count taken earlier.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminating zero, so the length it returns bounds the text. For "." and
    // ".." it fails and n is -1, which the next line skips. A longer target is cut at 63
    // characters, enough for the prefix.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("socket:")) ++count;
  }
  closedir(dir);
  return count;
}

// A running server on loopback that offers one small file, started by the constructor and stopped
// by the destructor. The member order matters: `files` and `key` are initialised before what uses
// them. The callbacks hold `this`, so the object must stay where it was built.
struct GuardedServer {
  Files files;
  SecretKey key = deriveLanKey(SecretKey(Bytes(32, 5)), "user-1");
  std::shared_ptr<const LanAuth> auth = std::make_shared<const LanAuth>(key, core::Container::global().getShared<core::Clock>());
  int notified = 0;
  std::vector<LanOfferedFile> offers;
  std::shared_ptr<LanSyncServer> server;
  explicit GuardedServer(LanConnectionLimits limits = {}) {
    offers.push_back({"s1", BlobKind::audio, files.write("take.m4a", "m4a bytes"), std::nullopt, std::nullopt});
    // The list ends at the bind address; the limits come after it in Options and are set on their
    // own below, before the options are moved into the server.
    LanSyncServer::Options options{"user-1", "device-1", auth, "Stage laptop",
                                   [this]() -> core::Task<std::vector<LanOfferedFile>> { co_return offers; },
                                   [this] { ++notified; }, std::make_shared<ScriptedRegistrar>(), nullptr, "127.0.0.1"};
    options.limits = limits;
    server = LanSyncServer::create(std::move(options));
    core::runUntilComplete(server->start());
  }
  // Stops before any member is destroyed, since the server's callbacks still reach `offers` and
  // `notified`. A test may have stopped the server already, so a second stop() has to be accepted.
  ~GuardedServer() { core::runUntilComplete(server->stop()); }
  // The two arguments the prelude expects, in its order; a test may append more.
  std::vector<std::string> args() const { return {cloud::e2ee::hexEncode(key.bytes()), std::to_string(server->port())}; }
};

// Each line "NAME METHOD PATH AUTH HEADER": sends the head (a signed token or none, and the header
// "content-length: <n>" or "transfer-encoding: chunked"), then writes 1 MiB blocks of body until
// the server stops taking them or 64 MiB went; prints how much went and the answer's status (0
// when none came).
constexpr const char* kPythonBodySender = R"PY(
out = {}
for line in sys.stdin.read().splitlines():
    name, method, path, auth, header = line.split(" ")
    s = ctx.wrap_socket(connect())
    headers = {"x-qzv-lan-auth": token(method, path)} if auth == "sign" else {}
    k, v = header.split("=")
    headers[k] = v
    send_head(s, method, path, headers)
    sent = 0; block = b"x" * (1 << 20)
    try:
        while sent < 64 << 20:
            s.sendall(block); sent += len(block)
    except OSError:
        pass
    try: status = read_status(s)
    except (OSError, EOFError, ValueError, IndexError): status = 0
    out[name] = {"sent": sent, "status": status}
    s.close()
print(json.dumps(out))
)PY";

// Each request declares 1 GiB or a chunked body and starts to send it. The server has to answer
// from the head alone, and the amount that the client could write shows whether the body was read.
TEST(LanSyncServerTest, RefusesARequestFromItsHeadWithoutReadingItsBody) {
  GuardedServer loopback;
  const core::Json out = core::parseOutsideJson(runPython(kPythonBodySender, loopback.args(),
                                                          "unsigned POST /notify none content-length=1073741824\n"
                                                          "signed POST /notify sign content-length=1073741824\n"
                                                          "chunked POST /notify sign transfer-encoding=chunked\n"
                                                          "get GET /manifest sign content-length=1073741824\n"
                                                          "elsewhere PUT /upload sign content-length=1073741824\n"));
  ASSERT_TRUE(out.is_object()) << out.dump();
  // The statuses show the order of the checks: no token gives 401 whatever the length, a signed
  // request to an unknown route gives 404 and not 413, and a known route refuses the body last. A
  // chunked body states no length and is refused like one that is too long, and a GET gets no
  // exception.
  const std::pair<const char*, int> cases[] = {{"unsigned", 401}, {"signed", 413}, {"chunked", 413}, {"get", 413}, {"elsewhere", 404}};
  // A sender that nobody cut off would reach 64 MiB, four times the bound checked here.
  for (const auto& [name, status] : cases) {
    // What the socket buffers take before the server's close, never the body.
    EXPECT_LT(out[name]["sent"].get<std::int64_t>(), 16 << 20) << name;
    // Status 0 is accepted too: closing a connection with unread data can reset it, and the reset
    // may discard the answer before the client reads it.
    const int answered = out[name]["status"].get<int>();
    EXPECT_TRUE(answered == status || answered == 0) << name << " " << answered;
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // The signed notices were refused at their heads, so none of them may have reached the callback.
  EXPECT_EQ(loopback.notified, 0);
  EXPECT_EQ(loopback.server->refusalCount(LanSyncAuthVerdict::missing), 1);
}

// The connections of many addresses on loopback (127.0.0.0/8 is the loopback's): 500 that never
// speak, 1,000 that ask once and keep their connection, 5 that send their head a byte at a time,
// and 10 valid requests beside them; then, after the hold, which of the held ones the server closed.
constexpr const char* kPythonCrowd = R"PY(
import concurrent.futures
hold = float(sys.argv[3])
def silent_one(i):
    return connect("127.0.0.%d" % (2 + i % 10))
def idle_one(i):
    t = ctx.wrap_socket(connect("127.0.0.%d" % (20 + i % 20)))
    send_head(t, "GET", "/manifest")
    read_status(t)
    return t
def slow_one(i):
    t = ctx.wrap_socket(connect("127.0.0.%d" % (50 + i)))
    t.sendall(b"GET /manif")
    return t
def valid_one(i):
    # A valid request whose connection was given up while the crowd still arrives connects again,
    # three times at most.
    for attempt in range(3):
        try:
            t = ctx.wrap_socket(connect())
            send_head(t, "GET", "/manifest", {"x-qzv-lan-auth": token("GET", "/manifest")})
            status = read_status(t)
            t.close()
            if status == 200: return True
        except (OSError, EOFError, ValueError, IndexError):
            if attempt == 2: raise
        time.sleep(0.2)
    return False
def opened(pool, fn, n):
    out = []; failed = 0
    for f in [pool.submit(fn, i) for i in range(n)]:
        try: out.append(f.result())
        except (OSError, EOFError, ValueError, IndexError): failed += 1
    return out, failed
with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
    silent, f1 = opened(pool, silent_one, 500)
    idle, f2 = opened(pool, idle_one, 1000)
    slow, f3 = opened(pool, slow_one, 5)
    valid, f4 = opened(pool, valid_one, 10)
end = time.time() + hold
while time.time() < end:
    for t in slow:
        try: t.sendall(b"e")
        except OSError: pass
    time.sleep(0.5)
def closed_by_server(s):
    try:
        s.settimeout(0.05)
        return s.recv(1) == b""
    except (socket.timeout, ssl.SSLWantReadError, BlockingIOError): return False
    except OSError: return True
# A silent connection that the server's backlog did not take is the kernel's, not the server's:
# only those that had their handshake are counted.
closed = sum(1 for s in idle + slow if closed_by_server(s))
print(json.dumps({"held": len(idle) + len(slow), "closed": closed, "valid": sum(valid), "failed": f1 + f2 + f3 + f4}))
)PY";

// A crowd of connections that send nothing, too little or no more than one request must not crowd
// out the valid ones. The script reports how many valid requests succeeded and how many held
// connections the server closed; this side watches its own sockets meanwhile.
TEST(LanSyncServerTest, KeepsServingBesideIdleAndSilentConnectionsAndClosesWhatItGaveUp) {
  LanConnectionLimits limits;
  // Shortened so that the limits run out within the test: the longest, 2.5 s, plus a sweep of 0.2
  // s stays below the 4 s for which the script holds its connections. Raising one of them means
  // raising the hold as well.
  limits.headers = std::chrono::milliseconds(1500);
  limits.idle = std::chrono::milliseconds(2500);
  limits.sweep = std::chrono::milliseconds(200);
  GuardedServer loopback(limits);
  // Taken with the server already listening, so its listening socket is part of the baseline.
  const int before = openSockets();
  int peak = before;
  std::vector<std::string> args = loopback.args();
  // The seconds of the hold, which the script reads as sys.argv[3].
  args.push_back("4");
  // Samples the open sockets at most every 50 ms, because each count walks the whole descriptor
  // directory. `next` lives inside the lambda and carries the time from one call to the next,
  // hence `mutable`.
  const core::Json out = core::parseOutsideJson(runPython(kPythonCrowd, args, "", [&, next = std::chrono::steady_clock::now()]() mutable {
    if (std::chrono::steady_clock::now() < next) return;
    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    peak = std::max(peak, openSockets());
  }));
  ASSERT_TRUE(out.is_object()) << out.dump();
  EXPECT_EQ(out["valid"], 10) << out.dump();
  // Every connection held past the limits was closed by the server, whatever it had sent.
  EXPECT_EQ(out["closed"], out["held"]);
  EXPECT_GT(loopback.server->droppedConnections(), 0);
  // The cap's connections and those given up and still being closed (under load a few hundred
  // lag behind for a moment), never the crowd's 1,500.
  EXPECT_LE(peak - before, 3 * limits.total);
  // And nothing stays open once the peers are gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for both counts: the guard's own number can reach zero while a descriptor is still open,
  // and a leaked one would show only in openSockets().
  while ((loopback.server->openConnections() > 0 || openSockets() > before) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_EQ(loopback.server->openConnections(), 0);
  EXPECT_EQ(openSockets(), before);
}

// A peer that connects and then says nothing (its TLS handshake under way on the server's side):
// the server stops at once all the same. Had the stop waited for that peer, a watchdog ends the
// peer's side after 10 s, so that the test fails instead of hanging.
TEST(LanSyncServerTest, StopsAtOnceBesideAPeerThatNeverFinishesItsHandshake) {
  GuardedServer loopback;
  // A bare socket of the test's own process that never sends a byte, so the server's side of the
  // TLS handshake has nothing to go on with.
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(loopback.server->port()));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  // This returns although the server has not accepted yet, because the kernel completes the TCP
  // connection from the listen backlog; the loop below then lets the server take it.
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (loopback.server->openConnections() == 0 && std::chrono::steady_clock::now() < deadline) {
    // Polls without blocking and sleeps 1 ms when nothing is ready, so the deadline is looked at
    // even if no event ever comes.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  ASSERT_EQ(loopback.server->openConnections(), 1);
  // A moment for its handshake to begin reading on the server's thread.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < settled) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }

  // Guards `stopped` and `peerEnded`, which this thread and the watchdog share.
  std::mutex mutex;
  std::condition_variable stoppedChanged;
  bool stopped = false;
  bool peerEnded = false;
  // Needs a thread of its own, since a stop that waits for the peer would block this one and
  // nothing here could end it.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so the branch runs only when 10 s passed without a
    // stop. The predicate also covers a stop that finished before this thread began to wait, whose
    // notification nobody heard.
    if (!stoppedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return stopped; })) {
      peerEnded = true;
      ::shutdown(peer, SHUT_RDWR);
    }
  });
  core::runUntilComplete(loopback.server->stop());
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  stoppedChanged.notify_all();
  // Joined before the socket is closed, so that the watchdog can't shut down a descriptor number
  // already given to something else, and before `peerEnded` is read without the lock.
  watchdog.join();
  ::close(peer);
  EXPECT_FALSE(peerEnded) << "the stop waited for the silent peer";
}

// A handshake offering only the given TLS versions: prints the version agreed, or "refused".
constexpr const char* kPythonTlsVersions = R"PY(
out = {}
for name in ["TLSv1", "TLSv1_1", "TLSv1_2", "TLSv1_3"]:
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); c.check_hostname = False; c.verify_mode = ssl.CERT_NONE
    c.set_ciphers("DEFAULT:@SECLEVEL=0")
    c.minimum_version = c.maximum_version = getattr(ssl.TLSVersion, name)
    try:
        t = c.wrap_socket(connect()); out[name] = t.version(); t.close()
    except OSError: out[name] = "refused"
print(json.dumps(out))
)PY";

TEST(LanSyncServerTest, SpeaksTls12AndLaterOnly) {
  GuardedServer loopback;
  // The client pins its lowest and highest version to the one under test and lowers its own
  // security level to 0, so that its own policy does not turn the old versions down first.
  // "refused" stands for any socket or TLS error; the two versions that succeed show that
  // connecting works.
  const core::Json out = core::parseOutsideJson(runPython(kPythonTlsVersions, loopback.args(), ""));
  EXPECT_EQ(out, (core::Json{{"TLSv1", "refused"}, {"TLSv1_1", "refused"}, {"TLSv1_2", "TLSv1.2"}, {"TLSv1_3", "TLSv1.3"}}));
}

// First the values the reader tolerates, then those it refuses, then the agreement of its two ways
// of reading, and last the writer against the reader.
TEST(LanManifestTest, TheReaderIsStrict) {
  const std::string h(64, 'a');
  // A blob with the required fields only. The size is written as 3.0 to show that a whole number
  // in floating-point form is taken as 3.
  const core::Json blob{{"songId", "s"}, {"kind", "sheet"}, {"hash", h}, {"filename", "a.pdf"}, {"size", 3.0}};
  const auto withBlob = [&](const core::Json& b) { return core::Json{{"userId", "u"}, {"blobs", {b}}}; };
  const LanManifest read = LanManifest::fromJson(withBlob(blob));
  // No version was given, and 3 is assumed.
  EXPECT_EQ(read.version, 3);
  EXPECT_EQ(read.blobs[0].size, 3);
  EXPECT_EQ(read.blobs[0].kind, BlobKind::sheet);
  auto otherKind = blob;
  // A kind that is not known is read as audio and is no reason to refuse the manifest, unlike the
  // wrong types in the list below.
  otherKind["kind"] = 7;
  EXPECT_EQ(LanManifest::fromJson(withBlob(otherKind)).blobs[0].kind, BlobKind::audio);
  // Gives a manifest whose one blob has a single field changed; a discarded value is the mark for
  // removing the field altogether.
  const auto broken = [&](const char* key, core::Json value) {
    core::Json b = blob;
    if (value.is_discarded()) {
      b.erase(key);
    } else {
      b[key] = value;
    }
    return withBlob(b);
  };
  // Each entry breaks one rule of an otherwise valid manifest. A hash must be exactly 64
  // lower-case hex digits, so 63 digits, capitals and a text with path parts are refused alike.
  // The optional fields may be absent, but when present they must have the right type.
  const core::Json bad[] = {
      core::Json{{"blobs", core::Json::array()}},
      core::Json{{"userId", 5}, {"blobs", core::Json::array()}},
      core::Json{{"userId", "u"}, {"version", "3"}, {"blobs", core::Json::array()}},
      core::Json{{"userId", "u"}, {"blobs", core::Json::object()}},
      core::Json{{"userId", "u"}, {"blobs", {1}}},
      broken("songId", core::Json(core::Json::value_t::discarded)),
      broken("hash", h.substr(1)),
      broken("hash", std::string(64, 'A')),
      broken("hash", "../../../../etc/passwd"),
      broken("filename", 3),
      broken("size", "3"),
      broken("size", -1),
      broken("mimeType", 3),
      broken("durationMs", "long"),
  };
  for (const auto& manifest : bad) EXPECT_THROW(LanManifest::fromJson(manifest), LanManifestError) << manifest.dump();
  EXPECT_THROW(LanManifest::fromText(std::string(kMaxManifestBytes + 1, ' ')), LanManifestError);
  EXPECT_THROW(LanManifest::fromText("{"), LanManifestError);
  // The quick reader answers as the streamed one: the same manifest or the same refusal.
  const std::string one = R"({"songId":"s","hash":")" + h + R"(","filename":"a.mp3","size":4})";
  // The list does not say which texts are valid, only that both readers must treat each alike. It
  // holds repeated keys, where the readers must agree on which one counts, brackets and quotes
  // inside strings, a byte-order mark, a trailing comma, and sizes at the edges:
  // 18446744073709551615 is 2^64-1, -9223372036854775809 is one below the smallest 64-bit integer,
  // and 2.5e3 is 2500.
  const std::vector<std::string> texts{
      R"({"userId":"u","blobs":[]})",
      R"( {"version":3.0, "userId":"u" , "blobs":[ )" + one + " , " + one + " ] } ",
      R"({"version":null,"userId":"\u0075","blobs":[)" + one + "]}",
      R"({"userId":"u","blobs":[1],"blobs":[)" + one + "]}",
      R"({"userId":"u","blobs":[)" + one + R"(],"blobs":{}})",
      R"({"userId":"u","blobs":[{"songId":"s","songId":7,"hash":")" + h + R"(","filename":"a","size":1}]})",
      R"({"userId":"u","blobs":[{"songId":"s\"]}","hash":")" + h + R"(","filename":"a,b","size":18446744073709551615}]})",
      R"({"userId":"u","blobs":[{"songId":"s","hash":")" + h + R"(","filename":"a","size":-9223372036854775809}]})",
      R"({"userId":"u","blobs":[{"songId":"s","hash":")" + h + R"(","filename":"a","size":2.5e3,"kind":"sheet","x":[{}]}]})",
      R"({"userId":"u","blobs":[{"songId":"s","hash":")" + h + R"(","filename":"a","size":1e301}]})",
      R"({"version":"3","userId":"u","blobs":[]})",
      R"({"version":4,"blobs":[]})",
      R"([{"userId":"u"}])",
      "\xEF\xBB\xBF" R"({"userId":"u","blobs":[]})",
      R"({"userId":"u","blobs":[)" + one + ",]}",
  };
  for (const std::string& text : texts) {
    // A refusal leaves the optional empty and its message in the string, so comparing both pairs
    // catches a different manifest, a refusal by one reader alone and a different reason. Any
    // other exception type escapes and fails the test.
    std::optional<LanManifest> quick, streamed;
    std::string quickError, streamedError;
    try {
      quick = LanManifest::fromText(text);
    } catch (const LanManifestError& e) {
      quickError = e.what();
    }
    try {
      streamed = LanManifest::fromStream(text);
    } catch (const LanManifestError& e) {
      streamedError = e.what();
    }
    EXPECT_EQ(quick, streamed) << text;
    EXPECT_EQ(quickError, streamedError) << text;
  }
  core::Json many = core::Json{{"userId", "u"}, {"blobs", core::Json::array()}};
  // The loop includes the bound itself, so the array gets one entry more than kMaxManifestBlobs.
  for (std::size_t i = 0; i <= kMaxManifestBlobs; ++i) many["blobs"].push_back(1);
  EXPECT_THROW(LanManifest::fromJson(many), LanManifestError);
  const LanManifest round{3, "u", {LanManifestBlob{"s", BlobKind::audio, h, "a.mp3", 4, std::nullopt, 99}}};
  EXPECT_EQ(LanManifest::fromJson(round.toJson()), round);
  // The text writer must give byte for byte what dumping the JSON value gives.
  EXPECT_EQ(round.toJsonText(), round.toJson().dump());
  // Quotes, a newline, a backslash, a tab and letters outside ASCII: the characters where a
  // writer's escaping could differ from the library's.
  const LanManifest odd{3, "u\"\n\\é", {LanManifestBlob{"s\t", BlobKind::sheet, h, "nämé \"x\".pdf", 0, "a/b", std::nullopt}}};
  EXPECT_EQ(odd.toJsonText(), odd.toJson().dump());
  // Pins the exact text, including the order of the keys; an absent MIME type is left out and not
  // written as null.
  EXPECT_EQ(round.toJson().dump(), R"({"version":3,"userId":"u","blobs":[{"songId":"s","kind":"audio","hash":")" + h +
                                       R"(","filename":"a.mp3","size":4,"durationMs":99}]})");
}

}  // namespace
}  // namespace qzv::lan_sync
