// Sheet files through the stand-in's storage: what an upload stores opens with an independent
// AES-GCM implementation, the size limit, every download verdict (a tampered object, another
// file's object, a pointer behind the bucket, a gone object in each form the service answers),
// the probe that keeps a reference when it is refused, the sweeps and the worker of pulled songs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <glib.h>

#include "cloud/sheets/attachment_store.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/sheets/pulled_sheet_queue.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/backend/storage_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "library/testing/sync_engine_links.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "http.h"
#include "library/song_storage_purge.h"
#include "stand_in.h"
#include "program_tables.h"
#include "synced_tables_composition.h"

namespace qzv::backend::testing {
namespace {

namespace fs = std::filesystem;
using cloud::AttachmentDownloadOutcome;
using cloud::AttachmentUploadOutcome;
using database::Connection;
using database::SqlValue;
using nlohmann::json;

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string, so
// a comparison with the expected content fails instead of throwing.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Runs the main loop until the queue's drain has ended (at most 20 s).
void waitForDrain(cloud::PulledSheetQueue& queue) {
  // The deadline ends the wait without an error, so the expectations after a call are what report
  // a drain that did not finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop iteration does not block, which keeps the deadline check running. The 1 ms sleep
  // comes only after a pass that had nothing to dispatch.
  while (queue.draining() && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}
// Creates the folders on the way and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the bytes are readable as soon as the call returns.
void writeAll(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Plays several devices of one account in one process. Devices made over the same database share
// the song row, the pointer and the failure row and differ in their data folder, so "device B" is
// a second folder that lacks the file. Client and key are read from the fixture on each use, so a
// test can lock or sign out devices that already exist.
class SheetTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, auth.users, auth.mail_sink, storage.objects, storage.test_switches cascade");
    home = &core::installTempHome();
    prefs = core::PreferenceStore::open(home->root() / "prefs.json");
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    // Has to be registered before signIn asks the bootstrap for a client, since this is where the
    // test cluster's address and key come in.
    core::Container::global().override(setup);
    const auto file = home->root() / "library.db";
    // The opener captures the path by value because the local variable is gone once SetUp returns.
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    // A new random 256-bit key for each test, so a box sealed in one test cannot open in another.
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    device = makeDevice(home->root() / "device-a");
  }
  // The devices hold a plain pointer to the database, so they go before it closes. Draining the
  // main loop last lets callbacks that are still queued run while the fixture exists.
  void TearDown() override {
    device.reset();
    other.reset();
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  // One device's sheet attachments over the fixture's database and account, with its own folder.
  std::unique_ptr<cloud::SheetAttachment> makeDevice(const fs::path& folder, database::LibraryDatabase* library = nullptr) {
    // The device keeps the library as a plain pointer. A caller that passes its own library must
    // destroy the device before closing that library.
    cloud::SheetAttachment::Links links;
    links.database = library ? library : db.get();
    links.client = [this] { return client; };
    // Returns the member as it is at the moment of the call, so key.reset() in a test locks a
    // device that was built earlier.
    links.dataKey = [this] { return key; };
    links.dataFolder = folder;
    // As the song storage writes a pointer: the column alone, pending, with its outbox entry.
    links.writePointer = [this](std::string id, std::string text) -> core::Task<void> {
      // Id and text are parameters by value, so they live in the coroutine's frame across the
      // await, and the inner callback takes its own copies.
      co_await db->run([id, text](Connection& c) {
        c.execute("UPDATE songs SET attachment_json = ?, sync_status = 'pending' WHERE id = ?", {text, id});
        // This entry is what outboxEntries counts: an upload that writes the pointer adds exactly
        // one, and an upload that is refused adds none.
        database::ChangeLogDao::recordChangeOn(c, {"songs", id, "update", json{{"attachment_json", text}}.dump(),
                                                   database::FieldNames{"attachment_json"}, "user"});
      });
    };
    return std::make_unique<cloud::SheetAttachment>(std::move(links));
  }

  // Must come before anything that touches storage, because the client is empty until then. The
  // returned account id is both the owner of the songs and the first segment of their object
  // paths.
  std::string signIn(const std::string& email) {
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    return signUpThroughMail(*client, email, "Secret-1a");
  }

  // A sheet song whose file (with these bytes) lies in device A's folder; its pointer.
  cloud::SheetPointer addSheetSong(const std::string& id, const std::string& bytes, const std::string& owner,
                                   bool trashed = false) {
    // The pointer starts without a remote part, the state of a sheet that was never uploaded. Its
    // hash and size describe the plain file, not the sealed object.
    cloud::SheetPointer p;
    p.v = 2;
    p.mime = "application/pdf";
    p.originalName = "score.pdf";
    p.sha256 = cloud::sha256Hex(bytes);
    p.bytes = static_cast<std::int64_t>(bytes.size());
    p.localRelativePath = "song_attachments/" + id + "/original.pdf";
    p.previewKind = "pdf";
    // The file goes to device A's folder whichever device a test looks at later, so for the other
    // devices the sheet exists only in the cloud.
    writeAll(home->root() / "device-a" / p.localRelativePath, bytes);
    // The row is written directly as synced and without an outbox entry. Entries counted
    // afterwards therefore come from the pointer writes of uploads.
    local("INSERT INTO songs (id, title, artist, song_content_kind, attachment_json, sync_status, owner_id, updated_at, "
          "deleted_at) VALUES (?, 'Score', 'Me', 'sheet', ?, 'synced', ?, 1000, ?)",
          {id, p.toJsonText(), owner, trashed ? SqlValue(std::int64_t{2000}) : SqlValue(nullptr)});
    return p;
  }
  void local(const std::string& sql, std::vector<SqlValue> args = {}) {
    // Capturing by reference works here because the call waits for the callback to finish before
    // the arguments go out of scope.
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(sql, args); }));
  }
  // Reads the row afresh on each call, so it shows what the last upload or download wrote. The
  // song's row must exist, and the result is empty when its text is no valid pointer.
  std::optional<cloud::SheetPointer> pointerOf(const std::string& id) {
    return cloud::SheetAttachment::parsePointer(core::runUntilComplete(db->run([id](Connection& c) {
      return c.queryValue("SELECT attachment_json FROM songs WHERE id = ?", {id})->text();
    })));
  }
  // (attempts, last error) of the song's failure row; attempts 0 without one.
  std::pair<std::int64_t, std::string> failureOf(const std::string& id) {
    return core::runUntilComplete(db->run([id](Connection& c) -> std::pair<std::int64_t, std::string> {
      const auto rows = c.query("SELECT attempts, last_error FROM attachment_download_state WHERE song_id = ?", {id});
      if (rows.empty()) return {0, ""};
      return {rows[0].find("attempts")->integer(), rows[0].find("last_error")->text()};
    }));
  }
  std::int64_t outboxEntries(const std::string& id) {
    return core::runUntilComplete(db->run([id](Connection& c) {
      return c.queryValue("SELECT count(*) FROM sync_change_logs WHERE record_id = ?", {id})->integer();
    }));
  }
  cloud::StorageBucket bucket() { return client->storage("song-attachments"); }
  // Puts raw bytes at a path, also over an object that is already there. This bypasses the
  // sealing, which is how the tests place damaged or foreign contents.
  void storeObject(const std::string& path, const std::string& bytes) {
    core::runUntilComplete(bucket().upload(path, bytes, "application/octet-stream", true));
  }
  std::string object(const std::string& path) { return core::runUntilComplete(bucket().download(path)); }
  // Hands over the pointer as the database holds it now, so a second call sees the remote part
  // that the first one wrote. Text that does not parse is passed on as no pointer.
  AttachmentUploadOutcome upload(cloud::SheetAttachment& d, const std::string& id) {
    const auto p = pointerOf(id);
    return core::runUntilComplete(d.upload(p ? std::optional(p->toJsonText()) : std::nullopt, std::string("sheet"), id));
  }
  AttachmentDownloadOutcome download(cloud::SheetAttachment& d, const std::string& id) {
    return core::runUntilComplete(d.readPointerRow(id));
  }
  void switchOn(const std::string& name) { admin.must("insert into storage.test_switches values ('" + name + "')"); }
  void switchesOff() { admin.must("delete from storage.test_switches"); }
  std::string keyBytes() {
    const auto b = key->key().bytes();
    return {b.begin(), b.end()};
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<cloud::SheetAttachment> device, other;
};

TEST_F(SheetTransfer, UploadsUpToTheLimitSealedUnderTheDataKey) {
  const std::string me = signIn("sam@example.com");
  std::string big(cloud::kSheetUploadLimitBytes, '\0');
  // The size is exactly the limit. A mark every 4093 bytes makes the content depend on position,
  // so misplaced parts would change the hash: at offset 4093 the product is 126883, whose low byte
  // is 163.
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i * 31);
  addSheetSong("s1", big, me);
  // One byte over the limit, the smallest file that has to be refused.
  addSheetSong("s2", big + "x", me);

