// Wi-Fi sync: a request token signed and verified against a full replay guard; the TLS identity's
// derivation; a warm manifest of 5,000 offers fetched over loopback HTTPS through the pinned
// client; the library signature over 5,000 songs written through the change-logged insert;
// hashing 1,000 audio-sized files through the server's hash cache (beside sha256sum on the same
// files, with the main loop's longest turn meanwhile); and whole client runs over HTTPS (one file
// of 1 GB between two network namespaces joined by a veth, 1,000 files of 50 KB over loopback)
// beside curl fetching the same files from the same server in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "chordpro/records/playback_settings.h"
#include "core/container.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "database/schema_upgrade.h"
#include "library/song_rows.h"
#include "library/song_watchers.h"
#include "core/fake_clock.h"
#include "core/task.h"
#include "lan_sync/lan_auth.h"
#include "lan_sync/lan_file_actions.h"
#include "lan_sync/lan_manifest.h"
#include "lan_sync/lan_sync_assembly.h"
#include "lan_sync/lan_sync_client.h"
#include "lan_sync/lan_sync_server.h"
#include "lan_sync/lan_tls_identity.h"
#include "main_loop_watch.h"
#include "peak_memory.h"

namespace {

using namespace qzv;
using namespace qzv::lan_sync;
namespace fs = std::filesystem;

SecretKey benchKey() { return deriveLanKey(SecretKey(Bytes(32, 5)), "bench-user"); }

void BM_TokenSignAndVerifyWithFullGuard(benchmark::State& state) {
  auto clock = std::make_shared<core::FakeClock>();
  const LanAuth auth(benchKey(), clock);
  LanReplayGuard guard(clock);
  for (int i = 0; i < 4096; ++i) guard.remember("prefill" + std::to_string(i), guard.nowSeconds());
  clock->advance(std::chrono::seconds(1));
  std::int64_t refused = 0;
  for (auto _ : state) {
    const std::string token = auth.token("GET", "/blob/0123456789abcdef");
    const auto check = auth.verify("GET", "/blob/0123456789abcdef", token, guard);
    refused += check.verdict != LanSyncAuthVerdict::ok;
    // Requests at 1,000 a second: far beyond what a sync sends.
    state.PauseTiming();
    clock->advance(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["guard"] = static_cast<double>(guard.size());
}
BENCHMARK(BM_TokenSignAndVerifyWithFullGuard)->Unit(benchmark::kMicrosecond);

void BM_DeriveTlsIdentity(benchmark::State& state) {
  const SecretKey key = benchKey();
  for (auto _ : state) benchmark::DoNotOptimize(deriveLanTlsIdentity(key.bytes()));
}
BENCHMARK(BM_DeriveTlsIdentity)->Unit(benchmark::kMillisecond);

struct NoAnnouncement : MdnsRegistrar {
  core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string, std::string, int, TxtRecord) override {
    throw std::runtime_error("not announced in the benchmark");
    co_return nullptr;
  }
};

struct Folder {
  fs::path root = fs::temp_directory_path() / ("lan-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(root); }
  ~Folder() { fs::remove_all(root); }
};

std::shared_ptr<LanSyncServer> startServer(std::shared_ptr<const LanAuth> auth, std::vector<LanOfferedFile> offers,
                                           const std::string& address = "127.0.0.1") {
  auto server = LanSyncServer::create({"bench-user", "device", auth, "Bench",
                                       [offers]() -> core::Task<std::vector<LanOfferedFile>> { co_return offers; }, nullptr,
                                       std::make_shared<NoAnnouncement>(), nullptr, address});
  core::runUntilComplete(server->start());
  return server;
}

// 5,000 offers (sheets and audio of a real library's sizes would only make the first, cold
// manifest slower; the warm one stats each file): small files, hashed once before timing. With
// the argument 1 the offers are found as the program finds them, by `LanOfferedFiles` over a
// library of 5,000 songs (every other one with a linked take, the others sheets with their
// pointers), at every manifest.
void BM_WarmManifestOf5000Offers(benchmark::State& state) {
  Folder folder;
  const bool fromLibrary = state.range(0) == 1;
  const fs::path appData = folder.root / "app";
  std::vector<LanOfferedFile> offers;
  auto songs = std::make_shared<std::vector<database::Song>>();
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "song-" + std::to_string(i);
    const bool audio = i % 2 == 1;
    const fs::path file = audio ? folder.root / (id + ".mp3") : appData / "song_attachments" / id / "original.pdf";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "file " << i << std::string(static_cast<std::size_t>(100 + i % 900), 'x');
    offers.push_back({id, audio ? BlobKind::audio : BlobKind::sheet, file, audio ? std::optional<std::int64_t>(180000) : std::nullopt,
                      audio ? "audio/mpeg" : "application/pdf"});
    database::Song song;
    song.id = id;
    song.title = "Song " + std::to_string(i);
    if (audio) {
      chordpro::PlaybackSettings settings;
      chordpro::MediaLink link = chordpro::MediaLink::forFile(file.string(), id + ".mp3");
      link.sourceDuration = std::chrono::microseconds(180'000'000);
      link.mimeType = "audio/mpeg";
      settings.mediaLink = link;
      song.playbackSettings = chordpro::encodePlaybackSettings(settings);
      song.songContentKind = "chordpro";
    } else {
      song.songContentKind = "sheet";
      song.attachmentJson = R"({"v":2,"mime":"application/pdf","originalName":"score.pdf","sha256":")" + std::string(64, 'a') +
                            R"(","bytes":1000,"localRelativePath":"song_attachments/)" + id + R"(/original.pdf","previewKind":"pdf"})";
    }
    songs->push_back(std::move(song));
  }
  auto auth = std::make_shared<const LanAuth>(benchKey(), core::Container::global().getShared<core::Clock>());
  std::shared_ptr<LanSyncServer> server;
  if (fromLibrary) {
    server = LanSyncServer::create({"bench-user", "device", auth, "Bench",
                                    [songs, appData, memo = std::make_shared<LanOfferedFiles>()]() -> core::Task<std::vector<LanOfferedFile>> {
                                      return memo->list(songs, nullptr, appData);
                                    },
                                    nullptr, std::make_shared<NoAnnouncement>(), nullptr, "127.0.0.1"});
    core::runUntilComplete(server->start());
  } else {
    server = startServer(auth, offers);
  }
  LanSyncClientLinks links;
  links.userId = "bench-user";
  links.auth = auth;
  links.http = lanPinnedHttpClient(auth->tlsIdentity());
  links.store = std::make_shared<LanSyncedFileStore>(folder.root / "store");
  links.index = std::make_shared<LanFileIndex>(folder.root / "index");
  LanSyncClient client(links);
  const LanPeer peer{"Bench", "127.0.0.1", server->port(), auth->accountTag(), std::nullopt};
  // Cold: every file hashed, before the first manifest (which would wait for all of them).
  for (const auto& offer : offers) core::runUntilComplete(server->fileInfo(offer.path));
  auto first = core::runUntilComplete(client.fetchManifest(peer));
  if (!first.manifest || first.manifest->blobs.size() != 5000) {
    const std::string why = first.manifest ? std::to_string(first.manifest->blobs.size()) + " files in the manifest" : first.failure.value_or("no manifest");
    state.SkipWithError(("the manifest is incomplete: " + why).c_str());
  }
  for (auto _ : state) {
    auto outcome = core::runUntilComplete(client.fetchManifest(peer));
    benchmark::DoNotOptimize(outcome);
  }
  core::runUntilComplete(server->stop());
}
BENCHMARK(BM_WarmManifestOf5000Offers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The strict reader of a manifest of 5,000 offers, beside the whole document of the same text as
// the JSON reader builds it (the reader's earlier first step).
void BM_ReadManifestOf5000Offers(benchmark::State& state) {
  LanManifest manifest;
  manifest.userId = "bench-user";
  for (int i = 0; i < 5000; ++i) {
    manifest.blobs.push_back({"song-" + std::to_string(i), i % 2 ? BlobKind::audio : BlobKind::sheet, std::string(64, 'a'),
                              "song-" + std::to_string(i) + (i % 2 ? ".mp3" : ".pdf"), 1000 + i,
                              std::string(i % 2 ? "audio/mpeg" : "application/pdf"),
                              i % 2 ? std::optional<std::int64_t>(180000) : std::nullopt});
  }
  const std::string text = manifest.toJsonText();
  if (LanManifest::fromText(text).blobs.size() != manifest.blobs.size()) state.SkipWithError("the reader lost files");
  const bool document = state.range(0) == 1;
  for (auto _ : state) {
    if (document) {
      benchmark::DoNotOptimize(core::parseOutsideJson(text));
    } else {
      benchmark::DoNotOptimize(LanManifest::fromText(text));
    }
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadManifestOf5000Offers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The signature the automatic runner compares after every change of the library: 5,000 songs of
// the generated library, every other one with a linked take and every tenth a sheet with its
// pointer, written as the program writes a created song (each its change-logged insert) and read
// back by the live-songs query, as the library's song list holds them.
core::Task<void> insertSignatureSongs(database::LibraryDatabase& library) {
  library::SongsDao dao(library);
  int place = 0;
  for (const auto& corpus : bench::libraryCorpus(5000)) {
    database::SongsCompanion row = bench::libraryRow(corpus, database::DateTime::fromUnixSeconds(1'698'796'800 + place));
    row.songContentKind = std::string(place % 10 == 0 ? "sheet" : "chordpro");
    if (place % 2 == 0) {
      chordpro::PlaybackSettings settings;
      chordpro::MediaLink link = chordpro::MediaLink::forFile("/home/musician/Music/takes/" + corpus.title + ".mp3", corpus.title + ".mp3");
      link.sourceDuration = std::chrono::microseconds(180'000'000);
      settings.mediaLink = link;
      row.playbackSettings = chordpro::encodePlaybackSettings(settings);
    }
    if (place % 10 == 0) {
      row.attachmentJson = R"({"v":2,"mime":"application/pdf","originalName":"score.pdf","sha256":")" + std::string(64, 'a') +
                           R"(","bytes":81234,"localRelativePath":"song_attachments/)" + corpus.id + R"(/original.pdf","previewKind":"pdf"})";
    }
    co_await dao.insertSongRow(std::move(row));
    ++place;
  }
}

std::vector<database::Song> signatureSongs() {
  Folder folder;
  core::ScopedContainer container;
  auto library = std::make_shared<database::LibraryDatabase>(
      [file = folder.root / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::runUntilComplete(insertSignatureSongs(*library));
  auto songs = core::runUntilComplete(library->run([](database::Connection& c) { return library::songsByRecency(c); }));
  core::runUntilComplete(library->close());
  return songs;
}

void BM_LanLibrarySignatureOf5000Songs(benchmark::State& state) {
  std::vector<database::Song> songs = signatureSongs();
  if (songs.size() != 5000) state.SkipWithError("the library is incomplete");
  // Cold: every song's texts read; warm: the runner's memo after one song changed.
  LanLibrarySignature memo;
  memo.of(songs);
  const bool warm = state.range(0) == 1;
  int round = 0;
  for (auto _ : state) {
    if (warm) {
      state.PauseTiming();
      songs[static_cast<std::size_t>(round++ % 5000)].attachmentJson = std::to_string(round);
      state.ResumeTiming();
      benchmark::DoNotOptimize(memo.of(songs));
    } else {
      benchmark::DoNotOptimize(lanLibrarySignature(songs));
    }
  }
  std::int64_t linked = 0;
  for (const auto& song : songs) linked += song.playbackSettings.has_value() && !song.playbackSettings->empty();
  state.counters["linked"] = static_cast<double>(linked);
}
BENCHMARK(BM_LanLibrarySignatureOf5000Songs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr int kAudioFiles = 1000;
constexpr std::size_t kAudioBytes = 1 << 20;

const Folder& audioFolder() {
  static Folder folder;
  static bool written = false;
  if (!written) {
    std::string bytes(kAudioBytes, '\0');
    for (int i = 0; i < kAudioFiles; ++i) {
      for (std::size_t j = 0; j < bytes.size(); j += 64) bytes[j] = static_cast<char>(i + j);
      std::ofstream(folder.root / ("take-" + std::to_string(i) + ".mp3"), std::ios::binary) << bytes;
    }
    written = true;
  }
  return folder;
}

void BM_HashThousandAudioFiles(benchmark::State& state) {
  const Folder& folder = audioFolder();
  auto auth = std::make_shared<const LanAuth>(benchKey(), core::Container::global().getShared<core::Clock>());
  double longest = 0;
  for (auto _ : state) {
    // A new server each time: its hash cache starts empty.
    auto server = startServer(auth, {});
    bench::MainLoopWatch watch;
    for (int i = 0; i < kAudioFiles; ++i) {
      auto info = core::runUntilComplete(server->fileInfo(folder.root / ("take-" + std::to_string(i) + ".mp3")));
      benchmark::DoNotOptimize(info);
    }
    watch.stop(true);
    longest = std::max(longest, watch.longestWorkMs());
    core::runUntilComplete(server->stop());
  }
  state.counters["longest_loop_work_ms"] = longest;
}
BENCHMARK(BM_HashThousandAudioFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sumThousandAudioFiles(benchmark::State& state) {
  const Folder& folder = audioFolder();
  const std::string command = "cd " + folder.root.string() + " && sha256sum take-*.mp3 > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
}
BENCHMARK(BM_Sha256sumThousandAudioFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Whole runs of the client: the manifest, the downloads streamed into the store while hashed, and
// their placing, into an empty store each time; beside curl (OpenSSL) asking the same server for
// the manifest and the same files over one connection, each request with its own token. The
// server is the other device: a process of its own (this program again, running only
// BM_ServeTransfers), so that neither client shares its main loop.
constexpr const char* kServeFolder = "QZV_LAN_BENCH_SERVE";
constexpr const char* kServeAddress = "QZV_LAN_BENCH_ADDRESS";

// The other device's side: serves the files listed in <folder>/offers.txt ("<song>\t<path>"),
// writes their hashes to <folder>/hashes.txt and then its port to <folder>/port.txt, and serves
// (on the address in QZV_LAN_BENCH_ADDRESS, loopback without it) until <folder>/stop appears.
// Without the folder's variable (a plain benchmark run) it does nothing.
void BM_ServeTransfers(benchmark::State& state) {
  const char* folderText = std::getenv(kServeFolder);
  for (auto _ : state) {
    if (!folderText) continue;
    const fs::path folder(folderText);
    std::vector<LanOfferedFile> offers;
    std::ifstream list(folder / "offers.txt");
    std::string line;
    while (std::getline(list, line)) {
      const auto tab = line.find('\t');
      offers.push_back({line.substr(0, tab), BlobKind::audio, line.substr(tab + 1), std::optional<std::int64_t>(30'000), "audio/mp4"});
    }
    auto auth = std::make_shared<const LanAuth>(benchKey(), core::Container::global().getShared<core::Clock>());
    const char* address = std::getenv(kServeAddress);
    auto server = startServer(auth, offers, address ? address : "127.0.0.1");
    {
      std::ofstream hashes(folder / "hashes.txt");
      for (const auto& offer : offers) {
        auto info = core::runUntilComplete(server->fileInfo(offer.path));
        hashes << (info ? info->hash : std::string()) << "\n";
      }
    }
    std::ofstream(folder / "port.txt.tmp") << server->port();
    fs::rename(folder / "port.txt.tmp", folder / "port.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    while (!fs::exists(folder / "stop") && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    core::runUntilComplete(server->stop());
  }
}
BENCHMARK(BM_ServeTransfers)->Iterations(1);

// Two network namespaces of the benchmark's own joined by a veth pair on 198.18.0.0/24, with no
// route out: the other device's side and this one's, as two devices on one Wi-Fi. Made only as
// root where `ip netns` works; removed, and the pair with them, at the end.
struct NamespaceLane {
  std::string serving = "qzv-bench-a-" + std::to_string(::getpid());
  std::string fetching = "qzv-bench-b-" + std::to_string(::getpid());
  static constexpr const char* kServingAddress = "198.18.0.1";
  bool made = false;
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  bool make() {
    if (::geteuid() != 0 || !run("ip netns add " + serving + " 2>/dev/null")) return false;
    made = true;
    if (!run("ip netns add " + fetching + " 2>/dev/null")) return false;
    const std::string a = "ip -n " + serving + " ", b = "ip -n " + fetching + " ";
    return run(a + "link add qzv-bench-a type veth peer name qzv-bench-b netns " + fetching + " && " + a +
               "addr add 198.18.0.1/24 dev qzv-bench-a && " + b + "addr add 198.18.0.2/24 dev qzv-bench-b && " + a +
               "link set qzv-bench-a up && " + b + "link set qzv-bench-b up && " + a + "link set lo up && " + b + "link set lo up");
  }
  ~NamespaceLane() {
    if (!made) return;
    run("ip netns del " + serving + " 2>/dev/null");
    run("ip netns del " + fetching + " 2>/dev/null");
  }
};

// The calling thread in a named network namespace for the scope: its connections, and the
// processes it starts (curl), go through that namespace only.
struct InNetworkNamespace {
  int home = -1;
  bool entered = false;
  explicit InNetworkNamespace(const std::string& name) {
    home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~InNetworkNamespace() {
    if (entered) ::setns(home, CLONE_NEWNET);
    if (home >= 0) ::close(home);
  }
};

struct TransferRig {
  Folder folder;
  // Where the other device serves: loopback, or the far end of a namespace lane (its process
  // started in `serverNamespace`).
  std::string host = "127.0.0.1";
  std::string serverNamespace;
  std::shared_ptr<const LanAuth> auth =
      std::make_shared<const LanAuth>(benchKey(), core::Container::global().getShared<core::Clock>());
  std::vector<LanOfferedFile> offers;
  std::vector<std::string> hashes;
  int port = 0;
  GSubprocess* serverProcess = nullptr;

  // Starts the other device and waits (at most 10 minutes: it hashes every file first) for its port.
  bool serve() {
    const fs::path shared = folder.root / "serve";
    fs::create_directories(shared);
    {
      std::ofstream list(shared / "offers.txt");
      for (const auto& offer : offers) list << offer.songId << "\t" << offer.path.string() << "\n";
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_setenv(launcher, kServeFolder, shared.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, kServeAddress, host.c_str(), TRUE);
    serverProcess = serverNamespace.empty()
                        ? g_subprocess_launcher_spawn(launcher, nullptr, self.c_str(), "--benchmark_filter=^BM_ServeTransfers", nullptr)
                        : g_subprocess_launcher_spawn(launcher, nullptr, "ip", "netns", "exec", serverNamespace.c_str(), self.c_str(),
                                                      "--benchmark_filter=^BM_ServeTransfers", nullptr);
    g_object_unref(launcher);
    if (!serverProcess) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!fs::exists(shared / "port.txt") && std::chrono::steady_clock::now() < deadline) {
      if (g_subprocess_get_identifier(serverProcess) == nullptr) return false;  // it ended early
      g_usleep(20'000);
    }
    std::ifstream(shared / "port.txt") >> port;
    std::ifstream list(shared / "hashes.txt");
    std::string hash;
    while (std::getline(list, hash)) hashes.push_back(hash);
    return port > 0 && hashes.size() == offers.size();
  }
  void stopServing() {
    if (!serverProcess) return;
    std::ofstream(folder.root / "serve" / "stop") << "";
    g_subprocess_wait(serverProcess, nullptr, nullptr);
    g_object_unref(serverProcess);
    serverProcess = nullptr;
  }
  ~TransferRig() { stopServing(); }
  LanPeer peer() const { return {"Bench", host, port, auth->accountTag(), std::nullopt}; }

  // Seconds of one client run; the files copied.
  std::pair<double, int> clientRun() {
    const fs::path root = folder.root / "client";
    fs::remove_all(root);
    LanSyncClientLinks links;
    links.userId = "bench-user";
    links.auth = auth;
    links.http = lanPinnedHttpClient(auth->tlsIdentity());
    links.store = std::make_shared<LanSyncedFileStore>(root / "store");
    links.index = std::make_shared<LanFileIndex>(root / "index");
    links.appData = root / "app";
    links.peers = [p = peer()] { return std::vector<LanPeer>{p}; };
    LanSyncClient client(links);
    const auto start = std::chrono::steady_clock::now();
    core::runUntilComplete(client.syncNow());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& result = client.state().result;
    return {seconds, result ? result->copied : 0};
  }

  // Seconds of curl fetching the manifest and every file, and then of flushing its files to disk
  // (the client flushes each file before placing it; curl does not); none when curl failed.
  std::optional<std::pair<double, double>> curlRun() {
    const fs::path out = folder.root / "curl";
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path config = folder.root / "curl.config";
    {
      std::ofstream file(config);
      bool first = true;
      const auto request = [&](const std::string& path, const fs::path& target) {
        if (!std::exchange(first, false)) file << "next\n";
        file << "url = \"https://" << host << ":" << port << path << "\"\n"
             << "header = \"x-qzv-lan-auth: " << auth->token("GET", path) << "\"\n"
             << "output = \"" << target.string() << "\"\ninsecure\nfail\n";
      };
      request("/manifest", out / "manifest.json");
      for (std::size_t i = 0; i < hashes.size(); ++i) request("/blob/" + hashes[i], out / std::to_string(i));
    }
    const auto start = std::chrono::steady_clock::now();
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "curl", "-s", "--config", config.c_str(), nullptr);
    if (!process) {
      g_error_free(error);
      return std::nullopt;
    }
    bool done = false;
    g_subprocess_wait_async(
        process, nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    const auto deadline = start + std::chrono::minutes(10);
    while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!done) g_subprocess_force_exit(process);
    const bool ok = done && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    const auto fetchedAt = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(fetchedAt - start).count();
    std::size_t fetched = 0;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const fs::path file = out / std::to_string(i);
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      fetched += ::fsync(fd) == 0;
      ::close(fd);
    }
    const double flush = std::chrono::duration<double>(std::chrono::steady_clock::now() - fetchedAt).count();
    return ok && fetched == offers.size() ? std::optional<std::pair<double, double>>({seconds, flush}) : std::nullopt;
  }
};

// The anonymous resident memory (heap and stacks, not mapped files) now, in MB.
double anonymousResidentMb() { return bench::statusMb("RssAnon:"); }

// The rounds run on this thread, in `clientNamespace` when one is given (the other device serves
// from the far end of the lane).
void runTransfers(benchmark::State& state, TransferRig& rig, std::int64_t bytes, const std::string& clientNamespace = "") {
  if (!rig.serve()) {
    state.SkipWithError("the other device did not start");
    return;
  }
  std::optional<InNetworkNamespace> inside;
  if (!clientNamespace.empty() && !inside.emplace(clientNamespace).entered) {
    state.SkipWithError("cannot enter the lane's namespace");
    return;
  }
  double clientSeconds = 0, curlSeconds = 0, curlFlushSeconds = 0, growth = 0;
  int rounds = 0;
  for (auto _ : state) {
    const double before = anonymousResidentMb();
    double highest = before;
    // The anonymous memory looked at every 20 ms while the client runs.
    const guint sampler = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* peak = static_cast<double*>(data);
      *peak = std::max(*peak, anonymousResidentMb());
      return G_SOURCE_CONTINUE;
    }, &highest);
    const auto [seconds, copied] = rig.clientRun();
    g_source_remove(sampler);
    highest = std::max(highest, anonymousResidentMb());
    if (copied != static_cast<int>(rig.offers.size())) state.SkipWithError("the client did not copy every file");
    const auto curl = rig.curlRun();
    if (!curl) state.SkipWithError("curl did not fetch every file");
    clientSeconds += seconds;
    curlSeconds += curl ? curl->first : 0;
    curlFlushSeconds += curl ? curl->second : 0;
    growth = std::max(growth, highest - before);
    ++rounds;
  }
  inside.reset();
  rig.stopServing();
  const double mb = static_cast<double>(bytes) / 1e6;
  state.counters["client_MBps"] = mb * rounds / clientSeconds;
  state.counters["curl_MBps"] = mb * rounds / curlSeconds;
  state.counters["client_vs_curl_time"] = clientSeconds / curlSeconds;
  // curl's files flushed to disk afterwards, as the client flushes its own.
  state.counters["client_vs_curl_and_flush_time"] = clientSeconds / (curlSeconds + curlFlushSeconds);
  state.counters["anon_rss_growth_MB"] = growth;
}

// Between two network namespaces joined by a veth: the other device serves in one, the client
// and curl fetch from the other. Skipped where namespaces cannot be made (not root).
void BM_TransferOneGigabyteFile(benchmark::State& state) {
  NamespaceLane lane;
  if (!lane.make()) {
    state.SkipWithError(lane.made ? "the namespace lane could not be set up" : "no network namespaces here (root needed)");
    return;
  }
  TransferRig rig;
  rig.host = NamespaceLane::kServingAddress;
  rig.serverNamespace = lane.serving;
  const fs::path file = rig.folder.root / "served" / "concert.flac";
  fs::create_directories(file.parent_path());
  constexpr std::int64_t kBytes = std::int64_t{1} << 30;
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(std::size_t{1} << 20, '\0');
    for (std::int64_t i = 0; i < kBytes / static_cast<std::int64_t>(block.size()); ++i) {
      for (std::size_t j = 0; j < block.size(); j += 512) block[j] = static_cast<char>(i * 31 + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  rig.offers.push_back({"concert", BlobKind::audio, file, std::optional<std::int64_t>(5'400'000), "audio/flac"});
  runTransfers(state, rig, kBytes, lane.fetching);
}
BENCHMARK(BM_TransferOneGigabyteFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TransferThousandSmallFiles(benchmark::State& state) {
  TransferRig rig;
  const fs::path folder = rig.folder.root / "served";
  fs::create_directories(folder);
  std::string bytes(50 * 1024, '\0');
  for (int i = 0; i < 1000; ++i) {
    for (std::size_t j = 0; j < bytes.size(); j += 64) bytes[j] = static_cast<char>(i + j);
    const fs::path file = folder / ("take-" + std::to_string(i) + ".m4a");
    std::ofstream(file, std::ios::binary) << bytes;
    rig.offers.push_back({"song-" + std::to_string(i), BlobKind::audio, file, std::optional<std::int64_t>(30'000), "audio/mp4"});
  }
  runTransfers(state, rig, std::int64_t{1000} * static_cast<std::int64_t>(bytes.size()));
}
// Two rounds: the server's replay guard (4,096 nonces) holds every token of both.
BENCHMARK(BM_TransferThousandSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
