// Tests of the synced-audio store, the divergence index, accepting and declining, and the offered
// files: crafted names and pointers from peers write nothing outside the two folders.
#include "lan_sync/lan_file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "chordpro/records/playback_settings.h"
#include "core/json/tolerant_json.h"
#include "lan_sync/lan_file_actions.h"

namespace qzv::lan_sync {
namespace {

namespace fs = std::filesystem;

// A letter from a to f repeated 64 times passes the hash check; a constant built from 'g' would be
// refused. The letters differ so that files, entries and declined hashes made from them can be
// told apart.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');
const std::string kHashC(64, 'c');

// Owns a fresh folder under the temp directory for one test: created on construction, deleted with
// everything in it on destruction. The process id separates test processes running side by side,
// and std::rand separates folders inside one process, since an unseeded rand gives each process
// the same sequence.
struct StoreDir {
  fs::path root = fs::temp_directory_path() / ("lan-store-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  StoreDir() { fs::create_directories(root); }
  ~StoreDir() { fs::remove_all(root); }
  // Makes the missing parent folders and replaces a file that is already there. The stream is a
  // temporary, so it is flushed and closed when the statement ends and the next line of a test can
  // read the bytes.
  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Fills the entry by position, in the order the struct declares its fields. With ("s1", kHashA)
// the relative path is 64 times "a" plus ".mp3" and the source name is "take.mp3". The size is 3
// whatever the file on disk holds, which lets later tests tell recorded sizes from measured ones.
LanSyncedEntry entry(std::string song, const std::string& hash, std::string ext = ".mp3") {
  return {std::move(song), hash, hash + ext, "take" + ext, 3, "2026-12-29T10:00:00.000Z"};
}

TEST(LanSyncedFileStoreTest, NamesFromPeersBecomeSafeFileNames) {
  StoreDir dir;
  const auto store = LanSyncedFileStore::open(dir.root);
  // Pairs of a peer's file name and the extension that may survive. Ten characters after the dot
  // are kept and eleven are dropped; "x.mp3/.." ends in a bare dot, so nothing is kept; "x./etc"
  // fails on the slash; the case of ".MP3" stays as sent.
  const std::pair<const char*, const char*> names[] = {
      {"take.mp3", ".mp3"},  {"take2.MP3", ".MP3"}, {"noext", ""},        {".hidden", ""},       {"a.b.flac", ".flac"},
      {"x.", ""},            {"x.m-p3", ""},        {"x.mp3/..", ""},     {"x.1234567890", ".1234567890"},
      {"x.12345678901", ""}, {"x.é", ""},           {"x./etc", ""},       {"x..", ""}};
  for (const auto& [name, ext] : names) {
    EXPECT_EQ(store->pathFor(kHashA, name), store->root() / (kHashA + ext)) << name;
  }
  // The hash becomes the stem of the stored file name, so an empty text, a path and upper-case
  // digits must all throw instead of giving some path.
  for (const char* bad : {"", "../../etc/passwd", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_THROW(store->pathFor(bad, "x.mp3"), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(isBlobHash(kHashA));
  EXPECT_FALSE(isBlobHash(kHashA.substr(1)));
  EXPECT_EQ(fileExtension("take.mp3"), ".mp3");
  EXPECT_EQ(fileExtension(".hidden"), "");
}

TEST(LanSyncedFileStoreTest, TheManifestKeepsTheLaterEntryAndSharedFiles) {
  StoreDir dir;
  const fs::path root = dir.root / kSyncedAudioFolder;
  core::Json a = core::Json{{"songId", "s1"}, {"hash", kHashA}, {"relativePath", kHashA + ".mp3"}, {"sourceFilename", "a.mp3"}, {"size", 3}, {"syncedAt", "t"}};
  // Has the same song id as the first entry but another hash, so the two compete for one place in
  // the map. The one later in the list wins, which is why "s1" must come out with kHashB.
  core::Json b = a;
  b["hash"] = kHashB;
  b["relativePath"] = kHashB + ".mp3";
  core::Json outside = a;
  outside["songId"] = "s9";
  outside["relativePath"] = "../../library.db";
  // Of the five items one survives: the first is replaced by the second, the third points outside
  // the store folder, and 7 and "x" are not objects. Bad items are skipped one by one; they do not
  // make the whole manifest unreadable.
  dir.write(root / "manifest.json", core::Json{{"version", 1}, {"entries", {a, b, outside, 7, "x"}}}.dump());
  auto store = LanSyncedFileStore::open(dir.root);
  const auto entries = store->loadManifest();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at("s1").hash, kHashB);
  EXPECT_EQ(store->localPathOf("s1"), std::nullopt);  // no file yet

  // Two songs share one stored file here, because equal content gives an equal name.
  store->saveManifest({{"s1", entry("s1", kHashA)}, {"s2", entry("s2", kHashA)}});
  dir.write(root / (kHashA + ".mp3"), "abc");
  EXPECT_EQ(store->localPathOf("s1"), root / (kHashA + ".mp3"));
  // Removing a song deletes its file only when no other entry refers to it. "s2" still needs the
  // file after the first removal; after the second nobody does, and it goes.
  store->remove("s1");
  EXPECT_TRUE(fs::exists(root / (kHashA + ".mp3")));
  store->remove("s2");
  EXPECT_FALSE(fs::exists(root / (kHashA + ".mp3")));
  store->reload();
  EXPECT_TRUE(store->loadManifest().empty());
}

// A run stages its entries and saves them together: seen at once by this store, on disk after
// the save (another store on the folder reads them), nothing written when nothing was staged.
TEST(LanSyncedFileStoreTest, StagedEntriesAreSavedTogether) {
  StoreDir dir;
  const auto store = LanSyncedFileStore::open(dir.root);
  store->putEntry(entry("s1", kHashA));
  store->stageEntry(entry("s2", kHashB));
  store->stageEntry(entry("s3", kHashC));
  EXPECT_EQ(store->entryOf("s2")->hash, kHashB);
  // A second store object on the same root has its own cache, so it shows what is on disk: only
  // "s1", which putEntry saved at once, although the first object already answers for "s2".
  EXPECT_EQ(LanSyncedFileStore(store->root()).loadManifest().size(), 1u);
  EXPECT_TRUE(store->saveStagedEntries());
  // The save before this one cleared the staged state, so a repeated call writes nothing and says
  // so.
  EXPECT_FALSE(store->saveStagedEntries());
  const auto saved = LanSyncedFileStore(store->root()).loadManifest();
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.at("s3").hash, kHashC);
  EXPECT_FALSE(store->entryOf("missing"));
}

TEST(LanSyncedFileStoreTest, AManifestThatIsNotJsonIsMovedAsideNotOverwritten) {
  StoreDir dir;
  const fs::path root = dir.root / kSyncedAudioFolder;
  // The first text does not parse. The second is valid JSON but an array where an object is
  // expected, and it is treated the same way.
  for (const char* text : {"{not json", "[1,2]"}) {
    dir.write(root / "manifest.json", text);
    // A new object for each text, because a store keeps the manifest it has loaded and would not
    // look at the second text.
    LanSyncedFileStore store(root);
    EXPECT_TRUE(store.loadManifest().empty()) << text;
    // Saves a new manifest.json under the name the bad file had. The old text must by then be safe
    // under its other name, which the loop below checks byte for byte.
    store.putEntry(entry("s1", kHashA));
    int aside = 0;
    for (const auto& item : fs::directory_iterator(root)) {
      if (item.path().filename().string().starts_with("manifest.json.unreadable-")) {
        ++aside;
        EXPECT_EQ(StoreDir::read(item.path()), text);
        // Deleted so that the next text starts without leftovers; otherwise its count would be 2
        // and the text comparison would meet the first text.
        fs::remove(item.path());
      }
    }
    EXPECT_EQ(aside, 1) << text;
    EXPECT_EQ(LanSyncedFileStore(root).loadManifest().size(), 1u);
  }
}

TEST(LanSyncedFileStoreTest, ConcurrentWritesOfTheManifestLoseNothing) {
  StoreDir dir;
  const auto store = LanSyncedFileStore::open(dir.root);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Ids run from "s0-0" to "s3-24", all distinct, so 4 threads with 25 entries each must leave
      // 100. If two threads read the same manifest and each wrote its own version back, one entry
      // would vanish and the count would fall short. The thread number is captured by value
      // because the outer loop goes on changing it.
      for (int i = 0; i < 25; ++i) store->putEntry(entry("s" + std::to_string(t) + "-" + std::to_string(i), kHashA));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->loadManifest().size(), 100u);
  // The first count could come from memory alone; this one reads the file back through another
  // object.
  EXPECT_EQ(LanSyncedFileStore(store->root()).loadManifest().size(), 100u);
}

TEST(LanSyncedFileStoreTest, RootProblemsUsageAndClear) {
  StoreDir dir;
  // Puts a plain file exactly where the store folder belongs, which is the "occupied" case.
  // Further down the library folder itself is a file, so the store folder cannot be made beneath
  // it: that is "unusable", and it carries a cause.
  dir.write(dir.root / "occupied" / kSyncedAudioFolder, "a file");
  try {
    LanSyncedFileStore::open(dir.root / "occupied");
    ADD_FAILURE() << "no exception";
  } catch (const LanSyncStorageException& e) {
    EXPECT_EQ(e.problem(), LanSyncStorageProblem::rootOccupied);
    EXPECT_EQ(std::string(e.what()), "LanSyncStorageException(rootOccupied, " + (dir.root / "occupied" / kSyncedAudioFolder).string() + ")");
  }
  dir.write(dir.root / "parent-is-a-file", "x");
  try {
    LanSyncedFileStore::open(dir.root / "parent-is-a-file");
    ADD_FAILURE() << "no exception";
  } catch (const LanSyncStorageException& e) {
    EXPECT_EQ(e.problem(), LanSyncStorageProblem::rootUnusable);
    EXPECT_TRUE(e.cause().has_value());
  }
  const auto store = LanSyncedFileStore::open(dir.root);
  store->saveManifest({{"s1", entry("s1", kHashA)}, {"s2", entry("s2", kHashB)}});
  dir.write(store->root() / (kHashA + ".mp3"), std::string(3000, 'x'));
  dir.write(store->root() / (kHashB + ".mp3"), std::string(5000, 'y'));
  // The entries record 3 bytes each, the files hold 3000 and 5000, so 8000 shows that the usage is
  // measured on disk. The manifest that lies beside them is not counted.
  EXPECT_EQ(lanSyncedStoreUsage(*store), (LanSyncedStoreUsage{8000, 2}));
  EXPECT_EQ(store->clear(), 8000);
  EXPECT_EQ(lanSyncedStoreUsage(*store), (LanSyncedStoreUsage{0, 0}));
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(store->root())) left.insert(item.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"manifest.json"});
  // Clearing must also work when the folder has disappeared: no bytes are freed, and the folder
  // comes back with an empty manifest.
  fs::remove_all(store->root());
  EXPECT_EQ(store->clear(), 0);
  EXPECT_TRUE(fs::exists(store->root() / "manifest.json"));
}

// The quarantine path and the detection time stay empty because recordDivergence fills them in.
// The local hash is fixed at kHashC, and the size of 4 is what the peer claims, not the length of
// the bytes a test passes.
LanBlobDivergence divergenceInput(std::string song, BlobKind kind, const std::string& peerHash, std::optional<std::string> name) {
  return {std::move(song), kind, kHashC, "/local/file", peerHash, "Peer._qzv._tcp", 4, "", std::move(name), ""};
}

TEST(LanSyncedFileStoreTest, OpeningRemovesWhatACrashedRunLeftBehind) {
  StoreDir dir;
  const fs::path root = dir.root / kSyncedAudioFolder;
  const auto write = [&](const std::string& name, std::chrono::minutes age) {
    dir.write(root / name, std::string(1000, 'x'));
    // Set after writing, since writing would stamp the file with the current time. A negative age
    // puts the time in the future: minus one minute gives now plus one minute, surely later than
    // the moment the first store of this process opened.
    fs::last_write_time(root / name, fs::file_time_type::clock::now() - age);
  };
  write(kHashA + ".m4a.part", std::chrono::minutes(60));  // a download cut off by a crash
  write("manifest.json.tmp", std::chrono::minutes(60));
  write(kHashB + ".m4a", std::chrono::minutes(60));       // a placed file
  write("manifest.json", std::chrono::minutes(60));
  write(kHashC + ".mp3.part", -std::chrono::minutes(1));  // written by this process's download
  // A folder whose name matches the pattern; the sweep takes regular files only, so it has to
  // stay.
  fs::create_directories(root / "old.part");
  const auto store = LanSyncedFileStore::open(dir.root);
  EXPECT_FALSE(fs::exists(root / (kHashA + ".m4a.part")));
  EXPECT_FALSE(fs::exists(root / "manifest.json.tmp"));
  EXPECT_TRUE(fs::exists(root / (kHashB + ".m4a")));
  EXPECT_TRUE(fs::exists(root / "manifest.json"));
  EXPECT_TRUE(fs::exists(root / (kHashC + ".mp3.part")));
  EXPECT_TRUE(fs::is_directory(root / "old.part"));
  // With the limit five minutes ahead, the file dated one minute ahead now falls before it. It is
  // the one match left, hence 1 file of 1000 bytes.
  const LanLeftoverSweep again = store->sweepLeftovers(fs::file_time_type::clock::now() + std::chrono::minutes(5));
  EXPECT_EQ(again.files, 1);
  EXPECT_EQ(again.bytes, 1000);
}

TEST(LanFileIndexTest, QuarantinesReplacesAndDeclines) {
  StoreDir dir;
  const auto index = LanFileIndex::open(dir.root);
  // The key is "S/1 é|audio". The slash becomes "_", then the space, the "é" and the bar form one
  // run and become a single "_", giving "S_1_audio". The explicit string_view picks the overload
  // that takes bytes: a bare literal would convert to a path just as well and the call would be
  // ambiguous.
  const auto first = index->recordDivergence(divergenceInput("S/1 é", BlobKind::audio, kHashA, "take.mp3"), std::string_view("peer1"));
  EXPECT_EQ(first.quarantineRelPath, "S_1_audio-" + kHashA + ".mp3");
  EXPECT_EQ(StoreDir::read(index->quarantinedPath(first)), "peer1");
  // Same song and kind, so it takes the slot of the first one, whose copy is deleted. Of the
  // peer's name only ".wav" reaches the file system.
  const auto second = index->recordDivergence(divergenceInput("S/1 é", BlobKind::audio, kHashB, "../../x.wav"), std::string_view("peer2"));
  EXPECT_EQ(second.quarantineRelPath, "S_1_audio-" + kHashB + ".wav");
  EXPECT_FALSE(fs::exists(index->quarantinedPath(first)));
  EXPECT_EQ(LanFileIndex::quarantineName("..|sheet", kHashA, "a"), ".._sheet-" + kHashA);
  // A key made of nothing but dots gets a leading "_", whereas "..|sheet" above needs none.
  EXPECT_EQ(LanFileIndex::quarantineName("..", kHashA, ""), "_..-" + kHashA);
  EXPECT_THROW(index->recordDivergence(divergenceInput("s", BlobKind::sheet, "../../../etc", "a.pdf"), std::string_view("x")),
               std::invalid_argument);

  declinePeerBlobVersion(*index, second);
  EXPECT_TRUE(index->isDeclined("S/1 é", BlobKind::audio, kHashB));
  EXPECT_FALSE(fs::exists(index->quarantinedPath(second)));
  // A second refusal in the same slot adds to the declined hashes: the object reread from disk
  // below must know both kHashB and kHashC.
  const auto third = index->recordDivergence(divergenceInput("S/1 é", BlobKind::audio, kHashC, std::nullopt), std::string_view("p3"));
  declinePeerBlobVersion(*index, third);
  LanFileIndex reread(index->folder());
  EXPECT_TRUE(reread.isDeclined("S/1 é", BlobKind::audio, kHashB));
  EXPECT_TRUE(reread.isDeclined("S/1 é", BlobKind::audio, kHashC));
  EXPECT_TRUE(reread.divergences().empty());
}

TEST(LanFileIndexTest, ReadsWhatItCanAndMovesAnUnreadableIndexAside) {
  StoreDir dir;
  const fs::path folder = dir.root / kBlobDivergencesFolder;
  // "video" is no known kind and reads as audio. The entry has no "filename", which is allowed,
  // and saving must leave the key out again.
  core::Json good{{"songId", "s1"}, {"kind", "video"},  {"localHash", kHashC}, {"localPath", "/l"}, {"peerHash", kHashA},
                  {"peerName", "p"}, {"peerSize", 4}, {"quarantineRelPath", "q1"}, {"detectedAt", "2026-01-01T10:00:00Z"}};
  core::Json early = good;
  early["songId"] = "s2";
  early["detectedAt"] = "2026-01-01T09:00:00Z";
  core::Json late = good;
  late["songId"] = "s3";
  late["detectedAt"] = "2026-01-01T11:00:00Z";
  core::Json escaping = good;
  escaping["songId"] = "s4";
  escaping["quarantineRelPath"] = "../../library.db";
  // The file order is s1, s2, s3, but the list must follow the detection times 09:00, 10:00 and
  // 11:00, so s2 comes first. The entry that points outside the folder and the number 3 are
  // dropped. Of the declined lists only "s1|audio" holds a usable hash, so one key remains after
  // saving.
  dir.write(folder / "index.json",
            core::Json{{"version", 1}, {"entries", {good, early, late, escaping, 3}},
                       {"declined", {{"s1|audio", {kHashB, 5}}, {"s2|audio", "not a list"}, {"s3|audio", core::Json::array()}}}}
                .dump());
  LanFileIndex index(folder);
  const auto list = listLanBlobDivergences(index);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].songId, "s2");
  EXPECT_EQ(list[1].songId, "s1");
  EXPECT_EQ(list[2].songId, "s3");
  EXPECT_EQ(list[1].kind, BlobKind::audio);
  EXPECT_TRUE(index.isDeclined("s1", BlobKind::audio, kHashB));
  index.save();
  const core::Json saved = core::parseOutsideJson(StoreDir::read(folder / "index.json"));
  EXPECT_EQ(saved["declined"].size(), 1u);
  EXPECT_FALSE(saved["entries"][0].contains("filename"));