  EXPECT_EQ(upload(*device, "s1"), AttachmentUploadOutcome::uploaded);
  EXPECT_EQ(upload(*device, "s2"), AttachmentUploadOutcome::tooLarge);
  // The refusal comes before the pointer is written, so there is nothing for a push to send.
  EXPECT_EQ(outboxEntries("s2"), 0);
  const auto p = *pointerOf("s1");
  ASSERT_TRUE(p.remote);
  EXPECT_EQ(p.v, 2);
  EXPECT_EQ(p.remote->bucket, "song-attachments");
  EXPECT_EQ(p.remote->object, me + "/s1/original.bin");
  // The box adds 28 bytes to the plain file: 12 for the nonce in front and 16 for the
  // authentication tag at the end. The limit applies to the plain size, so the stored object may
  // exceed it.
  EXPECT_EQ(p.remote->encBytes, cloud::kSheetUploadLimitBytes + 28);
  EXPECT_EQ(p.remote->keyFingerprint, cloud::e2ee::keyFingerprint(key->key().bytes()));
  EXPECT_TRUE(p.remote->uploadedAt.ends_with("Z"));
  EXPECT_EQ(p.sha256, cloud::sha256Hex(big));  // the recorded plain file stays
  EXPECT_EQ(outboxEntries("s1"), 1);

