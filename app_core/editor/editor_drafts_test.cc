// Tests of the editor drafts and their disk mirror on a temporary home with a fake clock: the
// dirty set, saving while typing on, atomic and timely mirror writes, deletes after writes, and the
// restore with its damaged, stray, saved and orphaned files.
#include "editor/editor_drafts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/temp_home.h"
#include "editor/draft_mirror.h"

namespace qzv::editor {
namespace {

// The first two tests use EditorDrafts and EditorDraft purely in memory; the fixture tests put an
// EditorDraftMirror over the same drafts and a folder in a temporary home, then compare the draft
// map with the files. The mirror is given the fake clock, so the tests decide when a delayed write
// falls due. A file may be judged only after the mirror's restored() or idle() task has run to its
// end.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EditorDrafts, SavedDraftStaysCleanAndTypingOnKeepsItDirty) {
  EditorDrafts drafts;
  drafts.recordPendingChordPro("A", "s1", "AB");
  EXPECT_EQ(drafts.dirtyIds(), std::vector<std::string>{"s1"});
  // Saved as sent: the draft stays in the map, clean.
  drafts.markPendingEditSaved("s1", "AB");
  ASSERT_TRUE(drafts.find("s1"));
  EXPECT_FALSE(drafts.find("s1")->hasPendingChanges());
  EXPECT_TRUE(drafts.dirtyIds().empty());
  // The user typed on during the write: the newer text stays pending.
  drafts.recordPendingChordPro("AB", "s1", "ABC");
  drafts.markPendingEditSaved("s1", "AB");
  EXPECT_EQ(*drafts.find("s1")->pendingChordPro(), "ABC");
  EXPECT_TRUE(drafts.find("s1")->isChordProDirty());
  // Unchanged drafts are shared between maps, not copied.
  drafts.recordPendingChordPro("x", "s2", "y");
  // Holding this pointer keeps the old s1 draft alive, so an equal address further down means the
  // same object and not a new one in reused memory.
  const auto before = drafts.state().at("s1");
  drafts.recordPendingChordPro("x", "s2", "yz");
  EXPECT_EQ(drafts.state().at("s1").get(), before.get());
  drafts.discardEditorDraft("s1");
  // s2 is still dirty, with "yz" pending over "x": discarding one song leaves the others alone.
  EXPECT_EQ(drafts.dirtyIds(), std::vector<std::string>{"s2"});
}

TEST(EditorDrafts, JsonRoundTripAndFileNames) {
  EditorDraft d("a/b c", "text", std::nullopt, "{}", "{}", std::nullopt, std::nullopt);
  const auto json = d.toJson("2025-03-01T18:04:05.123456Z");
  EXPECT_EQ(EditorDraft::fromJson(json), d);
  // The third constructor argument, absent here, reads as null in the JSON.
  EXPECT_TRUE(json["lastPersistedChordPro"].is_null());
  // A field of the wrong type is refused and not converted, for the id as well as for the text.
  EXPECT_THROW(EditorDraft::fromJson(core::Json{{"songId", 5}}), std::invalid_argument);
  EXPECT_THROW(EditorDraft::fromJson(core::Json{{"songId", "x"}, {"pendingChordPro", 3}}), std::invalid_argument);
  // The slash and the space become %2F and %20, so an id cannot name a subfolder of the drafts
  // folder.
  EXPECT_EQ(draftFileName("a/b c"), "a%2Fb%20c.json");
  // The escapes work on UTF-8 bytes and not on characters: one accented letter of two bytes gives
  // two escapes.
  EXPECT_EQ(draftFileName("\xC3\xA9"), "%C3%A9.json");
  // 1740852245 whole seconds give 18:04:05 on that day, and the remaining 123456 microseconds must
  // all survive in the fraction.
  EXPECT_EQ(draftSavedAt(std::chrono::system_clock::time_point(std::chrono::microseconds(1740852245123456))),
            "2025-03-01T18:04:05.123456Z");
}

// Holds what the mirror talks to: the drafts, the folder, and a library played by rows_ and
// copies_. The default links capture the fixture, so a mirror must not outlive it; the tests keep
// theirs in a local variable.
class DraftMirrorTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    clock_ = &core::installFakeClock();
    folder_ = home_->root() / "drafts";
  }
  std::unique_ptr<EditorDraftMirror> makeMirror(EditorDraftMirror::Links links = {}) {
    // Only links the caller left empty are filled in, so a test can replace one and keep the
    // default for the other.
    if (!links.findLiveRow) {
      links.findLiveRow = [this](std::string id) -> core::Task<std::optional<database::Song>> {
        if (lookupFails_) throw std::runtime_error("library closed");
        auto it = rows_.find(id);
        if (it == rows_.end()) co_return std::nullopt;
        co_return it->second;
      };
    }
    if (!links.keepConflictCopy) {
      links.keepConflictCopy = [this](std::string id, std::string text) -> core::Task<bool> {
        // The attempt is recorded before the answer, so copies_ also holds the copies that
        // copyAllowed_ refuses.
        copies_.push_back(id + ":" + text);
        co_return copyAllowed_;
      };
    }
    return std::make_unique<EditorDraftMirror>(drafts_, folder_, std::move(links), clock_);
  }
  // Runs the main loop until the mirror reports that it is idle. Without it a test could look at
  // the folder while a write or delete is still outstanding.
  void settle(EditorDraftMirror& m) { core::runUntilComplete(m.idle()); }
  // Plants a file as an earlier run could have left it. The folder is created here because the
  // files are written before a mirror exists, and the temporary stream closes at the end of its
  // statement, so the content is on disk for the restore.
  void writeRaw(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / name) << content;
  }
  void addRow(const std::string& id, const std::string& text) {
    database::Song row;
    row.id = id;
    row.chordproText = text;
    rows_[id] = row;
  }

  core::TempHome* home_ = nullptr;
  core::FakeClock* clock_ = nullptr;
  std::filesystem::path folder_;
  EditorDrafts drafts_;
  std::map<std::string, database::Song> rows_;
  std::vector<std::string> copies_;
  bool copyAllowed_ = true;
  bool lookupFails_ = false;
};

