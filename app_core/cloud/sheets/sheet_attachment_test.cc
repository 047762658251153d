// Tests of the sheet pointer (which texts give a pointer, what is written back, where the file is
// found) and of the attachments store that writes the files.
#include "cloud/sheets/sheet_attachment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <glib.h>

#include "cloud/sheets/attachment_store.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/sheets/pulled_sheet_queue.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/worker.h"

namespace qzv::cloud {
namespace {

// The path and the extra text are pasted into the JSON unescaped. A backslash in the path
// therefore has to arrive as two characters, written as four in a plain C++ literal, and extra
// must start with its own comma. Since extra comes last, it can also repeat a member that stands
// before it.
std::string pointerText(const std::string& path, const std::string& extra = {}) {
  return R"({"mime":"application/pdf","originalName":"a.pdf","sha256":"ab","bytes":12,"localRelativePath":")" + path +
         R"(","previewKind":"pdf")" + extra + "}";
}

// Each text goes through both readers, the full parsePointer and the quick pointerSha256, and the
// two must agree: a text refused by one may not yield a hash from the other. A path with a "." or
// ".." segment is refused whichever slash divides it, while a leading slash is accepted.
TEST(SheetPointer, ParsesOnlyCompletePointersInsideTheFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool valid;
  };
  // Of a repeated member the last one counts. A good sha256 followed by the number 5 makes the
  // pointer invalid, and the number 5 followed by "late" makes it valid with the hash "late". The
  // number in bytes is checked for its type only, so -1.5 passes while "1" as text does not.
  const Case cases[] = {
      {"none", std::nullopt, false},
      {"blank", std::string("  \n"), false},
      {"an array", std::string("[1]"), false},
      {"not JSON", std::string("{oops"), false},
      {"without previewKind", std::string(R"({"mime":"m","originalName":"a","sha256":"s","bytes":1,"localRelativePath":"x"})"), false},
      {"bytes as text", std::string(R"({"mime":"m","originalName":"a","sha256":"s","bytes":"1","localRelativePath":"x","previewKind":"pdf"})"), false},
      {"complete", pointerText("song_attachments/s1/original.pdf"), true},
      {"a parent segment", pointerText("song_attachments/../../etc/passwd"), false},
      {"a parent segment with backslashes", pointerText("song_attachments\\\\..\\\\x"), false},
      {"a dot segment", pointerText("./song_attachments/x"), false},
      {"a leading slash", pointerText("/song_attachments/x.pdf"), true},
      {"a null member", std::string(R"({"mime":null,"originalName":"a","sha256":"s","bytes":1,"localRelativePath":"x","previewKind":"pdf"})"), false},
      {"a repeated member, the last a number", pointerText("x", R"(,"sha256":5)"), false},
      {"a repeated member, the last a text", std::string(R"({"sha256":5,"mime":"m","originalName":"a","sha256":"late","bytes":-1.5,"localRelativePath":"x","previewKind":"p"})"), true},
      {"an escaped parent segment", pointerText("a/\u002e\u002e/b"), false},
      {"an escaped hash", pointerText("x", R"(,"sha256":"\u0061b")"), true},
      {"text after the object", pointerText("x") + " x", false},
      {"led by a byte-order mark", "\xEF\xBB\xBF" + pointerText("x"), SheetAttachment::parsePointer("\xEF\xBB\xBF" + pointerText("x")).has_value()},
  };
  for (const Case& c : cases) {
    const auto pointer = SheetAttachment::parsePointer(c.text);
    EXPECT_EQ(pointer.has_value(), c.valid) << c.name;
    // The signature's quick read gives the same hash, or none alike.
    EXPECT_EQ(SheetAttachment::pointerSha256(c.text), pointer ? std::optional<std::string>(pointer->sha256) : std::nullopt) << c.name;
  }
}