  // The stored object is the AES-GCM box of the file: python's implementation opens it.
  const std::string stored = object(p.remote->object);
  // Two hashes are kept: this one covers the sealed bytes as stored, while sha256 covers the plain
  // file.
  EXPECT_EQ(cloud::sha256Hex(stored), p.remote->encSha256);
  writeAll(home->root() / "object.bin", stored);
  writeAll(home->root() / "key.bin", keyBytes());
  // The script takes the first 12 bytes as the nonce and the rest as ciphertext with its tag,
  // without associated data. A wrong key or layout makes decrypt raise, and 2>&1 brings that error
  // text into the comparison below.
  const auto opened = run("python3 -c \"import sys,hashlib; from cryptography.hazmat.primitives.ciphers.aead import AESGCM; "
                          "d=open(sys.argv[1],'rb').read(); k=open(sys.argv[2],'rb').read(); "
                          "print(hashlib.sha256(AESGCM(k).decrypt(d[:12], d[12:], None)).hexdigest())\" " +
                          (home->root() / "object.bin").string() + " " + (home->root() / "key.bin").string() + " 2>&1");
  // The line break comes from python's print.
  EXPECT_EQ(opened, p.sha256 + "\n");

  // Up to date: nothing sent again. A pointer without a key fingerprint is sealed again.
  EXPECT_EQ(upload(*device, "s1"), AttachmentUploadOutcome::alreadyUpToDate);
  EXPECT_EQ(outboxEntries("s1"), 1);
  auto unmarked = p;
  unmarked.remote->keyFingerprint.reset();
  // Written past the device, so this change adds no outbox entry of its own.
  local("UPDATE songs SET attachment_json = ? WHERE id = 's1'", {unmarked.toJsonText()});
  EXPECT_EQ(upload(*device, "s1"), AttachmentUploadOutcome::uploaded);
  EXPECT_EQ(pointerOf("s1")->remote->keyFingerprint, p.remote->keyFingerprint);
  // Sealing the same bytes again gives a different box, so the sealed hash changes although the
  // plain file and the key fingerprint are the same.
  EXPECT_NE(pointerOf("s1")->remote->encSha256, p.remote->encSha256);

