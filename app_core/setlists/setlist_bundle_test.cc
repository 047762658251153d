// Tests of share payloads and the set-list file: a round trip read by python3's zipfile, the
// reader's refusals and caps (bombs, too many entries, mistyped kinds), attachment names, the
// import's type failures leaving the library untouched, matching, sheet files checked against
// the payload and removed after a rolled-back import, and the unconfirmed-import record.
#include "setlists/setlist_bundle.h"
#include "setlists/incoming_share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <fstream>

#include "cloud/sheets/sheet_attachment.h"
#include "database/test_full_disk.h"
#include "database/test_library.h"
#include "database/writes.h"
#include "l10n/providers.h"
#include "library/song_rows.h"
#include "setlists/band_operation_error.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"
#include "setlists/testing/setlist_fakes.h"

namespace qzv::setlists {
namespace {

using core::Json;
using database::Connection;

// A zip archive of the named entries, as another program could write it.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // The source starts empty and grows as the archive is written into it, and ZIP_TRUNCATE makes
  // libzip begin a new archive instead of looking for one in those zero bytes.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // Closing the archive gives up its reference to the source. This extra reference keeps the
  // buffer alive so that the finished bytes can be read back below, and the zip_source_free at the
  // end drops it.
  zip_source_keep(buffer);
  for (const auto& [name, bytes] : entries) {
    // The last argument, 0, leaves the bytes with the caller, and libzip does not copy them. They
    // are read when the archive is closed, so `entries` has to stay alive and unchanged until
    // then; the loop binds by reference for the same reason, since a copy would be gone after its
    // turn.
    zip_source_t* s = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // Compression and writing happen here, not in zip_file_add. The size and the bytes of the buffer
  // mean something only from this point on.
  zip_close(archive);
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string out(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// The smallest manifest the reader takes, 29 bytes long. Tests that need a wrong tag, another
// version or a damaged manifest spell out their own.
const std::string kManifest = R"({"format":"qzvl","version":2})";

// Gives the refusal's text, or "read" when the bytes were accepted. Only the format exception is
// caught, so a refusal that surfaces as another type escapes and fails the calling test.
std::string failureOf(std::string_view bytes, const BundleLimits& limits = {}) {
  try {
    readSetlistBundle(bytes, limits);
  } catch (const SetlistBundleFormatException& e) {
    return e.what();
  }
  return "read";
}

TEST(SetlistBundleRead, RefusesWhatIsNoSetlistFile) {
  const std::string payload = R"({"version":2,"kind":"setlist","setlist":{"title":"T","entries":[]}})";
  // An empty `failure` means that the archive must be refused but the wording is left open. The
  // damaged archive uses this: 40 bytes end inside the first entry's name, because a local header
  // has 30 fixed bytes before the 13 of "manifest.json", and the central directory is cut off
  // altogether.
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  };
  const Case cases[] = {
      {"empty", "", "Not a .qzvl file (missing zip header)."},
      {"three bytes", "PK\x03", "Not a .qzvl file (missing zip header)."},
      {"PK and junk", "PK\x05\x06 junk", "Not a .qzvl file (missing zip header)."},
      {"no manifest", zipOf({{"setlist.json", payload}}), "Not a .qzvl file (missing manifest.json)."},
      {"a backup", zipOf({{"manifest.json", R"({"format":"qzvk"})"}, {"setlist.json", payload}}),
       "Not a .qzvl bundle (wrong format tag)."},
      {"no payload", zipOf({{"manifest.json", kManifest}}), "Corrupt .qzvl (missing setlist.json)."},
      {"payload array", zipOf({{"manifest.json", kManifest}, {"setlist.json", "[1]"}}),
       "Corrupt .qzvl (bad setlist.json)."},
      {"kind a number", zipOf({{"manifest.json", kManifest}, {"setlist.json", R"({"kind":7})"}}),
       "Corrupt .qzvl (\"kind\" is not a text)."},
      {"damaged archive", zipOf({{"manifest.json", kManifest}}).substr(0, 40), ""},
      {"payload nested 500,000 deep",
       zipOf({{"manifest.json", kManifest}, {"setlist.json", std::string(500000, '[') + std::string(500000, ']')}}),
       "Corrupt .qzvl (nested too deeply)."},
      {"manifest nested too deep", zipOf({{"manifest.json", std::string(100000, '{')}, {"setlist.json", payload}}),
       "Corrupt .qzvl (nested too deeply)."},
  };
  // The order of the reader's checks shows in the texts: a file without a manifest is reported as
  // no .qzvl file, while one with a good manifest and no payload is reported as corrupt. The
  // deeply nested cases must come back as an ordinary refusal, where a parser recursing once per
  // bracket could run out of stack.
  for (const auto& c : cases) {
    const std::string failure = failureOf(c.bytes);
    if (c.failure.empty()) {
      EXPECT_NE(failure, "read") << c.name;
    } else {
      EXPECT_EQ(failure, c.failure) << c.name;
    }
  }
  // Any manifest version is accepted; "kind" defaults to "setlist".
  auto share = readSetlistBundle(
      zipOf({{"manifest.json", R"({"format":"qzvl","version":99})"}, {"setlist.json", R"({"setlist":{}})"}}));
  // The archive above carries neither a kind nor a share id, so both values come from the reader.
  // A set list read from a file has the fixed id "qzvl-import".
  EXPECT_EQ(share.kind, "setlist");
  EXPECT_EQ(share.id, "qzvl-import");
}

TEST(SetlistBundleRead, AttachmentIndexesAndCaps) {
  // The number directly after "attachments/" becomes the index, so "3.bin.bin" still counts as 3.
  // Names without a plain number there (a word, a subfolder, a minus sign) are skipped and do not
  // make the file unreadable.
  auto share = readSetlistBundle(zipOf({{"manifest.json", kManifest},
                                        {"setlist.json", "{}"},
                                        {"attachments/7.bin", "seven"},
                                        {"attachments/3.bin.bin", "three"},
                                        {"attachments/cover.bin", "x"},
                                        {"attachments/sub/1.bin", "x"},
                                        {"attachments/-1.bin", "x"}}));
  ASSERT_EQ(share.attachments.size(), 2u);
  // Attachments keep the archive's order and are not sorted, so 7 comes before 3. A payload has to
  // refer to them by `index`, not by their place in this vector.
  EXPECT_EQ(share.attachments[0].index, 7);
  EXPECT_EQ(share.attachments[0].bytes, "seven");
  EXPECT_EQ(share.attachments[1].index, 3);

  // A bomb: 64 MiB of zeros deflate to a few kilobytes.
  const std::string bomb = zipOf({{"manifest.json", kManifest}, {"setlist.json", "{}"},
                                  {"attachments/0.bin", std::string(64 << 20, '\0')}});
  // The text shows that the inflation ratio refuses this entry and not its size. The ratio counts
  // only for entries above 1 MiB, which 64 MiB clearly is.
  EXPECT_EQ(failureOf(bomb), "Corrupt .qzvl (entry inflates too far).");
  // Each of these cases sets one limit and leaves the others at their defaults. Every entry
  // counts, even those the reader has no use for: the manifest, the payload, "a" and "b" make 4
  // against a limit of 3.
  EXPECT_EQ(failureOf(zipOf({{"manifest.json", kManifest}, {"setlist.json", "{}"}, {"a", ""}, {"b", ""}}),
                      BundleLimits{.maxEntries = 3}),
            "Corrupt .qzvl (too many entries).");
  // Only "a" breaks this limit, with 100 bytes against 50; the manifest has 29 and the payload 2.
  EXPECT_EQ(failureOf(zipOf({{"manifest.json", kManifest}, {"setlist.json", "{}"}, {"a", std::string(100, 'a')}}),
                      BundleLimits{.maxEntryBytes = 50}),
            "Corrupt .qzvl (entry too large).");
  // The three entries inflate to 29 + 2 + 100 = 131 bytes, past the total of 80, while the
  // manifest and payload alone would fit with 31.
  EXPECT_EQ(failureOf(zipOf({{"manifest.json", kManifest}, {"setlist.json", "{}"}, {"a", std::string(100, 'a')}}),
                      BundleLimits{.maxTotalBytes = 80}),
            "Corrupt .qzvl (archive too large).");
}

TEST(SetlistBundleName, ForbiddenCharactersAndBlanks) {
  // The colon and the slash each become an underscore, and the space between them stays.
  EXPECT_EQ(setlistBundleFileName("Gig: 12/5"), "Gig_ 12_5");
  // Blanks at the ends are dropped and a run inside shrinks to one space. A title of blanks only
  // therefore ends up empty and takes the fallback name "setlist".
  EXPECT_EQ(setlistBundleFileName("  a    b  "), "a b");
  EXPECT_EQ(setlistBundleFileName("a\tb"), "a_b");  // a control character first becomes an underscore
  EXPECT_EQ(setlistBundleFileName("   "), "setlist");
  // Replacement is one for one and underscores are not merged: the seven forbidden characters
  // between "a" and "c" give seven underscores.
  EXPECT_EQ(setlistBundleFileName("a*?\"<>|\\c"), "a_______c");
}

TEST(IncomingShare, SenderDisplayName) {
  EXPECT_EQ(senderDisplayName("Ann", std::nullopt), "Ann");
  EXPECT_EQ(senderDisplayName("Ann", std::string("  ")), "Ann");
  EXPECT_EQ(senderDisplayName("ann@x.org", std::string(" ann@x.org ")), "ann@x.org");
  EXPECT_EQ(senderDisplayName("Ann", std::string(" ann@x.org")), "Ann <ann@x.org>");
}

TEST(IncomingShare, SummaryOfThePreview) {
  struct Case {
    std::string kind, preview;
    IncomingShareSummary expected;
  };
  const Case cases[] = {
      {"setlist", R"({"title":"Gig","song_count":12})", {true, "Gig", 12}},
      {"setlist", R"({"title":"Gig"})", {true, "Gig", 1}},  // no count: one song
      {"song", R"({"song_count":3})", {false, "?", 3}},       // no title: "?"
      {"setlist", R"({"title":5,"song_count":"x"})", {true, "?", 1}},
      {"other", "not json", {false, "?", 1}},
  };
  // A preview field of the wrong type is treated like a missing one, and a preview that is not
  // JSON like an empty one, so the summary always has a title and a count to show. An unknown kind
  // is summed up as a song, not as a set list.
  for (const auto& c : cases)
    EXPECT_EQ(incomingShareSummary({"s", "u", "Ann", std::nullopt, c.kind, c.preview}), c.expected) << c.preview;
  EXPECT_EQ(incomingSharePreviewText({"s", "u", "", std::nullopt, "song", R"({"a":1})"}), "{\n  \"a\": 1\n}");
  // The boundary belongs to the one-line layout: 360 is still wide enough, 359 is not.
  EXPECT_TRUE(incomingShareRowOnOneLine(360));
  EXPECT_FALSE(incomingShareRowOnOneLine(359));
}

class SetlistShareTest : public database::TempLibraryTest {
 protected:
  // Songs differ only in what a test passes; artist, key and tempo are fixed, so two calls with
  // the same title and text make songs that matching cannot tell apart. Passing std::nullopt as
  // the text makes a song without one, which is not the same as an empty text.
  void addSong(const std::string& id, const std::string& title, std::optional<std::string> text = "[C]la",
               bool trashed = false) {
    // The clock is read here: the job runs on the database thread.
    const auto deletedAt = database::DateTime::now();
    // The job captures by copy because it runs on the database thread. runUntilComplete waits for
    // it, so the song is there when the helper returns.
    core::runUntilComplete(db_->run([=](Connection& c) {
      database::SongsCompanion v;
      v.id = id;
      v.title = title;
      v.artist = "Band";
      v.songKey = std::string("C");
      v.tempo = std::int64_t{120};
      if (text) v.chordproText = *text;
      if (trashed) v.deletedAt = deletedAt;
      database::insert(c, v);
    }));
  }
  // Counts all rows, including songs in the trash. The table name is pasted into the SQL, since
  // SQLite cannot bind a name as a parameter, so pass only literals.
  std::int64_t count(const std::string& table) {
    return core::runUntilComplete(db_->run([table](Connection& c) {
      return c.queryValue("SELECT COUNT(*) FROM " + table, {})->integer();
    }));
  }
  std::string integrity() {
    return core::runUntilComplete(db_->run([](Connection& c) { return c.queryValue("PRAGMA integrity_check", {})->text(); }));
  }
  // Returns the failure's text, or "imported" on success. Unlike `failureOf` it catches every
  // standard exception, so a test that cares about the type has to check it separately. The share
  // has no sender and no attachments.
  std::string importFailure(const std::string& kind, Json payload, ShareImportOptions options = {}) {
    try {
      core::runUntilComplete(importSharePayload(*db_, ReceivedShare{"share-1", "", kind, std::move(payload), {}}, options));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "imported";
  }
};

TEST_F(SetlistShareTest, RoundTripThroughAFileThatPythonReads) {
  addSong("a", "Alpha");
  addSong("b", "Beta");
  addSong("gone", "Gone", "[D]x", true);
  core::Notifier<std::optional<std::string>> selected{std::nullopt}, active{std::nullopt};
  fakes::SetlistFakes::install();
  SetlistController controller(*db_, core::seams(), selected, active);
  const auto list = *core::runUntilComplete(controller.createSetlistRow("Gig: 12/5"));
  // The trashed song goes in first and takes position 0, which puts "a" at 1 and "b" at 2. Adding
  // it later would leave no gap for the export to keep.
  core::runUntilComplete(controller.addSongToSetlist(list, "gone"));
  core::runUntilComplete(controller.addSongs(list, {"a", "b"}));
  // Row 1 is the entry of "a": the rows still include the trashed song's entry at index 0,
  // although the payload leaves it out.
  core::runUntilComplete(controller.setEntryNotes(core::runUntilComplete(SetlistSongsDao(*db_).setlistSongRows(list))[1].id, "n"));

  auto payload = core::runUntilComplete(buildSharePayload(*db_, std::nullopt, list));
  const auto& entries = payload.payload["setlist"]["entries"];
  ASSERT_EQ(entries.size(), 2u);  // the trashed song's entry is left out; positions keep their gap
  EXPECT_EQ(entries[0]["position"], 1);
  EXPECT_EQ(entries[0]["notes"], "n");
  // The exact text pins the order of the keys as well as the values, and shows that unset fields
  // are left out instead of being written as null.
  EXPECT_EQ(entries[0]["song"].dump(),
            R"({"title":"Alpha","artist":"Band","key":"C","tempo":120,"transposeSteps":0,"contentKind":"chordpro","chordproText":"[C]la"})");

  // The creation time is passed in as text, which lets the manifest be compared word for word
  // further down.
  const std::string bytes = writeSetlistBundle("1.2.3", payload, "2025-06-14T18:04:05.123Z");
  const auto file = home_->root() / (setlistBundleFileName("Gig: 12/5") + ".qzvl");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before python opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string script =
      "import zipfile,json,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(','.join(i.filename for i in z.infolist()))\n"
      "print(','.join('%o:%d'%(i.external_attr>>16,i.compress_type) for i in z.infolist()))\n"
      "print(z.read('manifest.json').decode())\n"
      "print(list(json.loads(z.read('setlist.json'))['setlist'].keys()))\n";
  const auto scriptFile = home_->root() / "read.py";
  std::ofstream(scriptFile) << script;
  // The quotes are needed because the file is named "Gig_ 12_5.qzvl", with a space that the shell
  // would otherwise split at.
  const std::string command = "python3 '" + scriptFile.string() + "' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ASSERT_EQ(pclose(pipe), 0) << out;
  // The upper 16 bits of external_attr hold the Unix mode: 100644 in octal is a regular file with
  // mode 0644, and compression type 8 is Deflate. The set list's keys are only the title and the
  // entries, because it has no description, date or place.
  EXPECT_EQ(out,
            "manifest.json,setlist.json\n"
            "100644:8,100644:8\n"
            R"({"format":"qzvl","version":2,"created_at":"2025-06-14T18:04:05.123Z","app_version":"1.2.3"})"
            "\n['title', 'entries']\n");

  // Read back and imported with matching: the songs are reused, the set list is new.
  auto share = readSetlistBundle(bytes);
  const auto songsBefore = count("songs");
  auto result = core::runUntilComplete(importSharePayload(*db_, share, {.matchExisting = true}));
  EXPECT_EQ(count("songs"), songsBefore);
  EXPECT_EQ(result.songIds, (std::vector<std::string>{"a", "b"}));
  // The title comes from the payload, so the colon and slash replaced in the file name are still
  // here.
  EXPECT_EQ(result.setlistTitle, "Gig: 12/5");
  const auto rows = core::runUntilComplete(SetlistSongsDao(*db_).setlistSongRows(*result.setlistId));
  ASSERT_EQ(rows.size(), 2u);
  // The gap left by the trashed song survives the import: a position given in the payload is
  // stored as it is and not renumbered from 0.
  EXPECT_EQ(rows[0].position, 1);
  EXPECT_EQ(rows[1].notes, std::nullopt);
  EXPECT_EQ(rows[0].notes, "n");
}

TEST_F(SetlistShareTest, FilesStreamTheirSheetsFromDiskAndReadBack) {
  const auto sheet = home_->root() / "score.pdf";
  const std::string pdf = "%PDF-1.4 " + std::string(300'000, 'x');
  std::ofstream(sheet, std::ios::binary) << pdf;
  // An empty pointer is enough here, because the two functions set on `sheets` below ignore what
  // they are given and always name the same file.
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO songs (id, title, song_content_kind, attachment_json) VALUES ('s', 'Score', 'sheet', '{}')");
  }));
  core::Notifier<std::optional<std::string>> selected{std::nullopt}, active{std::nullopt};
  fakes::SetlistFakes::install();
  SetlistController controller(*db_, core::seams(), selected, active);
  const auto list = *core::runUntilComplete(controller.createSetlistRow("Scores"));
  core::runUntilComplete(controller.addSongs(list, {"s"}));
  SheetFiles sheets;
  sheets.localFile = [&](const std::string&) { return std::optional(sheet); };
  sheets.describe = [](const std::string&) {
    return std::optional(std::vector<std::string>{"application/pdf", "score.pdf", "pdf"});
  };
  auto exported = *core::runUntilComplete(exportSetlistBundle(*db_, list, sheets));
  ASSERT_EQ(exported.payload.attachments.size(), 1u);
  EXPECT_EQ(exported.payload.attachments[0].bytes, "");  // named by its file, not held
  const auto& attachment = exported.payload.payload["setlist"]["entries"][0]["song"]["attachment"];
  // Size and hash travel in the JSON, apart from the blob, so the receiver can check one against
  // the other. The size is 9 bytes of header text plus 300,000, so 300,009.
  EXPECT_EQ(attachment["bytes"], pdf.size());
  EXPECT_EQ(attachment["sha256"], sha256Hex(pdf));

  const auto file = home_->root() / "scores.qzvl";
  // The target already exists with other content, so writeTo has to replace it completely;
  // leftovers of the old text would spoil the archive read below.
  std::ofstream(file) << "an older file";
  core::runUntilComplete(exported.writeTo(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const auto share = readSetlistBundleFile(file);
  ASSERT_EQ(share.attachments.size(), 1u);
  EXPECT_EQ(share.attachments[0].bytes, pdf);
  // planShareImport throws when an attachment differs from its payload, so getting a plan at all
  // is the check, and the count only confirms that the entry is in it.
  EXPECT_EQ(planShareImport(share).entries.size(), 1u);  // sizes and hashes check out

  // Imported through the attachments store: the new sheet song has its own stored copy.
  const auto root = home_->root() / "data";
  // No flattener is given, so the stored sheet must equal the sent bytes, which the comparison at
  // the end of this part relies on.
  const auto result = core::runUntilComplete(importSharePayload(*db_, share, {.sheets = attachmentStoreSheetFiles(root, {})}));
  ASSERT_EQ(result.songIds.size(), 1u);
  const auto song = core::runUntilComplete(library::SongsDao(*db_).findById(result.songIds[0]));
  ASSERT_TRUE(song);
  const auto pointer = cloud::SheetAttachment::parsePointer(song->attachmentJson);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->originalName, "sheet.pdf");  // the sender's name is not kept
  const auto stored = cloud::resolveSheetFile(root, *pointer);
  ASSERT_TRUE(stored);
  std::ifstream in(*stored, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), pdf);

  // Plain text and a missing file both surface as the format exception, so a caller has one type
  // to handle for a file that cannot be read as a set list.
  std::ofstream(home_->root() / "not.qzvl") << "plain text";
  EXPECT_THROW(readSetlistBundleFile(home_->root() / "not.qzvl"), SetlistBundleFormatException);
  EXPECT_THROW(readSetlistBundleFile(home_->root() / "missing.qzvl"), SetlistBundleFormatException);
}

TEST_F(SetlistShareTest, TypeFailuresLeaveTheLibraryUnchanged) {
  addSong("a", "Alpha");
  // The change log is counted too, because a song or set list that was rolled back must not leave
  // a change behind to be synced.
  const auto songs = count("songs"), lists = count("setlists"), entries = count("setlist_songs"),
             outbox = count("sync_change_logs");
  const std::pair<const char*, Json> cases[] = {
      {"entries an object", Json::parse(R"({"setlist":{"entries":{}}})")},
      {"entry not an object", Json::parse(R"({"setlist":{"entries":[1]}})")},
      {"song missing", Json::parse(R"({"setlist":{"entries":[{"position":0}]}})")},
      {"title a number", Json::parse(R"({"setlist":{"title":5}})")},
      {"display settings an object", Json::parse(R"({"setlist":{"entries":[{"song":{"displaySettings":{}}}]}})")},
      {"position out of range", Json::parse(R"({"setlist":{"entries":[{"song":{},"position":1e300}]}})")},
      {"tempo a text", Json::parse(R"({"setlist":{"entries":[{"song":{"tempo":"fast"}}]}})")},
      {"late failure after songs", Json::parse(R"({"setlist":{"entries":[{"song":{"title":"New"}},{"song":{"capo":1e9}}]}})")},
  };
  // Each payload is wrong in one place only. In the last, the first song is valid and the second
  // has a capo out of range, so an import that wrote songs as it went would leave "New" behind.
  for (const auto& [name, payload] : cases) EXPECT_NE(importFailure("setlist", payload), "imported") << name;
  // The kind is compared with its case, so "Song" is unknown although "song" is valid.
  EXPECT_EQ(importFailure("Song", Json::object()), "unknown share kind: Song");
  EXPECT_EQ(count("songs"), songs);
  EXPECT_EQ(count("setlists"), lists);
  EXPECT_EQ(count("setlist_songs"), entries);
  EXPECT_EQ(count("sync_change_logs"), outbox);
  EXPECT_EQ(integrity(), "ok");
}

// A file's entries match live songs of the same title, artist and text (a missing text matches a
// song without one); the first such song wins, and songs in the trash match nothing.
TEST_F(SetlistShareTest, FileImportMatchesLiveSongsByTitleArtistAndText) {
  // "a" and "a2" are equal in title, artist and text, which makes the first expected id below a
  // test of which one wins.
  addSong("a", "Alpha");
  addSong("a2", "Alpha");
  addSong("n", "Bare", std::nullopt);
  addSong("t", "Trashed", "[C]la", true);
  const Json payload = Json::parse(R"({"setlist":{"entries":[
      {"song":{"title":"Alpha","artist":"Band","chordproText":"[C]la"}},
      {"song":{"title":"Alpha","artist":"Band","chordproText":"[D]other"}},
      {"song":{"title":"Bare","artist":"Band"}},
      {"song":{"title":"Trashed","artist":"Band","chordproText":"[C]la"}},
      {"song":{"title":"Alpha","artist":"Band","chordproText":"[D]other"}},
      {"song":{"title":"Alpha","artist":"Else","chordproText":"[C]la"}}]}})");
  const auto songs = count("songs");
  auto r = core::runUntilComplete(
      importSharePayload(*db_, ReceivedShare{"f", "", "setlist", payload, {}}, {.matchExisting = true}));
  // There is one id for each entry, in entry order, so a song used twice is listed twice.
  ASSERT_EQ(r.songIds.size(), 6u);
  EXPECT_EQ(r.songIds[0], "a");
  EXPECT_NE(r.songIds[1], "a");
  EXPECT_EQ(r.songIds[2], "n");
  EXPECT_NE(r.songIds[3], "t");
  EXPECT_EQ(r.songIds[4], r.songIds[1]);  // the song the second entry made
  EXPECT_NE(r.songIds[5], "a");
  // Three songs are new: the second entry's other text, the fourth because its only match is in
  // the trash, and the sixth for its other artist. The fifth reuses the second's song, and the
  // first and third use songs from the library.
  EXPECT_EQ(count("songs"), songs + 3);
}

