// Chords dragged between the preview and the editor text, and the song screen's body layout.
#include "editor/code_editor_chords.h"

#include <gtest/gtest.h>

#include "chordpro/music/transpose.h"
#include "chordpro/parser.h"
#include "editor/code_editor_layout.h"

namespace qzv::editor {
namespace {

// The serial of the first segment of `text`'s parse whose lyric is `lyric`.
int serialOfLyric(const std::string& text, std::string_view lyric) {
  const auto song = chordpro::parseChordPro(text);
  for (const auto& section : song.sections) {
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) {
        if (seg.text == lyric) return seg.id;
      }
    }
  }
  ADD_FAILURE() << "no lyric " << lyric;
  return -1;
}

ChordDragPayload payloadOf(const std::string& shown, std::string_view chord) {
  const auto song = chordpro::parseChordPro(shown);
  for (const auto& section : song.sections) {
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) {
        if (seg.chord && *seg.chord == chord) return {std::string(chord), seg.id, seg.chordStart, seg.chordEnd};
      }
    }
  }
  ADD_FAILURE() << "no chord " << chord;
  return {};
}

TEST(ChordDrops, OffsetsMapBackThroughTheTransposition) {
  const std::string text = "[C]one [G]two";
  const std::string up = chordpro::transposeChordProText(text, 2);  // [D]one [A]two
  EXPECT_EQ(mapTransposedOffset(text, 2, 0), 0);
  EXPECT_EQ(mapTransposedOffset(text, 2, 999), 13);
  EXPECT_EQ(mapTransposedOffset(text, 0, 99), 13);
  EXPECT_EQ(mapTransposedOffset(text, 2, static_cast<int>(up.find("two"))), static_cast<int>(text.find("two")));
  // Transposing to a longer name (C -> C#) shifts the offsets after it.
  EXPECT_EQ(mapTransposedOffset("[C]ab", 1, 6), 5);
  EXPECT_EQ(mapTransposedOffset("[C]ab", 1, 5), 4);

  EXPECT_EQ(snapAfterChordBracket("ab[G]cd", 2), 5);  // right before the "["
  EXPECT_EQ(snapAfterChordBracket("ab[G]cd", 4), 5);
  EXPECT_EQ(snapAfterChordBracket("ab[G]cd", 1), 1);
  EXPECT_EQ(snapAfterChordBracket("ab[G]cd", 99), 7);
}

TEST(ChordDrops, NewChordsAreSpelledForTheTextAndSongChordsMove) {
  // Between two letters, without transposition.
  ChordEditContext c{"[C]hello world", std::nullopt, 0};
  auto v = droppedChordValue(c, {"F"}, serialOfLyric(c.editorText, "hello world"), 2);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "[C]he[F]llo world");
  EXPECT_EQ(v->selectionBase, 8);
  // Shown two semitones up: the A the user drags in is written as G.
  c.steps = 2;
  v = droppedChordValue(c, {"A"}, serialOfLyric(c.editorText, "hello world"), 6);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "[C]hello [G]world");
  // An anchor on an existing chord lands behind it.
  c = {"[C]ab[G]cd", std::nullopt, 0};
  v = droppedChordValue(c, {"F"}, serialOfLyric(c.editorText, "ab"), 2);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "[C]ab[G][F]cd");
  // A chord of the song moved forwards over ten characters.
  c = {"[C]0123456789 end", std::nullopt, 0};
  const auto payload = payloadOf(c.editorText, "C");
  v = droppedChordValue(c, payload, serialOfLyric(c.editorText, "0123456789 end"), 10);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "0123456789[C] end");
  EXPECT_EQ(v->selectionBase, 13);
  // A payload the preview no longer shows does nothing; removal deletes the bracket.
  EXPECT_FALSE(droppedChordValue(c, {"C", payload.serial, 5, 8}, 0, 0));
  v = removedDraggedChordValue(c, payload);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "0123456789 end");
  EXPECT_EQ(v->selectionBase, 0);
  EXPECT_TRUE(removedChordBySerialValue(c, "C", *payload.serial));
  EXPECT_FALSE(removedChordBySerialValue(c, "G", *payload.serial));
  // The source of an occurrence seen in the transposed preview.
  c = {"[C]a [C]b", std::nullopt, 2};
  EXPECT_EQ(chordOccurrenceSource(c, "D", 1), std::pair(5, 8));
}