  // Locked, or not a sheet: nothing happens.
  auto locked = key;
  // Only the fixture's reference is dropped. The copy in `locked` keeps the key alive, so the same
  // key can be put back afterwards.
  key.reset();
  EXPECT_EQ(upload(*device, "s1"), AttachmentUploadOutcome::noCryptoKey);
  key = locked;
  // Here the pointer is valid and the content kind is wrong. The next call has the right kind and
  // a pointer that is not valid JSON, so each condition is tested alone.
  EXPECT_EQ(core::runUntilComplete(device->upload(p.toJsonText(), std::string("chordpro"), "s1")),
            AttachmentUploadOutcome::skipped);
  EXPECT_EQ(core::runUntilComplete(device->upload(std::string("{"), std::string("sheet"), "s1")),
            AttachmentUploadOutcome::skipped);
}

TEST_F(SheetTransfer, DownloadsOnlyTheRecordedFileAndHealsAPointerBehind) {
  const std::string me = signIn("kim@example.com");
  const std::string score = "%PDF-1.4 the score";
  addSheetSong("s1", score, me);
  ASSERT_EQ(upload(*device, "s1"), AttachmentUploadOutcome::uploaded);
  const auto p = *pointerOf("s1");
  // The relative path in the pointer is the same on all devices, and each one resolves it against
  // its own folder.
  const fs::path onB = home->root() / "device-b" / p.localRelativePath;
  other = makeDevice(home->root() / "device-b");

  // A remote-only sheet arrives whole; a file that matches is left alone.
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::downloaded);
  EXPECT_EQ(readAll(onB), score);
  // The file now on disk has the recorded hash. Removing it afterwards makes the sheet remote-only
  // again for the next case.
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::skipped);
  fs::remove(onB);

  // A flipped byte does not open: the failure is recorded and counted, nothing is written.
  std::string tampered = object(p.remote->object);
  // The score has 18 bytes, so its box has 46: nonce 0 to 11, ciphertext 12 to 29, tag 30 to 45.
  // Byte 30 is the first byte of the tag, and the box keeps its length.
  tampered[30] = static_cast<char>(tampered[30] ^ 0x01);
  storeObject(p.remote->object, tampered);
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::wrongKey);
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::wrongKey);
  // Two failed downloads in a row give two attempts in the same row, not two rows.
  EXPECT_EQ(failureOf("s1"), std::make_pair(std::int64_t{2}, std::string("Encrypted with a different key (wrong-key MAC failure)")));
  EXPECT_FALSE(fs::exists(onB));

  // Another file's object at the song's place: never applied.
  storeObject(p.remote->object, cloud::encryptWithDataKey(key->key().bytes(), "%PDF another song"));
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::stalePointer);
  EXPECT_EQ(failureOf("s1").second, "The cloud copy of this sheet does not match this song");
  EXPECT_FALSE(fs::exists(onB));
  // The pointer is not adjusted to the foreign object. Otherwise the mismatch would be gone at the
  // next download and the wrong song would pass.
  EXPECT_EQ(pointerOf("s1")->remote->encSha256, p.remote->encSha256);

  // The same file sealed again (another device's later upload): written, and the pointer catches up.
  const std::string resealed = cloud::encryptWithDataKey(key->key().bytes(), score);
  storeObject(p.remote->object, resealed);
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::downloaded);
  EXPECT_EQ(readAll(onB), score);
  // A successful download removes the failure row, so the attempts counted by the cases above do
  // not carry over.
  EXPECT_EQ(failureOf("s1").first, 0);
  const auto healed = *pointerOf("s1");
  EXPECT_EQ(healed.remote->encSha256, cloud::sha256Hex(resealed));
  // Both boxes hold the same 18 bytes, so the size is 46 before and after. The sealed hash is what
  // really changes, and the upload time stays as recorded.
  EXPECT_EQ(healed.remote->encBytes, static_cast<std::int64_t>(resealed.size()));
  EXPECT_EQ(healed.remote->uploadedAt, p.remote->uploadedAt);
  fs::remove(onB);

  // An object too short to be a box fails with the format's text.
  storeObject(p.remote->object, "short");
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::failed);
  EXPECT_EQ(failureOf("s1").second, "Ciphertext too short to be a valid AES-GCM box");

  // Locked: nothing asked of storage.
  key.reset();
  // Device B's file was removed above, so the verdict comes from the missing key and not from a
  // file that is already in place.
  EXPECT_EQ(download(*other, "s1"), AttachmentDownloadOutcome::noCryptoKey);
}