  // Cut off in the middle, as JSON unreadable. Reading alone moves it aside, and index.json stays
  // absent until something is saved.
  dir.write(folder / "index.json", "{\"entries\": [");
  LanFileIndex broken(folder);
  EXPECT_TRUE(broken.divergences().empty());
  EXPECT_FALSE(fs::exists(folder / "index.json"));
  bool movedAside = false;
  for (const auto& item : fs::directory_iterator(folder)) movedAside |= item.path().filename().string().starts_with("index.json.unreadable-");
  EXPECT_TRUE(movedAside);
}

// The path is pasted into the JSON text unescaped, so a caller must escape it already: four
// backslashes in the C++ source are two in the text and one in the parsed path.
std::string pointerJson(const std::string& path) {
  return R"({"v":2,"mime":"application/pdf","originalName":"a.pdf","sha256":"ab","bytes":5,"localRelativePath":")" + path +
         R"(","previewKind":"pdf"})";
}

TEST(LanFileActionsTest, AcceptWritesOnlyInsideTheSheetFolderAndTheStore) {
  StoreDir dir;
  const fs::path appData = dir.root / "app";
  const auto index = LanFileIndex::open(dir.root);
  const auto store = LanSyncedFileStore::open(dir.root);
  std::map<std::string, std::string> attachments{{"good", pointerJson("song_attachments/good/original.pdf")},
                                                 {"absolute", pointerJson("/song_attachments/absolute/original.pdf")},
                                                 {"empty", pointerJson("song_attachments//empty/original.pdf")},
                                                 {"backslash", pointerJson("song_attachments\\\\x\\\\original.pdf")},
                                                 {"dots", pointerJson("song_attachments/../tamberlo.db")},
                                                 {"outside", pointerJson("backups/original.pdf")}};
  // Gives none both for a song that has no attachment and for a pointer that does not parse;
  // accepting treats the two alike and merely resolves the divergence.
  const SheetPointerLookup attachmentOf = [&](const std::string& id) -> std::optional<cloud::SheetPointer> {
    const auto it = attachments.find(id);
    return it == attachments.end() ? std::nullopt : cloud::SheetAttachment::parsePointer(it->second);
  };
  for (const auto& [song, pointer] : attachments) {
    const auto d = index->recordDivergence(divergenceInput(song, BlobKind::sheet, kHashA, "a.pdf"), std::string_view("sheet"));
    if (song == "good") {
      acceptPeerBlobVersion(*index, *store, d, attachmentOf, appData);
      EXPECT_EQ(StoreDir::read(appData / "song_attachments/good/original.pdf"), "sheet");
      EXPECT_FALSE(index->divergence(attachmentSlotKey(d)));
    } else if (song == "dots") {
      // Not a pointer at all: nothing to write, the divergence is resolved.
      acceptPeerBlobVersion(*index, *store, d, attachmentOf, appData);
      EXPECT_FALSE(index->divergence(attachmentSlotKey(d)));
    } else {
      // These pointers parse, but their paths are refused. The divergence has to stay open after
      // the exception, so the peer's copy is still there to decide on.
      EXPECT_THROW(acceptPeerBlobVersion(*index, *store, d, attachmentOf, appData), std::invalid_argument) << song;
      EXPECT_TRUE(index->divergence(attachmentSlotKey(d))) << song;
    }
  }
  // Collects every file under the app folder, relative to it, so one comparison proves that the
  // six songs together wrote a single file. The folder is tested first because iterating over a
  // missing one throws.
  EXPECT_EQ(fs::exists(appData) ? [&] {
    std::set<std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(appData)) {
      if (!item.is_directory()) out.insert(fs::relative(item.path(), appData).string());
    }
    return out;
  }() : std::set<std::string>{}, std::set<std::string>{"song_attachments/good/original.pdf"});

  // Audio: stored by hash and extension as sent, the song's entry replaced, the old file kept.
  store->putEntry(entry("a1", kHashC));
  // The temporary only lends its write method; the target lies in the store's root, so it outlives
  // the temporary's own folder.
  StoreDir().write(store->root() / (kHashC + ".mp3"), "old");
  const auto audio = index->recordDivergence(divergenceInput("a1", BlobKind::audio, kHashB, "take2.MP3"), std::string_view("new!"));
  acceptPeerBlobVersion(*index, *store, audio, attachmentOf, appData);
  EXPECT_EQ(store->localPathOf("a1"), store->root() / (kHashB + ".MP3"));
  EXPECT_EQ(store->loadManifest().at("a1").sourceFilename, "take2.MP3");
  // 3 bytes of "old" plus 4 of "new!": the replaced recording is still in the store.
  EXPECT_EQ(store->totalBytes(), 7);
  // A quarantined copy that is gone fails before anything changes.
  const auto lost = index->recordDivergence(divergenceInput("a2", BlobKind::audio, kHashA, "x.mp3"), std::string_view("x"));
  fs::remove(index->quarantinedPath(lost));
  EXPECT_ANY_THROW(acceptPeerBlobVersion(*index, *store, lost, attachmentOf, appData));
  EXPECT_TRUE(index->divergence(attachmentSlotKey(lost)));
  EXPECT_FALSE(store->loadManifest().count("a2"));
  // No sheet pointer for the song: resolved, nothing written.
  const auto none = index->recordDivergence(divergenceInput("missing", BlobKind::sheet, kHashA, "a.pdf"), std::string_view("x"));
  acceptPeerBlobVersion(*index, *store, none, attachmentOf, appData);
  EXPECT_FALSE(index->divergence(attachmentSlotKey(none)));
  EXPECT_TRUE(isWritableSheetPath("song_attachments/s1/original.pdf"));
  // The length is passed explicitly because a plain literal would end at the NUL and the path
  // would look harmless.
  EXPECT_FALSE(isWritableSheetPath(std::string("song_attachments/s1/a\0b", 24)));
}

