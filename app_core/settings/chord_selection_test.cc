// Tests of the chord that the chords tab and the chord editor work on, the history of visited
// chords, and the stored instrument and tunings of the chords tab.
#include "settings/chord_selection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "settings/custom_tunings.h"

namespace qzv::settings {
namespace {

using core::runUntilComplete;

// Checks the chord selection at three levels: plain copies and history without any store, the
// notifier's setters against stored preferences in a temporary home, and the parsing and rewriting
// of custom tunings. This helper leaves instrument and tuning at their defaults, so comparing a
// whole state with its result also checks that those two are the standard guitar ones.
ChordSelection chord(std::string root, std::string quality = "major", std::optional<std::string> bass = std::nullopt) {
  ChordSelection s;
  s.root = std::move(root);
  s.quality = std::move(quality);
  s.bassNote = std::move(bass);
  return s;
}

TEST(ChordSelectionTest, CopyWithClearsTheBassNoteWhenAsked) {
  const auto s = chord("A", "minor", "E");
  // A change that names only the root must leave the bass note alone.
  EXPECT_EQ(s.copyWith({.root = "B"}).bassNote, "E");
  EXPECT_EQ(s.copyWith({.bassNote = "G", .clearBassNote = true}).bassNote, std::nullopt);
  EXPECT_EQ(instrumentFromName("banjo"), ChordInstrument::banjo);
  // Names are matched with their case, so a capital letter already leads to the guitar fallback.
  EXPECT_EQ(instrumentFromName("Banjo"), ChordInstrument::guitar);
}

TEST(ChordSelectionTest, HistoryRecordsChordsNotInstrumentsAndDropsTheForwardEnd) {
  ChordSelectionNotifier selection;
  ChordLibraryHistory history(selection);
  // The constructor records the initial C major, hence one entry and no way back.
  EXPECT_EQ(history.entries().size(), 1u);
  EXPECT_FALSE(history.flags().state().canGoBack);

  selection.set(selection.state().copyWith({.instrument = ChordInstrument::ukulele, .tuningId = "ukulele_standard"}));
  EXPECT_EQ(history.entries().size(), 1u);  // C major on another instrument is no step

  selection.set(chord("G"));
  EXPECT_TRUE(history.flags().state().canGoBack);
  // Going back moves only the index from 1 to 0; G stays in the list as the forward entry, which
  // the next flag check relies on.
  EXPECT_TRUE(history.goBack());
  EXPECT_EQ(selection.state().root, "C");
  EXPECT_TRUE(history.flags().state().canGoForward);
  // A new chord chosen at index 0 replaces the forward end, so the count stays at two and does not
  // grow to three.
  selection.set(chord("D"));
  ASSERT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.entries()[1].root, "D");  // G is gone from the forward end
  EXPECT_FALSE(history.flags().state().canGoForward);
  EXPECT_FALSE(history.goForward());

