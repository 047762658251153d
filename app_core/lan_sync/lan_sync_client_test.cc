// Two instances on loopback: a server offering a sheet and an audio file and a client with its own
// store and index, and a server that sends more than it announced.
#include "lan_sync/lan_sync_client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/container.h"
#include "core/clock.h"
#include "lan_sync/lan_sync_server.h"

namespace qzv::lan_sync {
namespace {

namespace fs = std::filesystem;

// Stands in for the mDNS daemon and fails each announcement, so these tests also rely on the
// server starting and serving without one. Clients are given their peers by hand.
struct NoRegistrar : MdnsRegistrar {
  core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string, std::string, int, TxtRecord) override {
    throw std::runtime_error("no daemon in this test");
    // Never reached, but a `co_return` in the body makes this a coroutine, so the throw travels
    // through the task to whoever awaits it instead of leaving the call itself.
    co_return nullptr;
  }
};

// A file that is missing or cannot be opened reads as an empty string, so comparing against
// non-empty text also proves that the file exists.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The temporary stream closes at the end of its statement, so a hash
// taken on the next line sees the whole text.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The pointer JSON this device's library would hold for a song, placed under
// "song_attachments/<song>/". The size is fixed at 5 whatever the sheet holds: the first test
// copies a 14-byte sheet with it, so only the hash and the path have to be right here.
std::string sheetPointer(const std::string& song, const std::string& sha) {
  return R"({"v":2,"mime":"application/pdf","originalName":"a.pdf","sha256":")" + sha + R"(","bytes":5,"localRelativePath":"song_attachments/)" +
         song + R"(/original.pdf","previewKind":"pdf"})";
}

// One device on disk: the synced-audio store and the index share "<root>/library", while sheets
// lie under "<root>/app". `attachments` maps a song id to its pointer JSON and plays the library's
// list.
struct Device {
  fs::path root;
  std::shared_ptr<const LanAuth> auth;
  std::shared_ptr<LanSyncedFileStore> store;
  std::shared_ptr<LanFileIndex> index;
  std::map<std::string, std::string> attachments;
  // The account key is one byte repeated 32 times. Two devices given the same byte and user derive
  // the same LAN key and so belong to one account; the byte 2 with the same user makes a stranger.
  Device(const fs::path& r, std::uint8_t accountKey, const std::string& user)
      : root(r),
        auth(std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, accountKey)), user),
                                             core::Container::global().getShared<core::Clock>())),
        store(LanSyncedFileStore::open(r / "library")),
        index(LanFileIndex::open(r / "library")) {}
  fs::path appData() const { return root / "app"; }
};