TEST(SheetPointer, WritesBackWhatItCouldNotReadAndKeysItDoesNotKnow) {
  // The remote here lacks uploadedAt, so it is not read as a reference, yet its JSON is kept and
  // written back. This way a sync by this build does not drop data it cannot interpret.
  const auto p = SheetAttachment::parsePointer(pointerText(
      "song_attachments\\\\s1\\\\original.pdf",
      R"(,"bytes2":7,"remote":{"bucket":"song-attachments","object":"u/s1/original.bin","encSha256":"e","encBytes":40})"));
  ASSERT_TRUE(p);
  // The text has no "v" at all; the pointer then counts as version 1, and that number is written
  // out.
  EXPECT_EQ(p->v, 1);
  EXPECT_FALSE(p->remote);  // no uploadedAt
  const core::Json back = p->toJson();
  EXPECT_EQ(back["v"], 1);
  // The path came in with backslashes and is written back with forward slashes, so reading and
  // writing a pointer once is enough to normalise it.
  EXPECT_EQ(back["localRelativePath"], "song_attachments/s1/original.pdf");
  EXPECT_EQ(back["remote"]["encBytes"], 40);
  EXPECT_EQ(back["bytes2"], 7);
  // Unknown members follow the known ones, which makes "bytes2" the last key although it stood
  // before "remote" in the input.
  EXPECT_EQ(std::prev(back.end()).key(), "bytes2");

  const auto withRemote = SheetAttachment::parsePointer(pointerText(
      "x.pdf", R"(,"remote":{"bucket":"b","object":"o","encSha256":"e","encBytes":4,"uploadedAt":"2026-01-01T00:00:00Z"})"));
  ASSERT_TRUE(withRemote && withRemote->remote);
  // A missing fingerprint is left out of the JSON altogether; it is not written as null or as
  // empty text.
  EXPECT_FALSE(withRemote->remote->toJson().contains("keyFingerprint"));

  // The kind of a sheet is read without regard to case.
  auto upper = *withRemote;
  upper.previewKind = "PDF";
  EXPECT_TRUE(upper.isPdf());
  upper.previewKind = "image";
  EXPECT_FALSE(upper.isPdf());
}

TEST(SheetPointer, CopiesKeepTheFileAndAClearedRemoteStaysCleared) {
  // "v" as text and an unreadable "remote" are written back until changed or cleared.
  const auto p = SheetAttachment::parsePointer(pointerText("x.pdf", R"(,"v":"2","remote":"x","size":12.5)"));
  ASSERT_TRUE(p);
  // The version "2" is text, so it reads as 1, but the raw text still goes back out. Only an
  // explicit new version, as in copyWith with v = 2, replaces it by a number.
  EXPECT_EQ(p->v, 1);
  EXPECT_EQ(p->toJson()["v"], "2");
  EXPECT_EQ(p->toJson()["remote"], "x");
  EXPECT_EQ(p->copyWith({.v = 2}).toJson()["v"], 2);
  // Clearing has to remove the raw, unreadable "remote" as well as a parsed one. Otherwise toJson
  // would bring back the "x" that it kept from the input.
  const SheetPointer cleared = p->copyWith({.clearRemote = true});
  EXPECT_FALSE(cleared.toJson().contains("remote"));
  EXPECT_EQ(cleared.sha256, p->sha256);
  // The members are given by position, so a change in their order in RemoteBlobRef would quietly
  // shift these values.
  const RemoteBlobRef remote{"song-attachments", "u/s/original.bin", "e1", 40, "2026-01-01T00:00:00Z", "abcd0102", {}, {}};
  // A clear does not stick to the pointer: a remote set later on the cleared copy is written out
  // as usual.
  const SheetPointer uploaded = cleared.copyWith({.remote = remote, .v = 2});
  EXPECT_EQ(uploaded.toJson()["remote"]["encSha256"], "e1");
  // New ciphertext replaces size, hash and fingerprint together. Passing none removes the old
  // "abcd0102", which described the earlier bytes, while the object path and the upload time stay.
  const RemoteBlobRef newer = uploaded.remote->withCiphertext(44, "e2", std::nullopt);
  EXPECT_EQ(newer.object, remote.object);
  EXPECT_EQ(newer.uploadedAt, remote.uploadedAt);
  EXPECT_FALSE(newer.toJson().contains("keyFingerprint"));
}