TEST_F(SheetTransfer, AGoneObjectClearsTheReferenceInEachFormTheServiceAnswers) {
  const std::string me = signIn("lou@example.com");
  other = makeDevice(home->root() / "device-b");
  for (const std::string form : {"", "missing_as_error_code", "missing_in_message"}) {
    SCOPED_TRACE(form.empty() ? "404" : form);
    // The upload and the removal below must run against ordinary answers, so the switch of the
    // previous round goes off first.
    switchesOff();
    addSheetSong("g1", "%PDF gone", me);
    ASSERT_EQ(upload(*device, "g1"), AttachmentUploadOutcome::uploaded);
    core::runUntilComplete(bucket().remove({me + "/g1/original.bin"}));
    if (!form.empty()) switchOn(form);
    EXPECT_EQ(download(*other, "g1"), AttachmentDownloadOutcome::notFoundOnServer);
    EXPECT_FALSE(pointerOf("g1")->remote);
    EXPECT_EQ(failureOf("g1").second, "The sheet file is no longer stored in the cloud");
    // The next round inserts the same id again. Clearing the failure row too makes sure the
    // message checked there is that round's own.
    local("DELETE FROM songs WHERE id = 'g1'");
    local("DELETE FROM attachment_download_state");
  }
  // A refusal that is no answer about the object keeps the reference.
  switchesOff();
  addSheetSong("g2", "%PDF kept", me);
  ASSERT_EQ(upload(*device, "g2"), AttachmentUploadOutcome::uploaded);
  auto p = *pointerOf("g2");
  // The empty path segment makes the service refuse the request. The uploaded object still exists
  // at its old path, so clearing the reference would lose a file that is there.
  p.remote->object = me + "//bad";
  local("UPDATE songs SET attachment_json = ? WHERE id = 'g2'", {p.toJsonText()});
  EXPECT_EQ(download(*other, "g2"), AttachmentDownloadOutcome::failed);
  EXPECT_TRUE(pointerOf("g2")->remote);
}

TEST_F(SheetTransfer, TheProbeClearsOnlyAnObjectThatIsGone) {
  const std::string me = signIn("max@example.com");
  addSheetSong("p1", "%PDF probe", me);
  ASSERT_EQ(upload(*device, "p1"), AttachmentUploadOutcome::uploaded);
  other = makeDevice(home->root() / "device-b");  // has no file

  // Without a local file the upload turns into a question whether the cloud still has the object.
  // It does, so the reference stays.
  EXPECT_EQ(upload(*other, "p1"), AttachmentUploadOutcome::noLocalFile);
  switchOn("probe_bad_request");
  core::runUntilComplete(bucket().remove({me + "/p1/original.bin"}));
  // The object is already gone here, but the probe is refused and proves nothing. The reference
  // may be cleared only on a clear answer, which comes once the switch is off.
  EXPECT_EQ(upload(*other, "p1"), AttachmentUploadOutcome::noLocalFile);
  EXPECT_TRUE(pointerOf("p1")->remote);
  switchesOff();
  EXPECT_EQ(upload(*other, "p1"), AttachmentUploadOutcome::noBlobAnywhere);
  EXPECT_FALSE(pointerOf("p1")->remote);
  EXPECT_EQ(failureOf("p1").second, "The sheet file is no longer stored in the cloud");
  // With the reference already cleared and no local file, repeating the call gives the same
  // verdict.
  EXPECT_EQ(upload(*other, "p1"), AttachmentUploadOutcome::noBlobAnywhere);
  // The device that has the file stores a new object.
  EXPECT_EQ(upload(*device, "p1"), AttachmentUploadOutcome::uploaded);
}