// A server device and a client device of one account, both under one temporary folder. `base` has
// to stay declared before the devices, whose initializers use it.
struct Pair : ::testing::Test {
  // The process id keeps test processes running side by side apart; the unseeded `rand` yields the
  // same sequence in each process and only separates the fixtures within one.
  fs::path base = fs::temp_directory_path() / ("lan-pair-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  Device serverSide{base / "a", 1, "user"};
  Device clientSide{base / "b", 1, "user"};
  std::vector<LanOfferedFile> offers;
  std::shared_ptr<LanSyncServer> server;
  std::vector<LanPeer> peers;
  // The peers the client asked to drop, by name, each with whether its connection was refused.
  std::vector<std::pair<std::string, bool>> dropped;

  // The server stops before its files are removed. Only the server held in `server` is stopped
  // here; a test that starts another one must stop that itself.
  ~Pair() override {
    if (server) core::runUntilComplete(server->stop());
    fs::remove_all(base);
  }
  int notified = 0;
  // Listens on loopback only. Its callbacks capture the fixture, so `offers` may be changed after
  // the start, and the caller has to keep the returned pointer.
  std::shared_ptr<LanSyncServer> startServer(Device& device, const std::string& user) {
    auto s = LanSyncServer::create({user, "device-a", device.auth, "Stage laptop",
                                    [this]() -> core::Task<std::vector<LanOfferedFile>> { co_return offers; },
                                    [this] { ++notified; },
                                    std::make_shared<NoRegistrar>(), nullptr, "127.0.0.1"});
    core::runUntilComplete(s->start());
    return s;
  }
  // `more` runs last, so it can add links or replace the ones set here. Without it
  // `candidateEndpoints`, `noPeerReason`, `ownFiles`, `hashOf` and `afterRun` stay empty, and the
  // client has to work without them. The device is captured by reference and must outlive the
  // client.
  LanSyncClient client(Device& device, const std::string& user, const std::function<void(LanSyncClientLinks&)>& more = {}) {
    LanSyncClientLinks links;
    links.userId = user;
    links.auth = device.auth;
    links.http = lanPinnedHttpClient(device.auth->tlsIdentity());
    links.store = device.store;
    links.index = device.index;
    links.appData = device.appData();
    links.peers = [this] { return peers; };
    links.dropPeer = [this](const LanPeer& p, int, bool refused) { dropped.push_back({p.name, refused}); };
    // Looked up and parsed at each call, so a test can change `attachments` between two runs of
    // the same client.
    links.sheetPointerForSong = [&device](const std::string& id) -> std::optional<cloud::SheetPointer> {
      const auto it = device.attachments.find(id);
      return it == device.attachments.end() ? std::nullopt : cloud::SheetAttachment::parsePointer(it->second);
    };
    if (more) more(links);
    return LanSyncClient(std::move(links));
  }
  // The tags are those of `serverSide` whichever server is passed in. A stranger's server
  // described this way claims the right account, which leaves its certificate to give it away.
  LanPeer peerOf(const LanSyncServer& s, const std::string& name = "Stage laptop") {
    return {name, "127.0.0.1", s.port(), serverSide.auth->accountTag(), serverSide.auth->deviceTag("device-a")};
  }
};

// Takes one client through a peer's whole life: first copy, nothing new, a differing file, that
// version declined, the peer gone, and no peers at all. Each stage builds on the files and index
// entries left by the one before.
TEST_F(Pair, CopiesWhatIsMissingAndQuarantinesWhatDiffers) {
  const std::string audio = std::string(200000, 'a') + "take", sheet = "%PDF-1.4 sheet";
  writeFile(serverSide.root / "audio" / "take.mp3", audio);
  writeFile(serverSide.appData() / "song_attachments/s2/original.pdf", sheet);
  const std::string audioHash = sha256HexOfFileStream(serverSide.root / "audio" / "take.mp3");
  const std::string sheetHash = sha256HexOfFileStream(serverSide.appData() / "song_attachments/s2/original.pdf");
  offers = {{"s1", BlobKind::audio, serverSide.root / "audio" / "take.mp3", 1000, "audio/mpeg"},
            {"s2", BlobKind::sheet, serverSide.appData() / "song_attachments/s2/original.pdf", std::nullopt, "application/pdf"}};
  server = startServer(serverSide, "user");
  peers = {peerOf(*server)};
  // Only the sheet needs a pointer, since that names its place on this device; the audio goes to
  // the store under its hash.
  clientSide.attachments["s2"] = sheetPointer("s2", sheetHash);
  auto c = client(clientSide, "user");

  std::vector<LanTransferProgress> reports;
  const LanSyncResult first = core::runUntilComplete(c.runSync([&](const LanTransferProgress& p) { reports.push_back(p); }));
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.copied, 2);
  EXPECT_EQ(first.failures, 0);
  ASSERT_EQ(reports.size(), 5u);
  // 200,004 bytes of audio and 14 of sheet: the last report must stand at 200,018.
  EXPECT_EQ(reports.back().bytesDone, static_cast<std::int64_t>(audio.size() + sheet.size()));
  const auto synced = clientSide.store->localPathOf("s1");
  ASSERT_TRUE(synced);
  // The store names a file by its content hash, so the song id does not appear in the path.
  EXPECT_EQ(*synced, clientSide.store->root() / (audioHash + ".mp3"));
  EXPECT_EQ(sha256HexOfFileStream(*synced), audioHash);
  EXPECT_EQ(readFile(clientSide.appData() / "song_attachments/s2/original.pdf"), sheet);
  EXPECT_FALSE(fs::exists(synced->string() + ".part"));

  const LanSyncResult again = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(again.copied, 0);
  EXPECT_EQ(again.skipped, 2);