// A set list past the cap is refused with the cap named, before anything is written.
TEST_F(SetlistShareTest, ASetlistPastTheEntryCapIsRefused) {
  const auto songs = count("songs"), lists = count("setlists");
  Json entries = Json::array();
  // The loop runs up to and including the cap and so makes 50,001 entries, the smallest number
  // that is refused.
  for (std::size_t i = 0; i <= kMaxSetlistEntries; ++i) entries.push_back({{"song", {{"title", "S"}}}});
  const std::string failure = importFailure("setlist", {{"setlist", {{"entries", std::move(entries)}}}});
  EXPECT_NE(failure.find(std::to_string(kMaxSetlistEntries + 1) + " entries, more than the " +
                         std::to_string(kMaxSetlistEntries)),
            std::string::npos)
      << failure;
  EXPECT_EQ(count("songs"), songs);
  EXPECT_EQ(count("setlists"), lists);
}

// A set-list file that reads but cannot be imported says why: a set list past the entry cap with
// both numbers, a full disk in words. Nothing is written either way.
TEST_F(SetlistShareTest, AFileThatCannotBeImportedSaysWhy) {
  const auto& en = *l10n::appLocalizationsProvider().state();
  const auto folder = home_->root() / "files";
  std::filesystem::create_directories(folder);
  // The payload names no kind and relies on the reader taking it as a set list.
  auto fileOf = [&](const std::string& name, const Json& entries) {
    const auto file = folder / name;
    std::ofstream(file, std::ios::binary) << zipOf(
        {{"manifest.json", kManifest}, {"setlist.json", Json{{"setlist", {{"title", "Night"}, {"entries", entries}}}}.dump()}});
    return file;
  };
  // Everything is caught, since the disk failure arrives as the storage's own error and not as a
  // format exception. std::current_exception has to be called inside the handler, where the
  // exception is still the one being handled.
  auto notice = [&](database::LibraryDatabase& db, const std::filesystem::path& file) {
    try {
      core::runUntilComplete(importSetlistBundle(db, file));
    } catch (...) {
      return setlistFileImportErrorText(en, std::current_exception());
    }
    return std::string("imported");
  };
  Json many = Json::array();
  for (int i = 0; i < 200'000; ++i) many.push_back({{"song", {{"title", "Song " + std::to_string(i)}}}});
  const auto songs = count("songs"), lists = count("setlists");
  EXPECT_EQ(notice(*db_, fileOf("many.qzvl", many)),
            "Couldn't import the setlist file: it has 200000 entries, more than the 50000 a setlist may hold.");
  EXPECT_EQ(count("songs"), songs);
  EXPECT_EQ(count("setlists"), lists);

  database::testing::FullDiskLibrary full(home_->root() / "small");
  // Json::array is spelled out because nested braces alone are ambiguous to the JSON library,
  // which turns a list of pairs that start with a text into an object. The 40,000-character text
  // makes the import ask for room the full disk cannot give.
  const auto file = fileOf("long.qzvl", Json::array({{{"song", {{"title", "Long"}, {"chordproText", std::string(40000, 'x')}}}}}));
  const auto inFull = [&](const char* table) {
    return core::runUntilComplete(full.db->run([table](Connection& c) {
      return c.queryValue(std::string("SELECT COUNT(*) FROM ") + table)->integer();
    }));
  };
  // Taken before the disk is filled and compared afterwards, so the test does not assume that a
  // new library starts without songs. For set lists it does expect 0.
  const auto fullSongs = inFull("songs");
  full.fill();
  EXPECT_EQ(notice(*full.db, file), "Not enough free space on this drive — free some space or choose a different location.");
  EXPECT_EQ(inFull("songs"), fullSongs);
  EXPECT_EQ(inFull("setlists"), 0);
}

TEST_F(SetlistShareTest, ImportDefaultsMatchingDatesAndTheUnconfirmedRecord) {
  auto empty = core::runUntilComplete(importSharePayload(*db_, ReceivedShare{"s", "", "setlist", Json::object(), {}}));
  EXPECT_EQ(empty.setlistTitle, "Untitled");
  EXPECT_TRUE(empty.songIds.empty());

  // Month 13 and day 40 make a date that cannot exist; it is dropped and the import goes on,
  // whereas a value of the wrong type would refuse it. The position 2.0 is a whole number and is
  // taken as 2.
  const Json twice = Json::parse(R"({"setlist":{"title":"Twice","eventDate":"2025-13-40","entries":[
      {"song":{"title":"X","artist":"Y","chordproText":"[C]"},"position":2.0},
      {"song":{"title":"X","artist":"Y","chordproText":"[C]"}}]}})");
  auto matched = core::runUntilComplete(
      importSharePayload(*db_, ReceivedShare{"share-9", "Ann", "setlist", twice, {}},
                         {.matchExisting = true, .recordUnconfirmed = true}));
  ASSERT_EQ(matched.songIds.size(), 2u);
  EXPECT_EQ(matched.songIds[0], matched.songIds[1]);  // the second entry finds the song the first made
  auto list = *core::runUntilComplete(SetlistsDao(*db_).getSetlist(*matched.setlistId));
  EXPECT_EQ(list.eventDate, std::nullopt);
  const auto rows = core::runUntilComplete(SetlistSongsDao(*db_).setlistSongRows(*matched.setlistId));
  // The second entry has no position and gets its index, 1, which puts it ahead of the first entry
  // at 2.
  EXPECT_EQ(rows[0].position, 1);  // no position: its index
  EXPECT_EQ(rows[1].position, 2);
  // The record counts entries, not distinct songs: both entries use the same song, yet it says 2.
  EXPECT_EQ(core::runUntilComplete(readUnconfirmedShareImport(*db_, "share-9")),
            (UnconfirmedShareImport{"Ann", std::string("Twice"), 2}));

  auto separate = core::runUntilComplete(importSharePayload(*db_, ReceivedShare{"s2", "", "setlist", twice, {}}));
  EXPECT_NE(separate.songIds[0], separate.songIds[1]);  // received shares never match

  // An entry older than 30 days is dropped at the next write.
  core::runUntilComplete(db_->run([](Connection& c) {
    // This only changes the row that the import of "share-9" created; without that row the UPDATE
    // would do nothing and the check for "old" would pass without testing anything.
    c.query("UPDATE app_meta SET value = ? WHERE key = 'share_imported_unconfirmed'",
            {database::SqlValue(std::string(R"({"old":{"at":"2000-01-01T00:00:00.000Z","songs":1,"sender":""}})"))});
  }));
  // An empty song payload is still importable, and it is enough to trigger the write that drops
  // old entries.
  core::runUntilComplete(importSharePayload(*db_, ReceivedShare{"new", "", "song", Json::object(), {}},
                                            {.recordUnconfirmed = true}));
  EXPECT_EQ(core::runUntilComplete(readUnconfirmedShareImport(*db_, "old")), std::nullopt);
  EXPECT_TRUE(core::runUntilComplete(readUnconfirmedShareImport(*db_, "new")));
}