TEST_F(SheetTransfer, SweepsAndThePulledSongsWorker) {
  const std::string me = signIn("ned@example.com");
  addSheetSong("a1", "%PDF one", me);
  addSheetSong("a2", "%PDF two", me);
  addSheetSong("t1", "%PDF trashed", me, true);
  // A text song without a pointer. It must not appear in the counts of the sweeps below.
  local("INSERT INTO songs (id, title, artist, song_content_kind, sync_status, updated_at) VALUES ('c1', 'Text', 'Me', "
        "'chordpro', 'synced', 1000)");
  // The plain sweep covers live songs. With `true` it includes the trashed one, so the second
  // sweep sends t1 and finds a1 and a2 up to date.
  EXPECT_EQ(core::runUntilComplete(device->uploadAll()), (cloud::SheetUploadCounts{.uploaded = 2}));
  EXPECT_EQ(core::runUntilComplete(device->uploadAll(true)), (cloud::SheetUploadCounts{.uploaded = 1, .already = 2}));

  // Device B mirrors everything, trashed songs too, and remembers the trashed ones it fetched;
  // after their upload it deletes their plain file again.
  other = makeDevice(home->root() / "device-b");
  EXPECT_EQ(core::runUntilComplete(other->downloadAll()), (cloud::SheetDownloadCounts{.downloaded = 2}));
  // The same split on the way down: a1 and a2 are already on disk from the first sweep, and t1 is
  // new.
  EXPECT_EQ(core::runUntilComplete(other->downloadAll(true)), (cloud::SheetDownloadCounts{.downloaded = 1, .skipped = 2}));
  EXPECT_EQ(other->mirroredTrashedIds(), std::set<std::string>{"t1"});
  const fs::path trashedFile = home->root() / "device-b" / pointerOf("t1")->localRelativePath;
  EXPECT_TRUE(fs::exists(trashedFile));
  // Nothing has to be sent for the cleanup to happen: t1 counts as already uploaded, and its
  // mirrored plain file and its remembered id both go.
  EXPECT_EQ(core::runUntilComplete(other->uploadAll(true)), (cloud::SheetUploadCounts{.already = 3}));
  EXPECT_FALSE(fs::exists(trashedFile));
  EXPECT_TRUE(other->mirroredTrashedIds().empty());

  // The worker: the pulled live sheets arrive, a trashed or unknown song is skipped.
  auto third = makeDevice(home->root() / "device-c");
  // The list mixes a live song queued twice, a trashed one and an unknown id. None of them may
  // keep the worker from reaching a2.
  third->pulledSheets().enqueue({"a1", "t1", "nope", "a2", "a1"}, me);
  waitForDrain(third->pulledSheets());
  EXPECT_TRUE(fs::exists(home->root() / "device-c" / pointerOf("a1")->localRelativePath));
  EXPECT_TRUE(fs::exists(home->root() / "device-c" / pointerOf("a2")->localRelativePath));
  EXPECT_FALSE(fs::exists(home->root() / "device-c" / pointerOf("t1")->localRelativePath));

  // Ids queued for another account than the signed-in one are dropped, not fetched.
  auto fourth = makeDevice(home->root() / "device-d");
  fourth->pulledSheets().enqueue({"a1"}, "someone-else");
  waitForDrain(fourth->pulledSheets());
  // An empty queue together with the missing file shows that the id was discarded and does not
  // wait for a later sign-in.
  EXPECT_TRUE(fourth->pulledSheets().empty());
  EXPECT_FALSE(fs::exists(home->root() / "device-d" / pointerOf("a1")->localRelativePath));

  // Signed out: the sweeps do nothing.
  core::runUntilComplete(client->auth().signOut());
  EXPECT_EQ(core::runUntilComplete(other->downloadAll(true)), cloud::SheetDownloadCounts{});
  EXPECT_EQ(core::runUntilComplete(other->uploadAll(true)), cloud::SheetUploadCounts{});
}