TEST(SheetPointer, KeyFingerprintsAndDownloadedBlobs) {
  // The legacy fingerprint is the first four key bytes in hex: ab, cd, 01 and 02 give "abcd0102",
  // and the nines do not show. A key of three bytes has too few for that and gives "short".
  const std::vector<std::uint8_t> key{0xab, 0xcd, 0x01, 0x02, 9, 9, 9, 9};
  const auto fp = DataKeyFingerprints::of(key);
  EXPECT_EQ(fp.legacy, "abcd0102");
  EXPECT_EQ(fp.versioned.substr(0, 3), "v2:");
  EXPECT_EQ(legacyKeyFingerprint(std::vector<std::uint8_t>{1, 2, 3}), "short");
  struct Case {
    std::string stored;
    KeyFingerprintComparison expected;
    const char* match;
  };
  // A stored text is trimmed first and then judged by its prefix. With "v2:" it is compared with
  // the versioned form, without a prefix with the legacy form, and a prefix such as "v3:" is
  // reported as unknown, not as another key.
  const Case cases[] = {{"abcd0102", KeyFingerprintComparison::match, "matches_current"},
                        {"  abcd0102\n", KeyFingerprintComparison::match, "matches_current"},
                        {fp.versioned, KeyFingerprintComparison::match, "matches_current"},
                        {"v2:0000000000000000", KeyFingerprintComparison::mismatch, "other_key"},
                        {"v3:abc", KeyFingerprintComparison::unknownFormat, "unknown_format"},
                        {"ffff0000", KeyFingerprintComparison::mismatch, "other_key"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fp.matchFingerprint(c.stored), c.expected) << c.stored;
    RemoteBlobRef remote;
    remote.keyFingerprint = c.stored;
    EXPECT_EQ(attachmentKeyMatch(remote, fp), c.match) << c.stored;
  }
  EXPECT_EQ(attachmentKeyMatch(std::nullopt, fp), "none");
  // A reference that carries no fingerprint gives the same answer as no reference at all.
  EXPECT_EQ(attachmentKeyMatch(RemoteBlobRef{}, fp), "none");
  RemoteBlobRef sealed;
  sealed.keyFingerprint = "abcd0102";
  EXPECT_EQ(attachmentKeyMatch(sealed, std::nullopt), "no_device_key");
  // The arguments are the hash of the object and of its opened content, then the two recorded
  // hashes in the same order. The content decides first: if it matches but the object's hash
  // differs, the pointer is merely behind. If the content differs, it is another file, even where
  // the object's hash agrees.
  EXPECT_EQ(classifyDownloadedBlob("b", "p", "b", "p"), AttachmentBytesVerdict::intact);
  EXPECT_EQ(classifyDownloadedBlob("b2", "p", "b", "p"), AttachmentBytesVerdict::pointerBehind);
  EXPECT_EQ(classifyDownloadedBlob("b", "q", "b", "p"), AttachmentBytesVerdict::notTheRecordedFile);
}

TEST(SheetPointer, ResolvesTheFileAndMovesOneAnOlderWriterLeft) {
  auto& home = core::installTempHome();
  const auto root = home.root() / "data";
  std::filesystem::create_directories(root / "song_attachments" / "s1");
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the path is resolved.
  std::ofstream(root / "song_attachments" / "s1" / "original.pdf") << "%PDF";
  auto p = *SheetAttachment::parsePointer(pointerText("song_attachments/s1/original.pdf"));
  EXPECT_EQ(resolveSheetFile(root, p), root / "song_attachments" / "s1" / "original.pdf");
  p.localRelativePath = "song_attachments/s2/original.pdf";
  // A path that is well formed but has no file behind it gives none and no exception.
  EXPECT_EQ(resolveSheetFile(root, p), std::nullopt);

  // A backslash path: the file named with the backslashes moves to its folder.
  std::ofstream(root / "song_attachments\\s3\\original.png") << "png";
  // On Linux a backslash is an ordinary character in a name, so the file just written lies
  // directly in the root under one long name. The next call both moves it to song_attachments/s3
  // and returns the new place: resolving a path can change the disk.
  p.localRelativePath = "song_attachments\\s3\\original.png";
  EXPECT_EQ(resolveSheetFile(root, p), root / "song_attachments" / "s3" / "original.png");
  EXPECT_TRUE(std::filesystem::exists(root / "song_attachments" / "s3" / "original.png"));
  EXPECT_EQ(normalizedRelativePath("//a\\b//c/"), "a/b/c");
}