// Builds a song with a linked audio file, a sheet pointer, both or neither. The audio link travels
// as JSON text inside the playback settings, so the tests also cover reading it back from there.
database::Song songWith(std::string id, std::optional<std::string> audio, std::optional<std::string> sheetPointer) {
  database::Song song;
  song.id = std::move(id);
  if (audio) {
    chordpro::PlaybackSettings settings;
    auto link = chordpro::MediaLink::forFile(*audio, std::string("take"));
    link.mimeType = "audio/mpeg";
    link.sourceDuration = std::chrono::milliseconds(1500);
    settings.mediaLink = link;
    song.playbackSettings = core::encodeJsonText(settings.toJson());
  }
  song.songContentKind = sheetPointer ? "sheet" : "chordpro";
  song.attachmentJson = sheetPointer;
  return song;
}

TEST(LanFileActionsTest, OffersOnlyRegularFiles) {
  StoreDir dir;
  const fs::path appData = dir.root / "app";
  const auto store = LanSyncedFileStore::open(dir.root);
  dir.write(dir.root / "audio" / "a.mp3", "abc");
  fs::create_directories(dir.root / "audio" / "folder.mp3");
  // Opening a pipe for reading blocks until somebody writes to it, so an offered pipe could hang a
  // transfer; the file type has to rule it out, since the name looks like any recording.
  ASSERT_EQ(::mkfifo((dir.root / "audio" / "pipe.mp3").c_str(), 0600), 0);
  dir.write(appData / "song_attachments/s5/original.pdf", "pdf");
  // The file this song links to does not exist, but the store holds a synced copy, and that copy
  // is what gets offered.
  store->putEntry(entry("s4", kHashA));
  dir.write(store->root() / (kHashA + ".mp3"), "synced");
  const std::vector<database::Song> songs{
      songWith("s1", (dir.root / "audio" / "a.mp3").string(), std::nullopt),
      songWith("s2", (dir.root / "audio" / "folder.mp3").string(), std::nullopt),
      songWith("s3", (dir.root / "audio" / "pipe.mp3").string(), std::nullopt),
      songWith("s4", (dir.root / "audio" / "gone.mp3").string(), std::nullopt),
      songWith("s5", std::nullopt, pointerJson("song_attachments/s5/original.pdf")),
      songWith("s6", std::nullopt, pointerJson("song_attachments/s6/original.pdf")),
  };
  // Three of six remain, in song order: s2 is a folder, s3 a pipe, and the sheet of s6 is not on
  // disk.
  const auto offered = offeredFiles(songs, store.get(), appData);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].songId, "s1");
  EXPECT_EQ(offered[0].durationMs, 1500);
  EXPECT_EQ(offered[0].mimeType, "audio/mpeg");
  EXPECT_EQ(offered[1].songId, "s4");
  EXPECT_EQ(offered[1].path, store->root() / (kHashA + ".mp3"));
  EXPECT_EQ(offered[2].songId, "s5");
  EXPECT_EQ(offered[2].kind, BlobKind::sheet);
  EXPECT_EQ(offered[2].mimeType, "application/pdf");
  // Each offer carries what its file's one look found: the server needs no second one.
  ASSERT_TRUE(offered[0].stamp && offered[1].stamp && offered[2].stamp);
  EXPECT_EQ(offered[0].stamp->size, 3);
  // "synced" has 6 bytes while the entry says 3, so the stamp comes from the file itself.
  EXPECT_EQ(offered[1].stamp->size, 6);
  EXPECT_EQ(offered[0].stamp, regularFileStamp(dir.root / "audio" / "a.mp3"));
  // The files looked at on workers: the same offers.
  LanOfferedFiles onWorkers;
  const auto shared = std::make_shared<const std::vector<database::Song>>(songs);
  const auto listed = core::runUntilComplete(onWorkers.list(shared, store, appData));
  ASSERT_EQ(listed.size(), offered.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].path, offered[i].path);
    EXPECT_EQ(listed[i].stamp, offered[i].stamp);
  }
  // The same list again: its files are looked at anew (a take gone, a score rewritten).
  fs::remove(dir.root / "audio" / "a.mp3");
  dir.write(appData / "song_attachments/s5/original.pdf", "a longer pdf");
  // The list is the very same object, so only a new look at the disk can reveal that s1 lost its
  // file and that the sheet of s5 now has 12 bytes.
  const auto relisted = core::runUntilComplete(onWorkers.list(shared, store, appData));
  ASSERT_EQ(relisted.size(), 2u);
  EXPECT_EQ(relisted[0].songId, "s4");
  EXPECT_EQ(relisted[1].stamp->size, 12);
  // Put back because the next object is expected to find all three offers again.
  dir.write(dir.root / "audio" / "a.mp3", "abc");
  // Kept between manifests, the offers follow a song whose link changed, a file that appeared and
  // a song that left the list.
  LanOfferedFiles offers;
  EXPECT_EQ(offers.of(songs, store.get(), appData).size(), 3u);
  std::vector<database::Song> later = songs;
  later[0] = songWith("s1", (dir.root / "audio" / "b.mp3").string(), std::nullopt);
  dir.write(dir.root / "audio" / "b.mp3", "bcd");
  dir.write(appData / "song_attachments/s6/original.pdf", "pdf");
  // Index 4 is s5. With s1 linked to another file and the sheet of s6 now present, the count is 3
  // again but the members differ, so the paths and ids are checked as well.
  later.erase(later.begin() + 4);
  const auto again = offers.of(later, store.get(), appData);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].path, dir.root / "audio" / "b.mp3");
  EXPECT_EQ(again[1].songId, "s4");
  EXPECT_EQ(again[2].songId, "s6");
}

}  // namespace
}  // namespace qzv::lan_sync