  // The peer's audio changes: the local synced copy stays as it is, the new one is quarantined.
  writeFile(serverSide.root / "audio" / "take.mp3", "another take");
  // Read before the run, so that the comparison afterwards shows the synced copy was left alone.
  const std::string before = readFile(*synced);
  const LanSyncResult diverged = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(diverged.copied, 0);
  // A divergence counts as a failure of the run, not as a copy or a skip.
  EXPECT_EQ(diverged.failures, 1);
  EXPECT_EQ(readFile(*synced), before);
  const auto divergences = clientSide.index->divergences();
  ASSERT_EQ(divergences.size(), 1u);
  EXPECT_EQ(readFile(clientSide.index->quarantinedPath(divergences[0])), "another take");
  EXPECT_EQ(divergences[0].peerName, "Stage laptop");
  // This is the same index object the client holds, so the next run sees the decision without a
  // restart.
  declinePeerBlobVersion(*clientSide.index, divergences[0]);
  // The declined copy counts as present, as a declined sheet does: not fetched again.
  const LanSyncResult declined = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(declined.failures, 0);
  EXPECT_EQ(declined.copied, 0);
  EXPECT_TRUE(clientSide.index->divergences().empty());
  EXPECT_EQ(readFile(*synced), before);

  // A peer that is gone: a transport failure of the manifest, a strike, and dropped at once when
  // the connection was refused.
  const LanPeer gone = peers[0];
  // With the listener closed, loopback refuses the connection at once. That is what makes
  // `dropPeer` come after a single failure rather than after `kLanStrikeLimit` of them.
  core::runUntilComplete(server->stop());
  server.reset();
  const LanSyncResult lost = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  ASSERT_TRUE(lost.error);
  EXPECT_TRUE(lost.error->starts_with("manifest-fetch: ")) << *lost.error;
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_TRUE(dropped[0].second);
  peers.clear();
  // `noPeerReason` is not set here, so this is the client's own fallback.
  EXPECT_EQ(core::runUntilComplete(c.runSync([](const LanTransferProgress&) {})).error, "no-peer");
}

// Downloads run a few at once: every file arrives whole, two songs with the same take share one
// file that is written once (never by two downloads at a time), and the progress only rises.
TEST_F(Pair, ManyFilesArriveWhileSeveralAreInFlight) {
  std::map<std::string, std::string> hashes;
  // Each take has its own letter and length, from 30,000 to 79,000 bytes, so mixed-up contents
  // would show in the hash. All of them are far below `kLanSmallDownloadBytes`, the size up to
  // which more downloads may run at once.
  for (int i = 0; i < 8; ++i) {
    const fs::path file = serverSide.root / "audio" / ("take-" + std::to_string(i) + ".mp3");
    writeFile(file, std::string(30000 + i * 7000, static_cast<char>('a' + i)));
    offers.push_back({"s" + std::to_string(i), BlobKind::audio, file, 1000, "audio/mpeg"});
    hashes["s" + std::to_string(i)] = sha256HexOfFileStream(file);
  }
  // Two separate files on the server with equal bytes: equal hashes, hence one target and one
  // ".part" path on the client.
  for (const char* song : {"twin-1", "twin-2"}) {
    const fs::path file = serverSide.root / "audio" / (std::string(song) + ".mp3");
    writeFile(file, std::string(90000, 'z'));
    offers.push_back({song, BlobKind::audio, file, 1000, "audio/mpeg"});
    hashes[song] = sha256HexOfFileStream(file);
  }
  server = startServer(serverSide, "user");
  peers = {peerOf(*server)};
  auto c = client(clientSide, "user");
  std::vector<LanTransferProgress> reports;
  const LanSyncResult result = core::runUntilComplete(c.runSync([&](const LanTransferProgress& p) { reports.push_back(p); }));
  EXPECT_EQ(result.error, std::nullopt);
  // Eight takes and both twins: a song counts as copied even when its file is shared with another.
  EXPECT_EQ(result.copied, 10);
  EXPECT_EQ(result.failures, 0);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].filesDone, reports[i - 1].filesDone);
  // Has to stop the test here, because `back()` on an empty vector is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().filesDone, 10);
  for (const auto& [song, hash] : hashes) {
    const auto synced = clientSide.store->localPathOf(song);
    ASSERT_TRUE(synced) << song;
    EXPECT_EQ(sha256HexOfFileStream(*synced), hash) << song;
  }
  // Both optionals may be dereferenced, as the loop above has already required a path for each
  // twin.
  EXPECT_EQ(*clientSide.store->localPathOf("twin-1"), *clientSide.store->localPathOf("twin-2"));
  for (const auto& entry : fs::directory_iterator(clientSide.store->root())) EXPECT_NE(entry.path().extension(), ".part");
}