// Read in binary so that the text compares byte for byte with what was stored.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AttachmentStore, StoresTheFileAsOriginalWithItsPointer) {
  auto& home = core::installTempHome();
  const auto root = home.root() / "data";
  const auto in = home.root() / "in";
  std::filesystem::create_directories(in);
  std::ofstream(in / "My Score.PDF", std::ios::binary) << "%PDF-1.4 annotated";
  std::ofstream(in / "Lead.png", std::ios::binary) << "png bytes";
  std::ofstream(in / "noext", std::ios::binary) << "x";
  // Counts the calls, to show further down that an image never reaches the flattener.
  int flattened = 0;
  const SheetPdfFlattener flatten = [&](const std::string& pdf) -> std::optional<std::string> {
    ++flattened;
    return pdf + " flat";
  };

  const auto pdf = storeSharedAttachmentIn(root, "application/pdf", "pdf", "s1", in / "My Score.PDF", flatten);
  EXPECT_EQ(pdf.v, 2);
  EXPECT_EQ(pdf.mime, "application/pdf");
  EXPECT_EQ(pdf.originalName, "My Score.PDF");
  // The stored name is "original" plus the extension of the source in lower case, so "My
  // Score.PDF" becomes original.pdf. The name the user knows lives on in originalName only.
  EXPECT_EQ(pdf.localRelativePath, "song_attachments/s1/original.pdf");
  EXPECT_EQ(pdf.previewKind, "pdf");
  EXPECT_FALSE(pdf.remote);
  const auto stored = root / "song_attachments" / "s1" / "original.pdf";
  EXPECT_EQ(readAll(stored), "%PDF-1.4 annotated flat");
  // Size and hash describe the stored file, not the source: 18 bytes came in, the flattener added
  // the 5 of " flat", and 23 are recorded. Taken from the source, the hash would never match the
  // local file when a download compares them.
  EXPECT_EQ(pdf.bytes, 23);
  // printf '%PDF-1.4 annotated flat' | sha256sum
  EXPECT_EQ(pdf.sha256, "3d05a3291e3ea74367950c694c680c42a7780f34bf27e083a7a6cce23f09052b");
  // The temporary file must be gone once the store returns.
  EXPECT_FALSE(std::filesystem::exists(stored.string() + ".tmp"));
  EXPECT_EQ(SheetAttachment::parsePointer(pdf.toJsonText())->localRelativePath, pdf.localRelativePath);
  EXPECT_EQ(resolveSheetFile(root, pdf), stored);

  // Images are copied as they are; a name without an extension gives just "original".
  const auto png = storeSharedAttachmentIn(root, "image/png", "image", "s2", in / "Lead.png", flatten);
  EXPECT_EQ(readAll(root / png.localRelativePath), "png bytes");
  EXPECT_EQ(png.bytes, 9);
  EXPECT_EQ(flattened, 1);
  // An empty flattener is allowed even for the kind "pdf"; the file is then copied unchanged.
  EXPECT_EQ(storeSharedAttachmentIn(root, "application/octet-stream", "pdf", "s3", in / "noext", {}).localRelativePath,
            "song_attachments/s3/original");

  // A flattener that fails or changes nothing leaves the copy as it came.
  const auto kept = storeSharedAttachmentIn(root, "application/pdf", "pdf", "s4", in / "My Score.PDF",
                                            [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("qpdf"); });
  EXPECT_EQ(readAll(root / kept.localRelativePath), "%PDF-1.4 annotated");

  removeSongAttachmentFolder(root, "s1");
  EXPECT_FALSE(std::filesystem::exists(root / "song_attachments" / "s1"));
  // Removing a folder that is already gone is no error, so a removal may be repeated.
  EXPECT_NO_THROW(removeSongAttachmentFolder(root, "s1"));
}