TEST_F(SetlistShareTest, SheetFilesMustMatchTheirPayloadAndGoWithARolledBackImport) {
  std::vector<std::string> storedNames, removed;
  SheetFiles sheets;
  sheets.store = [&](const std::string&, const std::string&, const std::string& songId,
                     const std::filesystem::path& file) {
    storedNames.push_back(file.filename().string());
    // A result of 0 means that the folder's name starts with the prefix: the received bytes are
    // handed to the store as a file in a folder of the import's own.
    EXPECT_EQ(file.parent_path().filename().string().rfind("share-rcv-", 0), 0u);
    return std::string(R"({"song":")") + songId + "\"}";
  };
  sheets.remove = [&](const std::string& songId) { removed.push_back(songId); };
  const std::string pdf = "%PDF-1.4 sheet";
  // Size and hash are parameters so that a case can state wrong ones. Storage index 0 points at
  // the attachment with index 0, which several songs may share.
  auto sheetSong = [&](const std::string& name, std::int64_t size, const std::string& hash) {
    return Json{{"title", "S"},
                {"contentKind", "sheet"},
                {"attachment",
                 {{"storageIndex", 0}, {"originalName", name}, {"bytes", size}, {"sha256", hash}, {"mime", "application/pdf"}}}};
  };
  ReceivedShare good{"g", "", "song", Json{{"song", sheetSong("../../x:y.pdf", pdf.size(), sha256Hex(pdf))}}, {{0, pdf}}};
  auto result = core::runUntilComplete(importSharePayload(*db_, good, {.sheets = sheets}));
  EXPECT_EQ(storedNames, std::vector<std::string>{"sheet.pdf"});  // a fixed name, the known extension
  EXPECT_TRUE(removed.empty());

  const auto songs = count("songs");
  // The first sheet is always right and only the second can be wrong, so an import that checked
  // each sheet just before storing it would already have stored one. The real size is 14 bytes,
  // against the 99 claimed below.
  auto twoSheets = [&](std::int64_t size, const std::string& hash) {
    return ReceivedShare{"b", "", "setlist",
                         Json{{"setlist",
                               {{"entries", Json::array({Json{{"song", sheetSong("a.pdf", pdf.size(), sha256Hex(pdf))}},
                                                         Json{{"song", sheetSong("b.pdf", size, hash)}}})}}}},
                         {{0, pdf}}};
  };
  // A blob that differs from its size or hash is refused before anything is stored.
  storedNames.clear();
  for (const auto& bad : {twoSheets(99, sha256Hex(pdf)), twoSheets(pdf.size(), std::string(64, '0'))})
    EXPECT_THROW(core::runUntilComplete(importSharePayload(*db_, bad, {.sheets = sheets})), SetlistBundleFormatException);
  EXPECT_TRUE(storedNames.empty());
  // A failure after a sheet was stored takes the stored sheet back with the rows.
  auto failing = sheets;
  int calls = 0;
  failing.store = [&](const std::string& mime, const std::string& kind, const std::string& songId,
                      const std::filesystem::path& file) -> std::string {
    // The first sheet is stored and the second fails, which leaves exactly one file to take back.
    if (++calls == 2) throw core::Exception("disk full");
    return sheets.store(mime, kind, songId, file);
  };
  EXPECT_THROW(core::runUntilComplete(
                   importSharePayload(*db_, twoSheets(pdf.size(), sha256Hex(pdf)), {.sheets = failing})),
               core::Exception);
  // Only the song whose sheet was stored is passed to `remove`, not the one whose store threw. The
  // song count was taken after the good import, so that song is part of it.
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(count("songs"), songs);
}

// A received sheet keeps nothing of the sender's name but a known extension, in lower case.
TEST(ReceivedSheetName, IsFixedWithAKnownExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"../../x:y.pdf", "sheet.pdf"}, {"SCORE.PDF", "sheet.pdf"},   {"page.JPeg", "sheet.jpeg"},
      {"run.sh", "sheet.bin"},        {"no extension", "sheet.bin"}, {"a.pdf/..", "sheet.bin"},
      {"..\\evil.pdf\\x", "sheet.bin"}, {"", "sheet.bin"},          {".pdf", "sheet.pdf"}};
  // The extension must be a known kind as a whole: in "..\evil.pdf\x" the last dot is followed by
  // "pdf\x", which is none. A name that is only ".pdf" does count as having one, and "jpeg" is
  // kept and not shortened to "jpg".
  for (const auto& [sent, stored] : cases) EXPECT_EQ(receivedSheetFileName(sent), stored) << sent;
}

}  // namespace
}  // namespace qzv::setlists