// The other device offers this device's own take back (it synced it from here): the take is not
// fetched again; a take of the same song that differs is.
TEST_F(Pair, AFileWhoseHashThisDeviceHoldsIsNotFetchedAgain) {
  const std::string take = std::string(300000, 't');
  writeFile(serverSide.root / "synced" / "take.m4a", take);
  writeFile(serverSide.root / "synced" / "other.m4a", "another song's take");
  writeFile(clientSide.root / "recordings" / "take.m4a", take);
  offers = {{"s1", BlobKind::audio, serverSide.root / "synced" / "take.m4a", 1000, "audio/mp4"},
            {"s2", BlobKind::audio, serverSide.root / "synced" / "other.m4a", 1000, "audio/mp4"}};
  server = startServer(serverSide, "user");
  peers = {peerOf(*server)};
  int hashed = 0;
  auto c = client(clientSide, "user", [&](LanSyncClientLinks& l) {
    // The same recording is listed for both songs. For "s1" its hash equals the peer's and the
    // fetch is spared; for "s2" it differs, so the peer's take is still wanted.
    l.ownFiles = [&]() -> core::Task<std::vector<LanOfferedFile>> {
      co_return std::vector<LanOfferedFile>{{"s1", BlobKind::audio, clientSide.root / "recordings" / "take.m4a", 1000, "audio/mp4"},
                                            {"s2", BlobKind::audio, clientSide.root / "recordings" / "take.m4a", 1000, "audio/mp4"}};
    };
    // The path is taken by value because a coroutine keeps its parameters in its frame, where a
    // reference could outlive what it refers to.
    l.hashOf = [&](fs::path path) -> core::Task<std::optional<std::string>> {
      ++hashed;
      co_return hashFileSha256(path);
    };
  });
  const LanSyncResult result = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(result.copied, 1);
  // Only "another song's take", 19 bytes, is wanted; the 300,000 bytes of "s1" never enter the
  // sum.
  EXPECT_EQ(result.bytesWanted, 19);
  // Skipped does not mean stored: the device's own recording answers for "s1", and the synced
  // store gets no entry for it.
  EXPECT_FALSE(clientSide.store->localPathOf("s1"));
  EXPECT_TRUE(clientSide.store->localPathOf("s2"));
  EXPECT_EQ(hashed, 1);  // the one file was hashed once for both songs
}