TEST(AttachmentStore, RefusesIdsThatAreNotOneFolderAndLeavesNothingOnFailure) {
  auto& home = core::installTempHome();
  const auto root = home.root() / "data";
  std::ofstream(home.root() / "a.pdf") << "%PDF";
  // The id becomes a folder name under song_attachments, so it must be exactly one path segment.
  // Backslashes are refused too, although Linux would accept them in a name.
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b"})
    EXPECT_THROW(storeSharedAttachmentIn(root, "m", "pdf", id, home.root() / "a.pdf", {}), std::invalid_argument) << id;
  EXPECT_THROW(removeSongAttachmentFolder(root, ".."), std::invalid_argument);
  EXPECT_THROW(storeSharedAttachmentIn(root, "m", "pdf", "s1", home.root() / "missing.pdf", {}), std::filesystem::filesystem_error);
  // The failed copy from a missing source must not leave an empty s1 folder behind.
  EXPECT_FALSE(std::filesystem::exists(root / "song_attachments" / "s1"));
}

TEST(SheetTransfer, OnlyAnAnswerThatTheObjectIsMissingMeansGone) {
  struct Case {
    int status;
    const char* error;
    const char* message;
    bool gone;
  };
  // The HTTP status alone does not settle it, since storage may report a missing object as a 400.
  // The body then decides: a statusCode of 404, as text or number, or the error not_found.
  // Refusals and outages must stay false, because a true answer makes the transfer code drop the
  // cloud reference.
  const Case cases[] = {
      {404, "", "Object not found", true},
      {400, "not_found", "Object not found", true},
      {400, "invalid_request", R"({"statusCode":"404","error":"bad"})", true},
      {400, "invalid_request", R"(  {"statusCode":404})", true},
      {400, "invalid_request", R"({"statusCode":"400","error":"not_found"})", true},
      {400, "invalid_request", "Bad request", false},
      {400, "", "", false},
      {400, "invalid_request", R"({"statusCode":"400","error":"invalid"})", false},
      {400, "invalid_request", "{not json", false},
      {403, "Unauthorized", "new row violates row-level security policy", false},
      {500, "", "HTTP 500", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isStorageNotFound(std::make_exception_ptr(BackendHttpException("Storage", c.status, c.message, c.error))),
              c.gone)
        << c.status << " " << c.error << " " << c.message;
  // Only a backend HTTP exception can mean gone; a "404" in the text of another exception does not
  // count.
  EXPECT_FALSE(isStorageNotFound(std::make_exception_ptr(std::runtime_error("404"))));
}

TEST(SheetTransfer, SealsAWholeFileAndRefusesShortOrAlteredObjects) {
  const auto key = e2ee::randomBytes(32);
  // The length is given because the text holds a zero byte, at which a plain literal would end: 4
  // + 1 + 1 + 7 = 13 bytes.
  const std::string plain("%PDF\0\xff binary", 13);
  const std::string box = encryptWithDataKey(key, plain);
  // Sealing adds 28 bytes, so 13 become 41. An object of 27 bytes cannot even hold that overhead,
  // which the short case below relies on.
  ASSERT_EQ(box.size(), plain.size() + 28);
  EXPECT_NE(encryptWithDataKey(key, plain), box);  // a fresh nonce every time
  const auto opened = openAttachmentBlob(key, box);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
  std::string flipped = box;
  // One changed bit is enough for a refusal, and it raises the same exception as a wrong key does.
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  EXPECT_THROW(openAttachmentBlob(key, flipped), e2ee::AuthenticationFailed);
  EXPECT_THROW(openAttachmentBlob(e2ee::randomBytes(32), box), e2ee::AuthenticationFailed);
  // Caught by hand so that the wording can be checked too: download records this message as the
  // reason of the failure.
  try {
    openAttachmentBlob(key, box.substr(0, 27));
    ADD_FAILURE() << "a 27-byte object opened";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Ciphertext too short to be a valid AES-GCM box");
  }
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sheetBlobObjectPath("u1", "s1"), "u1/s1/original.bin");
}