  // C and D plus these hundred make 102 recorded chords, two over the limit. The qualities differ
  // each time because a repeat of the current chord would not be recorded.
  for (int i = 0; i < 100; ++i) selection.set(chord("E", "q" + std::to_string(i)));
  EXPECT_EQ(history.entries().size(), ChordLibraryHistory::kMaxEntries);
  EXPECT_EQ(history.entries().front().quality, "q0");  // C and D, the oldest, went
  EXPECT_EQ(history.index(), 99);
}

class ChordSelectionStoreTest : public testing::Test {
 protected:
  // Writes to the store directly, past the notifier, so the selection does not change until one of
  // its methods reads the key.
  void put(std::string key, std::string value) {
    auto store = runUntilComplete(core::PreferenceStore::obtain());
    runUntilComplete(store->setString(std::move(key), std::move(value)));
  }
  std::optional<std::string> stored(const std::string& key) {
    return runUntilComplete(core::PreferenceStore::obtain())->getString(key);
  }
  // Members are initialised in declaration order, so the temporary home is installed before the
  // container is asked for the notifier.
  core::TempHome& home = core::installTempHome();
  ChordSelectionNotifier& selection = core::Container::global().get<ChordSelectionNotifier>();
};

TEST_F(ChordSelectionStoreTest, InstrumentTakesItsStoredOrDefaultTuning) {
  // No banjo tuning is stored at this point, so the instrument's default must apply.
  runUntilComplete(selection.setInstrument(ChordInstrument::banjo));
  EXPECT_EQ(selection.state().instrument, ChordInstrument::banjo);
  EXPECT_EQ(selection.state().tuningId, "banjo_open_g");
  EXPECT_EQ(stored("chord_instrument"), "banjo");

  // The tuning is filed under the instrument selected at the time. That is what lets banjo get
  // "banjo_d" back after the detour over guitar below.
  runUntilComplete(selection.setTuning("banjo_d"));
  EXPECT_EQ(stored("chord_tuning_banjo"), "banjo_d");
  put("chord_tuning_guitar", "custom_gone");  // a tuning no list knows
  runUntilComplete(selection.setInstrument(ChordInstrument::guitar));
  EXPECT_EQ(selection.state().tuningId, "guitar_standard");
  runUntilComplete(selection.setInstrument(ChordInstrument::banjo));
  EXPECT_EQ(selection.state().tuningId, "banjo_d");

  put("chord_editor_slash_bass_note", "H");  // not a note name: ignored
  // A new notifier starts with guitar and its standard tuning, so the banjo values expected below
  // can only have come from the store.
  ChordSelectionNotifier fresh;
  runUntilComplete(fresh.restoreStored());
  EXPECT_EQ(fresh.state().instrument, ChordInstrument::banjo);
  EXPECT_EQ(fresh.state().tuningId, "banjo_d");
  EXPECT_EQ(fresh.state().bassNote, std::nullopt);
  // The same notifier is restored again, this time with a valid note, to show that the key is read
  // and that only the earlier text was refused.
  put("chord_editor_slash_bass_note", "F#");
  runUntilComplete(fresh.restoreStored());
  EXPECT_EQ(fresh.state().bassNote, "F#");
}

TEST_F(ChordSelectionStoreTest, SlashBassNoteIsStoredOrItsKeyRemoved) {
  runUntilComplete(selection.setSlashBassNotePreference("G", "major", "B"));
  // This compares the whole selection, so it would also fail if setting the chord had touched
  // instrument or tuning.
  EXPECT_EQ(selection.state(), chord("G", "major", "B"));
  EXPECT_EQ(stored("chord_editor_slash_bass_note"), "B");

  // A refused note must also remove the "B" stored above; otherwise a later restoreStored() would
  // bring it back.
  runUntilComplete(selection.slashBassNoteToggle("H"));  // no note name: no bass note
  EXPECT_EQ(selection.state(), chord("G"));
  EXPECT_EQ(stored("chord_editor_slash_bass_note"), std::nullopt);

  // Only the bass note is passed, so G major has to survive from the earlier calls.
  runUntilComplete(selection.slashBassNoteToggle("Eb"));
  EXPECT_EQ(selection.state(), chord("G", "major", "Eb"));
  runUntilComplete(selection.setSlashBassNotePreference("A", "minor", ""));
  EXPECT_EQ(selection.state(), chord("A", "minor"));
  EXPECT_EQ(stored("chord_editor_slash_bass_note"), std::nullopt);
}

TEST(CustomTuningsTest, UnreadableEntriesAndFurtherKeysSurviveARewrite) {
  // Two of the eight entries, custom_1 and custom_5, are readable. The others each break one rule:
  // no notes, an unknown instrument, a fractional note, a note of 12, a note of -1, and eleven
  // notes. The "capo" key of custom_1 is one the parser has no field for and must not lose.
  const auto parse = parseCustomTunings(
      R"([{"id":"custom_1","name":"Low","openNotes":[2,9,2,7,11,4],"capo":2},)"
      R"({"id":"custom_2","name":"Empty","openNotes":[]},)"
      R"({"id":"custom_3","name":"Violin","instrument":"violin","openNotes":[7,2,9,4]},)"
      R"({"id":"custom_4","name":"Half","openNotes":[4,9.5]},)"
      R"({"id":"custom_6","name":"Twelve","openNotes":[4,12]},)"
      R"({"id":"custom_7","name":"Below","openNotes":[-1,4]},)"
      R"({"id":"custom_8","name":"Harp","openNotes":[0,1,2,3,4,5,6,7,8,9,10]},)"
      R"({"id":"custom_5","name":"Uke","instrument":"ukulele","openNotes":[7,0,4,9]}])");
  ASSERT_EQ(parse.tunings.size(), 2u);
  EXPECT_EQ(parse.tunings[0].instrument, ChordInstrument::guitar);  // no instrument: a guitar tuning
  EXPECT_EQ(parse.tunings[1].instrument, ChordInstrument::ukulele);
  EXPECT_EQ(parse.unreadable.size(), 6u);  // pitch classes outside 0..11 and eleven strings too
  EXPECT_FALSE(parse.wholeBlobUnreadable);

  CustomTunings holder;
  // The holder keeps the entries that could not be read, so that saving the readable tunings does
  // not delete them.
  holder.keepUnread(parse);
  // Readable tunings come first and the kept entries follow unchanged in their old order, which
  // moves custom_5 ahead of custom_2. custom_1 now names its guitar explicitly, and its further
  // key comes after the known ones.
  EXPECT_EQ(encodeCustomTunings(holder, parse.tunings),
            R"([{"id":"custom_1","name":"Low","instrument":"guitar","openNotes":[2,9,2,7,11,4],"capo":2},)"
            R"({"id":"custom_5","name":"Uke","instrument":"ukulele","openNotes":[7,0,4,9]},)"
            R"({"id":"custom_2","name":"Empty","openNotes":[]},)"
            R"({"id":"custom_3","name":"Violin","instrument":"violin","openNotes":[7,2,9,4]},)"
            R"({"id":"custom_4","name":"Half","openNotes":[4,9.5]},)"
            R"({"id":"custom_6","name":"Twelve","openNotes":[4,12]},)"
            R"({"id":"custom_7","name":"Below","openNotes":[-1,4]},)"
            R"({"id":"custom_8","name":"Harp","openNotes":[0,1,2,3,4,5,6,7,8,9,10]}])");

  // A blob that is not a list is unreadable as a whole and does not replace what is held.
  const auto broken = parseCustomTunings("{}");
  EXPECT_TRUE(broken.wholeBlobUnreadable);
  holder.keepUnread(broken);
  // The six entries kept from the first parse are still there, so a damaged blob cannot wipe them.
  EXPECT_EQ(holder.unreadable().size(), 6u);
  EXPECT_FALSE(parseCustomTunings("").wholeBlobUnreadable);
  // A value that was never stored is not damage, unlike text that fails to parse.
  EXPECT_FALSE(parseCustomTunings(std::nullopt).wholeBlobUnreadable);
  EXPECT_TRUE(parseCustomTunings("not json").wholeBlobUnreadable);

  EXPECT_TRUE(isCustomTuningId("custom_1"));
  EXPECT_FALSE(isCustomTuningId("guitar_standard"));
}

}  // namespace
}  // namespace qzv::settings