TEST(ChordDrops, ChordsDroppedIntoTheEditorText) {
  auto v = chordDroppedInTextValue(EditorValue::withCaret("ab[G]cd", 0), 3, "F", 0);
  EXPECT_EQ(v.text, "ab[G][F]cd");
  EXPECT_EQ(v.selectionBase, 8);
  // Shown a whole step up in A: the B dropped there is an A in the text.
  v = chordDroppedInTextValue(EditorValue::withCaret("{key: G}\nla", 0), 10, "B", 2);
  EXPECT_EQ(v.text, "{key: G}\nl[A]a");
}

TEST(ChordDrops, AmbiguousLyricsOfDifferentShapesDropNothing) {
  // The shown text has an extra line, so the shapes differ; "la" is there twice.
  ChordEditContext c{"[C]la\n[G]la", std::string("x\n[C]la\n[G]la"), 0};
  EXPECT_FALSE(droppedChordValue(c, {"F"}, serialOfLyric(*c.shownText, "la"), 1));
}

TEST(ChordDrops, PayloadsTravelAsTextAndBadTextGivesNone) {
  const ChordDragPayload full{"F#m7", 12, 40, 46};
  EXPECT_EQ(decodeChordDragPayload(encodeChordDragPayload(full)), full);
  const ChordDragPayload outside{"G", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(decodeChordDragPayload(encodeChordDragPayload(outside)), outside);
  EXPECT_EQ(decodeChordDragPayload(""), std::nullopt);
  EXPECT_EQ(decodeChordDragPayload("\x1f" "1\x1f" "2\x1f" "3"), std::nullopt);
  // Numbers that do not read stay absent; a plain name is a chord from outside the song.
  EXPECT_EQ(decodeChordDragPayload("Am\x1f" "x\x1f" "3"), (ChordDragPayload{"Am", std::nullopt, 3, std::nullopt}));
  EXPECT_EQ(decodeChordDragPayload("Am"), (ChordDragPayload{"Am", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(SongScreenBody, WidthsSidebarsAndFloatingControls) {
  SongScreenBodyInputs in;
  in.editShown = true;
  in.songLoaded = true;
  in.editorFillsPane = true;
  in.width = 370;
  EXPECT_FALSE(buildSongScreenBody(in).sidebarBesideFullEditor);
  in.width = 371;
  auto b = buildSongScreenBody(in);
  EXPECT_TRUE(b.sidebarBesideFullEditor);
  EXPECT_EQ(b.editorWidth, 220);
  EXPECT_EQ(b.previewWidth, 0);
  EXPECT_FALSE(b.insertButton);

  in.editorFillsPane = false;
  in.width = 801;
  in.editorShare = 0.5;
  b = buildSongScreenBody(in);
  EXPECT_EQ(b.previewWidth, 400);
  EXPECT_EQ(b.editorWidth, 400);
  EXPECT_TRUE(b.insertButton);
  EXPECT_EQ(b.insertButtonTop, 10);
  in.sidebarPinned = true;
  EXPECT_TRUE(buildSongScreenBody(in).sidebarInSplitPane);
  EXPECT_FALSE(buildSongScreenBody(in).insertButton);
  in.width = 742;  // the editor pane 370.5 wide: no room
  EXPECT_FALSE(buildSongScreenBody(in).sidebarInSplitPane);
  in.findBarOpen = true;
  in.sidebarPinned = false;
  EXPECT_EQ(buildSongScreenBody(in).insertButtonTop, 56);

  // No song: no button, no sidebars, the edit toggle disabled; playing or theater: no tools.
  in.songLoaded = false;
  b = buildSongScreenBody(in);
  EXPECT_FALSE(b.insertButton || b.sidebarInSplitPane || b.editToggleEnabled);
  in.songLoaded = true;
  in.playing = true;
  b = buildSongScreenBody(in);
  EXPECT_FALSE(b.insertButton || b.toolGroup);

  EXPECT_DOUBLE_EQ(draggedEditorShare(0.5, -1000, 800), 0.9);
  EXPECT_DOUBLE_EQ(draggedEditorShare(0.5, 1000, 800), 0.1);
  EXPECT_DOUBLE_EQ(draggedEditorShare(0.5, 80, 800), 0.4);
}

}  // namespace
}  // namespace qzv::editor