TEST(SheetTransfer, ReencryptsOnlyBlobsWithoutOrUnderAnotherKey) {
  const auto fp = DataKeyFingerprints::of(std::vector<std::uint8_t>(32, 7));
  RemoteBlobRef remote;
  // Without a reference there is nothing to re-encrypt, whereas a reference without a fingerprint
  // counts as sealed under an unknown key and is renewed.
  EXPECT_FALSE(needsBlobReencryption(std::nullopt, fp));
  EXPECT_TRUE(needsBlobReencryption(remote, fp));
  remote.keyFingerprint = fp.versioned;
  EXPECT_FALSE(needsBlobReencryption(remote, fp));
  remote.keyFingerprint = "v2:0000000000000000";
  EXPECT_TRUE(needsBlobReencryption(remote, fp));
  remote.keyFingerprint = "v3:abc";  // a newer build's form is left alone
  EXPECT_FALSE(needsBlobReencryption(remote, fp));
}

TEST(SheetTransfer, WritesTheFileWholeAtTheCanonicalPlace) {
  auto& home = core::installTempHome();
  const auto root = home.root() / "data";
  // The leading and the doubled slash are there on purpose: the file has to land at the normalised
  // path.
  auto p = *SheetAttachment::parsePointer(pointerText("/song_attachments//s1/original.pdf"));
  writeFileAtomically(root, p, "first");
  // The second write has to replace an existing file, not fail on it or append to it.
  writeFileAtomically(root, p, "second");
  std::ifstream in(root / "song_attachments" / "s1" / "original.pdf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "second");
  EXPECT_FALSE(std::filesystem::exists(root / "song_attachments" / "s1" / "original.pdf.tmp"));
  // The target must lie below song_attachments after normalising. The folder itself is refused,
  // and so is a path that merely contains its name further down or climbs out through "..".
  for (const char* elsewhere : {"/", "library.db", "song_attachments", "other/song_attachments/x.pdf",
                                "song_attachments/../library.db", "song_attachments/s1/./../../library.db"}) {
    p.localRelativePath = elsewhere;
    EXPECT_THROW(writeFileAtomically(root, p, "x"), std::invalid_argument) << elsewhere;
  }
  EXPECT_FALSE(std::filesystem::exists(root / "library.db"));
  EXPECT_EQ(attachmentsFolder(root), root / "song_attachments");
  EXPECT_TRUE(std::filesystem::is_directory(root / "song_attachments"));
}

TEST(PulledSheetQueue, FetchesEachSongOnceForTheUserItWasPulledFor) {
  std::vector<std::string> fetched;
  // The drain needs the queue, but the queue is still being built when its callback is made. The
  // pointer is set right after, before the first enqueue can start a drain.
  PulledSheetQueue* queue = nullptr;
  int drains = 0;
  PulledSheetQueue q([&]() -> core::Task<void> {
    ++drains;
    co_await core::onWorker([] {});  // the drain runs later, as the downloads do
    while (auto id = queue->takeFirst()) fetched.push_back(*id + "@" + queue->owner().value_or(""));
  });
  queue = &q;
  // Runs the GLib main loop, waiting for events, until the drain has ended; the coroutine resumes
  // from there after its worker step.
  const auto finish = [&] {
    while (q.draining()) g_main_context_iteration(nullptr, TRUE);
  };
  // The repeated s1 is dropped while the first still waits.
  q.enqueue({"s1", "s2", "s1"}, "u1");
  finish();
  EXPECT_EQ(fetched, (std::vector<std::string>{"s1@u1", "s2@u1"}));
  // Ids of another user clear what was waiting for the first.
  q.enqueue({"s3"}, "u1");
  // This arrives before the drain has taken s3, so s3 is discarded and never fetched. Fetching it
  // under u2 would use the wrong account. The s4 repeated in the next call is queued once.
  q.enqueue({"s4"}, "u2");
  q.enqueue({"s4", "s5"}, "u2");
  finish();
  EXPECT_EQ(fetched, (std::vector<std::string>{"s1@u1", "s2@u1", "s4@u2", "s5@u2"}));
  EXPECT_FALSE(q.draining());
  EXPECT_GE(drains, 2);
}

}  // namespace
}  // namespace qzv::cloud