// A sheet whose place lies outside the attachments folder and one whose name is too long for the
// file system: each is named with its reason once, then not offered again until it changes.
TEST_F(Pair, AFileThatCanNeverBeWrittenIsNamedOnceAndNotOfferedUntilItChanges) {
  // With ".pdf" this makes a 304-byte name, beyond the 255 bytes that common Linux file systems
  // allow for one name.
  const std::string longName(300, 'n');
  writeFile(serverSide.root / "sheets" / "outside.pdf", "%PDF outside");
  writeFile(serverSide.root / "sheets" / "long.pdf", "%PDF long");
  offers = {{"s2", BlobKind::sheet, serverSide.root / "sheets" / "outside.pdf", std::nullopt, "application/pdf"},
            {"s3", BlobKind::sheet, serverSide.root / "sheets" / "long.pdf", std::nullopt, "application/pdf"}};
  // Unlike `sheetPointer`, this takes the whole relative path, so a pointer can lead outside
  // "song_attachments".
  const auto pointer = [](const std::string& path, const std::string& sha) {
    return R"({"v":2,"mime":"application/pdf","originalName":"a.pdf","sha256":")" + sha + R"(","bytes":5,"localRelativePath":")" + path +
           R"(","previewKind":"pdf"})";
  };
  // The pointer carries the hash the peer offers, so the sheet is wanted and the run gets as far
  // as finding that its place is not allowed.
  clientSide.attachments["s2"] = pointer("elsewhere/outside.pdf", sha256HexOfFileStream(serverSide.root / "sheets" / "outside.pdf"));
  clientSide.attachments["s3"] = pointer("song_attachments/s3/" + longName + ".pdf", sha256HexOfFileStream(serverSide.root / "sheets" / "long.pdf"));
  server = startServer(serverSide, "user");
  peers = {peerOf(*server)};
  auto c = client(clientSide, "user");
  const LanSyncResult first = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(first.failures, 2);
  ASSERT_EQ(first.unwritable.size(), 2u);
  EXPECT_EQ(first.unwritable[0].filename, "outside.pdf");
  EXPECT_EQ(first.unwritable[0].reason, "place");
  // The reported name is the one the peer offers, not the 300-letter name of the local target.
  EXPECT_EQ(first.unwritable[1].filename, "long.pdf");
  EXPECT_EQ(first.unwritable[1].reason, "name");
  // The place is rejected before any folder is created for it.
  EXPECT_FALSE(fs::exists(clientSide.appData() / "elsewhere"));

  // Not offered again, also after a restart (the index keeps it).
  auto restarted = client(clientSide, "user");
  // `gatherPeerBlobs` only asks for manifests and plans, so this shows the files are held back at
  // planning, before any download.
  EXPECT_TRUE(core::runUntilComplete(restarted.gatherPeerBlobs(peers)).wanted.empty());
  const LanSyncResult again = core::runUntilComplete(restarted.runSync([](const LanTransferProgress&) {}));
  EXPECT_EQ(again.failures, 0);
  EXPECT_TRUE(again.unwritable.empty());
  // Opens the index afresh from disk, which shows that the mark was saved and not merely kept in
  // the shared object. It is looked up by song, kind and hash.
  EXPECT_TRUE(LanFileIndex::open(clientSide.root / "library")->unwritable("s3", BlobKind::sheet, sha256HexOfFileStream(serverSide.root / "sheets" / "long.pdf")));

  // The other device's copy changes: offered again.
  writeFile(serverSide.root / "sheets" / "outside.pdf", "%PDF outside, second take");
  // The new content has a new hash, which the old mark does not cover. The pointer has to follow,
  // since it names the sheet's expected hash.
  clientSide.attachments["s2"] = pointer("elsewhere/outside.pdf", sha256HexOfFileStream(serverSide.root / "sheets" / "outside.pdf"));
  const PeerBlobPlan changed = core::runUntilComplete(restarted.gatherPeerBlobs(peers));
  // Only "s2" returns: the long-named sheet of "s3" is unchanged and stays held back.
  ASSERT_EQ(changed.wanted.size(), 1u);
  EXPECT_EQ(changed.wanted[0].second.blob.songId, "s2");
}

// Tells two barriers apart: the pinned certificate keeps out another account, and the user id in
// the manifest keeps out another user behind the right certificate.
TEST_F(Pair, AnotherAccountIsPinnedOutAndAnotherUserIgnored) {
  Device stranger(base / "c", 2, "user");
  server = startServer(stranger, "user");
  peers = {peerOf(*server, "Stranger")};
  auto c = client(clientSide, "user");
  // The peer's tags look right, so the run fails on the certificate, before any manifest is
  // accepted.
  EXPECT_EQ(core::runUntilComplete(c.runSync([](const LanTransferProgress&) {})).error, "peer-unverified");
  core::runUntilComplete(server->stop());
  // The same key but a manifest of another user id.
  server = startServer(serverSide, "someone-else");
  peers = {peerOf(*server)};
  EXPECT_EQ(core::runUntilComplete(c.runSync([](const LanTransferProgress&) {})).error, "account-mismatch");
  // A pin failure at the first address does not hide the device's other endpoint.
  core::runUntilComplete(server->stop());
  server = startServer(serverSide, "user");
  auto strangerServer = startServer(stranger, "user");
  // The tags of the real device, but the port of the stranger's server.
  peers = {LanPeer{"Stage laptop", "127.0.0.1", strangerServer->port(), serverSide.auth->accountTag(), std::string("tag")}};
  // The first address answers with another account's certificate; the device's other endpoint
  // is the real one.
  LanSyncClientLinks withOthers;
  withOthers.userId = "user";
  withOthers.auth = clientSide.auth;
  withOthers.http = lanPinnedHttpClient(clientSide.auth->tlsIdentity());
  withOthers.store = clientSide.store;
  withOthers.index = clientSide.index;
  withOthers.appData = clientSide.appData();
  withOthers.peers = [this] { return peers; };
  const int realPort = server->port();
  // Tries the address the peer was found at first, then the real server. The port is captured by
  // value, so the links do not depend on `server`.
  withOthers.candidateEndpoints = [realPort](const LanPeer& p) {
    return std::vector<LanEndpoint>{{p.host, p.port}, {"127.0.0.1", realPort}};
  };
  LanSyncClient c3(std::move(withOthers));
  const LanSyncResult found = core::runUntilComplete(c3.runSync([](const LanTransferProgress&) {}));
  // No error means that the second endpoint's manifest was accepted; nothing is offered, so there
  // is nothing to copy.
  EXPECT_EQ(found.error, std::nullopt);
  // "/notify" goes through the pinned client: the device of the account hears it, the stranger
  // never gets the request.
  notified = 0;
  peers = {peerOf(*server), LanPeer{"Stranger", "127.0.0.1", strangerServer->port(), "", std::nullopt}};
  core::runUntilComplete(c3.notifyLanPeers());
  EXPECT_EQ(notified, 1);
  // A request that reached the stranger without valid credentials would be counted as a refusal.
  // Zero of both kinds shows that the connection ended before any request was sent.
  EXPECT_EQ(strangerServer->refusalCount(LanSyncAuthVerdict::missing) + strangerServer->refusalCount(LanSyncAuthVerdict::badMac), 0);
  // Held only by this local pointer, so the fixture's destructor would not stop it.
  core::runUntilComplete(strangerServer->stop());
}