TEST_F(SheetTransfer, ThePushTakesAPushedSheetSongsFileUp) {
  const std::string me = signIn("ola@example.com");
  addSheetSong("s1", "%PDF pushed", me);
  core::runUntilComplete(db->run([](Connection& c) {
    // Makes the row look like a song just added on this device: pending, with an insert entry
    // waiting in the outbox.
    c.execute("UPDATE songs SET sync_status = 'pending' WHERE id = 's1'");
    database::ChangeLogDao::recordChangeOn(c, {"songs", "s1", "insert", "{}", std::nullopt, "user"});
  }));
  library::testing::SyncEngineLinks links;
  std::vector<AttachmentUploadOutcome> uploads;
  // The tables call this after a song was pushed. The outcomes are collected in order because the
  // upload's own pointer write makes the song be pushed a second time.
  const auto tables = app::makeSyncedTables([this, &uploads](std::string id) -> core::Task<void> {
    uploads.push_back(co_await device->uploadSheetAfterPush(std::move(id)));
  });
  cloud::SyncEngine engine(*db, *tables, [this] { return client; }, [this] { return key; }, links.links());
  std::vector<std::string> errors;
  std::set<std::string> touched;
  // The song, then the pointer that its file's upload wrote, in the one push.
  EXPECT_EQ(core::runUntilComplete(engine.pushOutbox(errors, {}, touched)).pushed, 2);
  EXPECT_TRUE(errors.empty());
  // The first push uploads the file and writes the pointer, which adds an outbox entry. Pushing
  // that entry calls the upload again, and its "up to date" answer writes nothing, so the chain
  // ends there.
  EXPECT_EQ(uploads, (std::vector{AttachmentUploadOutcome::uploaded, AttachmentUploadOutcome::alreadyUpToDate}));
  const auto p = *pointerOf("s1");
  ASSERT_TRUE(p.remote);
  EXPECT_EQ(cloud::sha256Hex(object(p.remote->object)), p.remote->encSha256);
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) {
              return c.queryValue("SELECT count(*) FROM sync_change_logs WHERE record_id = 's1' AND synced_at IS NULL")
                  ->integer();
            })),
            0);
  // The server's row names the uploaded file, so another device finds it after this one sync.
  const auto sealedPointer = admin.must("select attachment_json from songs where id = 's1'").rows.at(0).at(0);
  // The server stores the pointer sealed like other private columns, so it has to be opened with
  // the data key before it can be parsed.
  const auto serverPointer = cloud::SheetAttachment::parsePointer(cloud::decryptFieldOrNull(key->key(), sealedPointer));
  ASSERT_TRUE(serverPointer && serverPointer->remote);
  EXPECT_EQ(serverPointer->remote->object, p.remote->object);
  // Signed out, the push's upload does nothing.
  core::runUntilComplete(client->auth().signOut());
  EXPECT_EQ(core::runUntilComplete(device->uploadSheetAfterPush("s1")), AttachmentUploadOutcome::skipped);
}

// Another device pulls a sheet song: the engine hands it to the queue, whose worker fetches its file.
TEST_F(SheetTransfer, APulledSheetSongsFileArrivesThroughTheQueue) {
  const std::string me = signIn("pia@example.com");
  addSheetSong("p1", "%PDF pulled", me);
  core::runUntilComplete(db->run([](Connection& c) {
    c.execute("UPDATE songs SET sync_status = 'pending' WHERE id = 'p1'");
    database::ChangeLogDao::recordChangeOn(c, {"songs", "p1", "insert", "{}", std::nullopt, "user"});
  }));
  // The file goes up before the push, so the row that the other device pulls already names the
  // stored object.
  EXPECT_EQ(core::runUntilComplete(device->uploadAll()), (cloud::SheetUploadCounts{.uploaded = 1}));
  library::testing::SyncEngineLinks sending;
  cloud::SyncEngine sender(*db, programTables(), [this] { return client; }, [this] { return key; }, sending.links());
  std::vector<std::string> errors;
  std::set<std::string> touched;
  core::runUntilComplete(sender.pushOutbox(errors, {}, touched));
  // The message is evaluated only when the assertion fails, so front() is not called on an empty
  // list.
  ASSERT_TRUE(errors.empty()) << errors.front();

  const auto file = home->root() / "stage.db";
  auto stageDb = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  // Unlike the other tests' second device, this one has its own library, so it learns of the song
  // through the pull alone.
  other = makeDevice(home->root() / "device-b", stageDb.get());
  library::testing::SyncEngineLinks receiving;
  cloud::SyncEngine receiver(*stageDb, programTables(), [this] { return client; }, [this] { return key; }, receiving.links());
  core::runUntilComplete(receiver.pullAllTables(errors));
  // The engine reports the pulled sheet songs to its host. The test passes them on to the queue by
  // hand.
  for (const auto& id : receiving.host.takePulledSheetSongs()) other->enqueuePulledSong(id);
  EXPECT_TRUE(errors.empty()) << errors.front();
  waitForDrain(other->pulledSheets());
  const auto pulled = home->root() / "device-b" / pointerOf("p1")->localRelativePath;
  ASSERT_TRUE(fs::exists(pulled));
  std::ifstream in(pulled, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF pulled");
  // The device points into stageDb and has to go before that library closes. TearDown would be too
  // late.
  other.reset();
  core::runUntilComplete(stageDb->close());
}

}  // namespace
}  // namespace qzv::backend::testing