TEST_F(DraftMirrorTest, UnbrokenTypingIsWrittenWithinHalfASecondAndACleanDraftLosesItsFile) {
  auto mirror = makeMirror();
  mirror->start();
  core::runUntilComplete(mirror->restored());
  const auto file = mirror->fileFor("s 1");
  std::string text = "A";
  // A key every 100 ms for 2 s: the debounce alone would never write.
  for (int i = 0; i < 20; ++i) {
    text += "b";
    drafts_.recordPendingChordPro("A", "s 1", text);
    clock_->advance(std::chrono::milliseconds(100));
    core::drainMainLoop();
    // At i == 5 six steps of 100 ms have passed, 600 ms in all, with no pause long enough for a
    // debounce that restarts on every key.
    if (i == 5) {
      settle(*mirror);
      ASSERT_TRUE(std::filesystem::exists(file)) << "nothing written 600 ms into unbroken typing";
    }
  }
  // The last keys may still be waiting for their write, so time has to pass once more before the
  // file can hold the full text.
  clock_->advance(std::chrono::milliseconds(500));
  settle(*mirror);
  auto json = core::Json::parse(readFile(file));
  EXPECT_EQ(json["pendingChordPro"], text);
  EXPECT_EQ(json["songId"], "s 1");
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 1);

  // Saved: the file goes, after the write queued before it.
  drafts_.recordPendingChordPro("A", "s 1", text + "!");
  // The main loop is not drained between this step and the save, so the write may still be
  // outstanding when the draft turns clean. A delete that overtook it would let the write put the
  // file back.
  clock_->advance(std::chrono::milliseconds(500));
  drafts_.markPendingEditSaved("s 1", text + "!");
  settle(*mirror);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DraftMirrorTest, RestoreKeepsWhatIsUnsavedAndDropsTheRest) {
  addRow("kept", "old text");
  addRow("saved", "same text");
  // The row still holds the text this draft was based on and the pending text differs from it: a
  // plain unsaved edit.
  writeRaw("kept.json", EditorDraft("kept", "new text", "old text").toJson("t").dump());
  // The base "older" no longer matches the row, yet the pending text does apart from its line
  // feed, so the comparison with the row has to decide.
  writeRaw("saved.json", EditorDraft("saved", "same text\n", "older").toJson("t").dump());
  writeRaw("broken.json", "{\"songId\": \"b\", \"pendingCh");
  writeRaw("gone.json", EditorDraft("gone", "orphan", "x").toJson("t").dump());
  writeRaw("kept.json.AB12CD", "{\"songId\": \"kept\", \"pend");  // a crash mid-write
  // Valid JSON but not an object. The restore must leave this file in place, while the cut-off
  // broken.json is removed.
  writeRaw("list.json", "[1, 2]");
  // Memory wins over a file of the same song.
  drafts_.recordPendingChordPro("m0", "mem", "m1");
  // The base m0 equals the row, so the file alone would count as a good unsaved draft; just the
  // entry already in memory keeps "disk" out.
  writeRaw("mem.json", EditorDraft("mem", "disk", "m0").toJson("t").dump());
  addRow("mem", "m0");

  auto mirror = makeMirror();
  mirror->start();
  core::runUntilComplete(mirror->restored());
  // The restore being done does not mean that its file deletes are, hence the second wait.
  settle(*mirror);

  ASSERT_TRUE(drafts_.find("kept"));
  EXPECT_EQ(*drafts_.find("kept")->pendingChordPro(), "new text");
  EXPECT_EQ(*drafts_.find("mem")->pendingChordPro(), "m1");
  EXPECT_FALSE(drafts_.find("saved"));   // only a trailing line feed apart: saved after all
  EXPECT_FALSE(drafts_.find("gone"));    // the song went: its text became a conflict copy
  EXPECT_EQ(copies_, std::vector<std::string>{"gone:orphan"});
  EXPECT_FALSE(std::filesystem::exists(folder_ / "saved.json"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "broken.json"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.json"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "kept.json.AB12CD"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "list.json"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "kept.json"));
}

// In the first pass the row is missing and the copy is refused, in the second the lookup itself
// throws. Both must end with the text in the map and on disk, because nothing else holds it.
TEST_F(DraftMirrorTest, AnOrphanIsKeptWhenTheCopyIsRefusedOrTheLookupFails) {
  for (bool lookupFails : {false, true}) {
    SCOPED_TRACE(lookupFails);
    // A draft left from the first pass would win over the file in the second and hide a failed
    // restore.
    drafts_.clearAllEditorDrafts();
    copies_.clear();
    copyAllowed_ = false;
    lookupFails_ = lookupFails;
    writeRaw("gone.json", EditorDraft("gone", "orphan", "x").toJson("t").dump());
    auto mirror = makeMirror();
    mirror->start();
    core::runUntilComplete(mirror->restored());
    settle(*mirror);
    ASSERT_TRUE(drafts_.find("gone"));
    EXPECT_EQ(*drafts_.find("gone")->pendingChordPro(), "orphan");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "gone.json"));
  }
}

}  // namespace
}  // namespace qzv::editor