// A server with the account's identity that lies about a file's size.
TEST_F(Pair, ABlobLongerThanAnnouncedIsCutOffAndLeavesNothing) {
  // A made-up hash in the right form. The body is cut off for its length, so its content never has
  // to match.
  const std::string hash(64, 'd');
  // The right account's certificate lets the liar past the pin, so the test reaches the size
  // check.
  const TlsCertificatePtr certificate = lanServerTlsContext(serverSide.auth->tlsIdentity());
  SoupServer* liar = soup_server_new("tls-certificate", certificate.get(), nullptr);
  // `SOUP_MEMORY_STATIC` makes libsoup use the buffer without copying it, so it must outlive the
  // responses. The handler also has to be a lambda without captures to convert to a C callback,
  // and a static can be used without capturing it.
  static std::string manifestText;
  manifestText = LanManifest{3, "user", {LanManifestBlob{"s1", BlobKind::audio, hash, "x.mp3", 3, std::nullopt, std::nullopt}}}.toJson().dump();
  soup_server_add_handler(
      liar, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
        soup_server_message_set_status(message, 200, nullptr);
        if (std::string(path) == "/manifest") {
          soup_server_message_set_response(message, "application/json", SOUP_MEMORY_STATIC, manifestText.data(), manifestText.size());
        } else {
          // Five million bytes against the 3 the manifest announced. Static for the same reason as
          // the manifest text.
          static const std::string big(5'000'000, 'z');
          soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, big.data(), big.size());
        }
      },
      nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is then read back from the server's URIs.
  ASSERT_TRUE(soup_server_listen_local(liar, 0, SoupServerListenOptions(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY), &error));
  GSList* uris = soup_server_get_uris(liar);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  peers = {LanPeer{"Liar", "127.0.0.1", port, "", std::nullopt}};
  {
    auto c = client(clientSide, "user");
    const LanSyncResult result = core::runUntilComplete(c.runSync([](const LanTransferProgress&) {}));
    EXPECT_EQ(result.failures, 1);
    // Sending too much is laid to the peer's transfer, not to this device's storage, and it costs
    // the file a strike under its blob key.
    EXPECT_EQ(result.transportFailures, 1);
    EXPECT_EQ(c.blobStrikes().at("audio|s1"), 1);
    // Neither a ".part" file nor a finished one may remain; the store's own manifest is the only
    // file allowed.
    for (const auto& item : fs::directory_iterator(clientSide.store->root())) {
      EXPECT_EQ(item.path().filename(), "manifest.json") << item.path();
    }
  }
  // The client and its connections go first: the liar's close waits, blocking, to say goodbye
  // over a connection whose buffers its unread body fills, and nothing else in this one process
  // would read it.
  core::drainMainLoop();
  soup_server_disconnect(liar);
  g_object_unref(liar);
}

}  // namespace
}  // namespace qzv::lan_sync
